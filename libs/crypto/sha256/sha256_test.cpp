/*
 * Both one-shot forms of Sum are compared with known digests, then the incremental Hasher is
 * compared with Sum, including its reuse after Final.
 */
#include "libs/crypto/sha256/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyx::crypto::sha256 {
namespace {

// Only a view: the string must outlive its use. A temporary lasts until the end of the full
// expression, which is long enough for the calls below.
std::span<const uint8_t> B(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string Hex(const Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    // High four bits first, then the low four: 0xba gives "ba".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(Sha256, KnownDigests) {
  // FIPS 180-2 examples, and a message longer than one block.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [msg, want] : cases) {
    EXPECT_EQ(Hex(Sum(B(msg))), want) << msg;
    uint8_t out[kSize];
    Sum(B(msg), out);
    Digest d;
    std::copy(out, out + kSize, d.begin());
    EXPECT_EQ(Hex(d), want);
  }
}

TEST(Sha256, HasherMatchesOneShotAndRestarts) {
  const std::string msg(200, 'x');
  Hasher h;
  // The pieces are 1, 63 and 136 bytes, 200 together. The first two end exactly on a 64-byte block
  // boundary.
  h.Update(uint8_t{'x'}).Update(B(msg.substr(1, 63))).Update(B(msg.substr(64)));
  EXPECT_EQ(h.Final(), Sum(B(msg)));
  // After Final the hasher starts over.
  h.Update(B("abc"));
  EXPECT_EQ(h.Final(), Sum(B("abc")));
  EXPECT_EQ(Hasher().Final(), Sum({}));
}

}  // namespace
}  // namespace zyx::crypto::sha256
