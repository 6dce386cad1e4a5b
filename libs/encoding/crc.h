// Checksums: CRC-32 (IEEE polynomial) and the CRC-24 of OpenPGP armor.
#pragma once

#include <cstdint>
#include <span>

namespace zyx::encoding {

uint32_t Crc32(std::span<const uint8_t> data);
// Initial value 0xB704CE, polynomial 0x1864CFB; the result has 24 bits.
uint32_t Crc24(std::span<const uint8_t> data);

}  // namespace zyx::encoding
