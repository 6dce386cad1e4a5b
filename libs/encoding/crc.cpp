/*
 * Computes two checksums over a byte span. The 32-bit one takes bits low end first through a table
 * built at compile time; the 24-bit one takes them high end first, one at a time.
 */
#include "libs/encoding/crc.h"

#include <array>

namespace zyx::encoding {

namespace {
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrc32Table = MakeCrc32Table();
}  // namespace

uint32_t Crc32(std::span<const uint8_t> data) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : data) c = kCrc32Table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t Crc24(std::span<const uint8_t> data) {
  uint32_t crc = 0xB704CE;
  for (uint8_t b : data) {
    crc ^= uint32_t(b) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      // The polynomial's own bit 24 clears the bit just shifted out, so the register stays within
      // 24 bits.
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

}  // namespace zyx::encoding
