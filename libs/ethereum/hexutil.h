// The library's "0x" hexadecimal text forms, as JSON-RPC writes and reads
// them: byte strings ("0x" and lower-case digits, "0x" when empty),
// quantities ("0x0", no leading zeros) and fixed-width values (hashes,
// lower-case addresses, blooms, 8-byte nonces). The readers are strict.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"

namespace zyx::ethereum::hexutil {

using BlockNonce = std::array<uint8_t, 8>;

std::string Encode(std::span<const uint8_t> b);
std::string EncodeUint64(uint64_t v);
// A quantity from a big-endian magnitude (leading zeros dropped; "0x0").
std::string EncodeBig(std::span<const uint8_t> magnitude);

// Errors: "empty hex string", "hex string without 0x prefix", "hex string
// of odd length", "invalid hex string".
errors::Result<Bytes> Decode(std::string_view text);
// Also "hex string \"0x\"" for a bare prefix, "hex number with leading zero
// digits" and "hex number > 64 bits".
errors::Result<uint64_t> DecodeUint64(std::string_view text);

// JSON texts (quoted).
std::string HashJSON(const Hash& h);
std::string AddressJSON(const Address& a);
std::string BloomJSON(const Bloom& b);
std::string BytesJSON(std::span<const uint8_t> b);
std::string Uint64JSON(uint64_t v);
std::string NonceJSON(const BlockNonce& n);

// Readers of the JSON texts; a fixed width must match exactly ("hex string
// has length 62, want 64 for common.Hash").
errors::Result<Hash> ParseHashJSON(std::string_view json);
errors::Result<Address> ParseAddressJSON(std::string_view json);
errors::Result<Bloom> ParseBloomJSON(std::string_view json);
errors::Result<BlockNonce> ParseNonceJSON(std::string_view json);
errors::Result<Bytes> ParseBytesJSON(std::string_view json);
errors::Result<uint64_t> ParseUint64JSON(std::string_view json);

}  // namespace zyx::ethereum::hexutil
