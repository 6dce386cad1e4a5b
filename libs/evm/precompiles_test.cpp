/*
 * Runs the precompiles by address under Istanbul rules and checks output, gas used and errors.
 * Known digests and small sums cover the simple ones. BLAKE2 is checked by building the full hash
 * out of calls to the compression function and comparing it with OpenSSL's digest. Most calls go
 * through one helper with a fixed default allowance, so the gas used is that allowance minus what
 * is left.
 */
#include "libs/evm/precompiles.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "libs/encoding/hex.h"

namespace zyx::evm {
namespace {

// Takes digits in pairs, without a 0x prefix; a last unpaired digit is dropped.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Address At(uint8_t n) {
  Address a{};
  a[19] = n;
  return a;
}

Rules IstanbulRules() {
  Rules r;
  r.IsHomestead = r.IsEIP150 = r.IsEIP155 = r.IsEIP158 = r.IsByzantium = r.IsConstantinople = r.IsPetersburg =
      r.IsIstanbul = true;
  return r;
}

CallResult RunAt(uint8_t n, const Bytes& in, uint64_t gas = 10'000'000) {
  const Precompile* p = FindPrecompile(At(n), IstanbulRules());
  EXPECT_NE(p, nullptr);
  return RunPrecompile(*p, in, gas);
}

TEST(Precompiles, HashesAndIdentity) {
  Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(encoding::HexEncode(RunAt(2, abc).Ret), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(encoding::HexEncode(RunAt(3, abc).Ret), "0000000000000000000000008eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
  EXPECT_EQ(RunAt(4, abc).Ret, abc);
  // Three bytes make one word, so the price is 15 + 3 = 18.
  EXPECT_EQ(RunAt(4, abc).LeftOverGas, 10'000'000u - 18);
  // SHA-256 of one word costs 60 + 12 = 72, so 71 is the largest allowance that fails.
  EXPECT_TRUE(RunAt(2, abc, 71).Err.Is(ErrOutOfGas()));
  EXPECT_EQ(FindPrecompile(At(10), IstanbulRules()), nullptr);
  EXPECT_EQ(FindPrecompile(At(9), Rules{}), nullptr);  // blake2f only from Istanbul on
}

// Bad input counts as a successful call: no error, empty output, and the 3000 gas is still spent.
TEST(Precompiles, EcrecoverRejectsBadInputWithEmptyOutput) {
  Bytes in(128, 0);
  in[63] = 29;  // v neither 27 nor 28
  CallResult r = RunAt(1, in);
  EXPECT_FALSE(r.Err);
  EXPECT_TRUE(r.Ret.empty());
  EXPECT_EQ(r.LeftOverGas, 10'000'000u - 3000);
}

TEST(Precompiles, ModExp) {
  const std::string lens =
      "0000000000000000000000000000000000000000000000000000000000000001"
      "0000000000000000000000000000000000000000000000000000000000000020"
      "0000000000000000000000000000000000000000000000000000000000000020";
  // Fermat: 3^(p-1) = 1 mod p; the price comes from the declared lengths.
  Bytes in = Hex(lens + "03" + "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2e" +
                 "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f");
  CallResult r = RunAt(5, in);
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(Uint256::FromBigEndian(r.Ret.data(), r.Ret.size()), Uint256(1));
  // The longer of base and modulus is 32 bytes, giving 32 * 32 = 1024, and the 256-bit exponent
  // gives 255: 1024 * 255 / 20 = 13056.
  EXPECT_EQ(10'000'000 - r.LeftOverGas, 13056u);
  EXPECT_EQ(r.Ret.size(), 32u);
  // Declared lengths far beyond the input price themselves out before
  // anything is allocated.
  Bytes huge =
      Hex("8000000000000000000000000000000000000000000000000000000000000000"
          "0000000000000000000000000000000000000000000000000000000000000001"
          "8000000000000000000000000000000000000000000000000000000000000000");
  // Base and modulus lengths of 2^255 push the price past 64 bits, where it saturates far above
  // the allowance.
  EXPECT_TRUE(RunAt(5, huge).Err.Is(ErrOutOfGas()));
  // A zero modulus gives zeros of the modulus length.
  Bytes zeroMod =
      Hex("0000000000000000000000000000000000000000000000000000000000000001"
          "0000000000000000000000000000000000000000000000000000000000000001"
          "0000000000000000000000000000000000000000000000000000000000000002"
          "0505"
          "0000");
  EXPECT_EQ(RunAt(5, zeroMod).Ret, Bytes(2, 0));
  Bytes small =
      Hex("0000000000000000000000000000000000000000000000000000000000000001"
          "0000000000000000000000000000000000000000000000000000000000000001"
          "0000000000000000000000000000000000000000000000000000000000000001"
          "03"
          "05"
          "07");
  EXPECT_EQ(RunAt(5, small).Ret, Bytes{5});  // 3^5 = 243 = 34 * 7 + 5
}

// BLAKE2b-512 through F: the parameter block (digest length 64, fanout
// and depth 1) xor the IV, then the message blocks.
Bytes Blake2bViaPrecompile(const Bytes& msg) {
  const uint64_t iv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                          0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  uint64_t h[8];
  std::memcpy(h, iv, sizeof h);
  h[0] ^= 0x01010040;
  // An empty message still takes one block, all zeros.
  size_t blocks = msg.empty() ? 1 : (msg.size() + 127) / 128;
  for (size_t b = 0; b < blocks; ++b) {
    // The layout is 4 bytes of rounds, 64 of state, 128 of message, 16 of offset counter and 1
    // flag, 213 in all. The round count is big-endian, so 12 goes into the last of its bytes, and
    // each round costs 1 gas.
    Bytes in(213, 0);
    in[3] = 12;
    std::memcpy(in.data() + 4, h, 64);  // little-endian host
    size_t off = b * 128, len = std::min<size_t>(128, msg.size() - off);
    std::memcpy(in.data() + 68, msg.data() + off, len);
    // The counter holds message bytes so far, without padding: 128 and then 200 for a 200-byte
    // message. Its upper 8 bytes stay zero.
    uint64_t t = off + len;
    std::memcpy(in.data() + 196, &t, 8);
    // Only the last block carries the final flag; setting it earlier would change the digest.
    in[212] = b + 1 == blocks;
    CallResult r = RunAt(9, in);
    EXPECT_FALSE(r.Err);
    EXPECT_EQ(10'000'000 - r.LeftOverGas, 12u);
    // The output is the next state, fed into the following call.
    std::memcpy(h, r.Ret.data(), 64);
  }
  Bytes out(64);
  std::memcpy(out.data(), h, 64);
  return out;
}

Bytes OpenSslBlake2b(const Bytes& msg) {
  Bytes out(64);
  unsigned len = 0;
  EVP_Digest(msg.data(), msg.size(), out.data(), &len, EVP_blake2b512(), nullptr);
  return out;
}

TEST(Precompiles, Blake2FGivesBlake2bDigests) {
  Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(Blake2bViaPrecompile(abc), OpenSslBlake2b(abc));
  // 200 bytes split into a full block and a padded one of 72, so both flag values and the chaining
  // of states are exercised.
  Bytes twoBlocks(200);
  for (size_t i = 0; i < twoBlocks.size(); ++i) twoBlocks[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(Blake2bViaPrecompile(twoBlocks), OpenSslBlake2b(twoBlocks));

  // Empty input and the lengths just below and just above 213.
  for (size_t n : {0, 212, 214}) {
    CallResult bad = RunAt(9, Bytes(n, 0));
    EXPECT_STREQ(bad.Err.what(), "invalid input length") << n;
    EXPECT_TRUE(bad.Ret.empty()) << n;
  }
  Bytes badFlag(213, 0);
  // The length is right here, so the failure comes from the flag, which may only be 0 or 1.
  badFlag[212] = 2;
  CallResult r = RunAt(9, badFlag);
  EXPECT_STREQ(r.Err.what(), "invalid final block indicator flag");
}

}  // namespace
}  // namespace zyx::evm
