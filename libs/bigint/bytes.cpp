/*
 * Converts between limbs, which run from the least significant up, and big-endian bytes or hex
 * digits by working out the bit offset of each byte or digit.
 */
#include "libs/bigint/bytes.h"

namespace zyx::bigint {

BigInt FromBigEndian(std::span<const uint8_t> b) {
  std::vector<limbs::Limb> limbs((b.size() + 7) / 8, 0);
  for (size_t i = 0; i < b.size(); ++i) {
    // With 9 bytes, b[0] sits at bit 64 and so lands in the second limb, while b[8] sits at bit 0.
    const size_t bit = (b.size() - 1 - i) * 8;  // position of this byte
    limbs[bit / 64] |= limbs::Limb(b[i]) << (bit % 64);
  }
  return BigInt::FromLimbs(limbs.data(), limbs.size(), false);
}

std::vector<uint8_t> ToBigEndian(const BigInt& v) {
  const size_t n = (v.BitLen() + 7) / 8;
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t bit = i * 8;  // of the byte at out[n - 1 - i]
    out[n - 1 - i] = static_cast<uint8_t>(v.limbs()[bit / 64] >> (bit % 64));
  }
  return out;
}

bool ToBigEndian32(const BigInt& v, std::span<uint8_t, 32> out) {
  // The sign is ignored, and on failure `out` is left untouched.
  if (v.BitLen() > 256) return false;
  const auto b = ToBigEndian(v);
  std::fill(out.begin(), out.end(), 0);
  std::copy(b.begin(), b.end(), out.end() - static_cast<std::ptrdiff_t>(b.size()));
  return true;
}

std::string HexText(const BigInt& v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (v.is_zero()) return "0";
  std::string out;
  // Rounds up, so 9 bits take 3 digits. A digit never straddles two limbs, because 4 divides 64.
  const unsigned nibbles = (v.BitLen() + 3) / 4;
  out.reserve(nibbles + 1);
  if (v.IsNegative()) out += '-';
  for (unsigned i = nibbles; i-- > 0;) {
    const unsigned bit = i * 4;
    out += kDigits[(v.limbs()[bit / 64] >> (bit % 64)) & 0xF];
  }
  return out;
}

}  // namespace zyx::bigint
