/*
 * Checks the address hash against OpenSSL's SHA-256 and a fixed digest, and the random helpers for
 * output length, hex alphabet, fresh values and the panic on negative sizes.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cctype>
#include <set>

#include "libs/crypto/address.h"
#include "libs/crypto/crypto.h"
#include "libs/crypto/random.h"
#include "libs/errors/errors.h"

namespace zyx::crypto {
namespace {

TEST(CryptoTest, AddressHashIsTheFirst20BytesOfSha256) {
  for (std::string in : {std::string(), std::string("abc"), std::string(1000, 'x')}) {
    const std::vector<uint8_t> data(in.begin(), in.end());
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(data.data(), data.size(), digest);
    const auto addr = AddressHash(data);
    ASSERT_EQ(addr.size(), AddressSize);
    EXPECT_EQ(addr.Bytes(), std::vector<uint8_t>(digest, digest + 20));
  }
  // SHA-256("abc") begins BA7816BF 8F01CFEA 414140DE 5DAE2223 B00361A3.
  const std::vector<uint8_t> abc{'a', 'b', 'c'};
  EXPECT_EQ(AddressHash(abc).String(), "BA7816BF8F01CFEA414140DE5DAE2223B00361A3");
}

TEST(CryptoTest, CRandHexLength) {
  struct Case {
    int64_t n;
    size_t digits;
  };
  // Two digits come from each whole random byte, so an odd count loses one: 7 gives 3 bytes and 6
  // digits, and 1 gives none.
  const Case cases[] = {{24, 24}, {7, 6}, {1, 0}, {0, 0}, {2, 2}};
  for (const auto& c : cases) {
    const auto s = CRandHex(c.n);
    EXPECT_EQ(s.size(), c.digits) << c.n;
    for (char ch : s) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'a' && ch <= 'f')) << s;
  }
  EXPECT_THROW(CRandHex(-2), errors::Panic);
}

TEST(CryptoTest, CRandBytesAreFresh) {
  EXPECT_TRUE(CRandBytes(0).empty());
  std::set<std::vector<uint8_t>> seen;
  for (int i = 0; i < 16; ++i) seen.insert(CRandBytes(32));
  // The set drops duplicates, so 16 entries mean that no two of the 32-byte draws were equal.
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_EQ(CRandBytes(100000).size(), 100000u);
  EXPECT_THROW(CRandBytes(-1), errors::Panic);
}

}  // namespace
}  // namespace zyx::crypto
