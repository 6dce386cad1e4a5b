/*
 * Checks the hash and the checksummed address text against fixed answers, and the bare permutation
 * against OpenSSL. The permutation test builds its own SHA3-256 sponge around KeccakF1600, so a
 * failure there points at the rounds or the lane byte order, while a failure in the fixed answers
 * alone points at the padding or the absorbing loop.
 */
#include "libs/crypto/keccak/keccak.h"
#include "libs/strings/ascii.h"
#include "libs/testsupport/testsupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace zyx::crypto::keccak {
namespace {

using testsupport::Hex;

TEST(Keccak256, KnownAnswers) {
  struct Case {
    std::string input;
    const char* want;
  };
  const Case cases[] = {
      {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {"The quick brown fox jumps over the lazy dog",
       "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
      // Exactly one block of input: the padding fills a block of its own.
      {std::string(136, 'a'), "a6c4d403279fe3e0af03729caada8374b5ca54d8065329a3ebcaeb4b60aa386e"},
      // One byte short of a block: 0x01 and 0x80 land in the same byte.
      {std::string(135, 'a'), "34367dc248bbd832f4e3e69dfaac2f92638bd0bbd18f2912ba4ef454919cf446"},
      // Several blocks.
      {std::string(300, 'a'), "5b7e0e47a96f32a88b4f14ca177982790807c40e1a105742ba0fc1babe1ef826"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Keccak256(c.input)), c.want) << c.input.size();
}

TEST(ChecksumHex, Eip55Vectors) {
  // The last two have letters of one case only, all upper and all lower, so both outcomes of the
  // nibble test are covered throughout an address.
  const char* cases[] = {
      "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
      "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
      "0x52908400098527886E0F7030069857D2E4169EE7", "0xde709f2102306220921060314715629080e2fb77",
  };
  for (std::string want : cases) {
    // Lower-casing first removes the expected case from the input, so it can only come back from
    // ChecksumHex.
    const std::string lower = strings::ToLowerAscii(want.substr(2));
    auto bytes = testsupport::FromHex(lower);
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(ChecksumHex(std::span<const uint8_t, 20>(bytes.data(), 20)), want);
  }
}

// SHA3-256 (padding 0x06) run on our permutation matches OpenSSL's: this
// checks the permutation apart from the Keccak-256 padding.
TEST(KeccakF1600, MatchesOpenSslSha3) {
  // The lengths lie around the 136-byte rate: at 135 the padding is a single byte, 0x06 | 0x80 =
  // 0x86, and at 136 it takes a whole second block.
  for (size_t len : {0, 1, 135, 136, 137, 300, 1000}) {
    std::vector<uint8_t> msg(len);
    for (size_t i = 0; i < len; ++i) msg[i] = static_cast<uint8_t>(i * 31 + 7);

    constexpr size_t kRate = 136;
    KeccakState st{};
    std::vector<uint8_t> padded = msg;
    padded.push_back(0x06);
    while (padded.size() % kRate != 0) padded.push_back(0);
    padded.back() |= 0x80;
    for (size_t off = 0; off < padded.size(); off += kRate) {
      // Absorbs byte by byte into the state, without using the lane helpers of the code under
      // test.
      for (size_t i = 0; i < kRate; ++i) st[i] ^= padded[off + i];
      KeccakF1600(st);
    }

    uint8_t want[32];
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), want, &n, EVP_sha3_256(), nullptr), 1);
    EXPECT_EQ(Hex(std::span<const uint8_t>(st.data(), 32)), Hex(want)) << len;
  }
}

}  // namespace
}  // namespace zyx::crypto::keccak
