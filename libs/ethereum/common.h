// Ethereum's fixed-width values and the small conversions around them:
// hashes, addresses and blooms from bytes and from hexadecimal text, the
// checksummed address text, big-endian integers, contract addresses and
// the Ethash seed hash.
//
//   Address a = HexToAddress("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
//   Address c = CreateAddress(a, /*nonce=*/0);
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zyx::ethereum {

using Hash = std::array<uint8_t, 32>;
using Address = std::array<uint8_t, 20>;
using Bloom = std::array<uint8_t, 256>;
// A 256-bit EVM word, big-endian.
using Word = std::array<uint8_t, 32>;
using Bytes = std::vector<uint8_t>;

// The last 32, 20 or 256 bytes of b, right-aligned behind zero bytes when b
// is shorter.
Hash BytesToHash(std::span<const uint8_t> b);
Address BytesToAddress(std::span<const uint8_t> b);
Bloom BytesToBloom(std::span<const uint8_t> b);

// Lenient reading of hexadecimal text into a fixed width: an optional "0x"
// or "0X" is dropped, an odd number of digits gets a leading zero, reading
// stops at the first pair that is not hexadecimal (the bytes before it are
// kept), and the bytes go through BytesToHash/BytesToAddress. Never fails.
Hash HexToHash(std::string_view text);
Address HexToAddress(std::string_view text);

// The other lenient reader, for genesis code: no prefix handling; the bytes
// of the whole pairs before the first pair that is not hexadecimal (a final
// single digit is dropped). Never fails.
Bytes DecodeHexUntilInvalid(std::string_view text);

// "0x" and lower-case digits.
std::string HashHex(const Hash& h);
// The EIP-55 checksummed text.
std::string AddressHex(const Address& a);

// Empty -> 0; otherwise the first 8 bytes big-endian. 1 to 7 bytes are a
// broken invariant (errors::Panic).
uint64_t BigEndianToUint64(std::span<const uint8_t> b);

Hash Keccak256Hash(std::span<const uint8_t> data);

// The hash a signed text message is signed under (EIP-191 version 0x45):
// Keccak-256 of "\x19Ethereum Signed Message:\n", the data's length in
// decimal digits, then the data; no signature over it can pass as a
// transaction's.
Hash TextHash(std::span<const uint8_t> data);

// The last 20 bytes of the Keccak-256 of X || Y of a 65-byte uncompressed
// key (0x04 || X || Y).
Address PubkeyToAddress(std::span<const uint8_t, 65> pub);

// CREATE: the last 20 bytes of Keccak-256(RLP([sender, nonce])).
Address CreateAddress(const Address& sender, uint64_t nonce);
// CREATE2: the last 20 bytes of Keccak-256(0xff || sender || salt ||
// Keccak-256(init code)); the caller passes the init code's hash.
Address CreateAddress2(const Address& sender, const Hash& salt, const Hash& init_code_hash);

// Keccak-256 applied (block / 30000) times to 32 zero bytes.
Hash SeedHash(uint64_t block);

}  // namespace zyx::ethereum
