#include "libs/crypto/blowfish/blowfish.h"
#include "libs/testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace zyx::crypto::blowfish {
namespace {

using Block = std::array<uint8_t, kBlockSize>;

Block ToBlock(const std::string& h) {
  Block b{};
  auto v = testsupport::FromHex(h);
  std::copy(v.begin(), v.end(), b.begin());
  return b;
}

// Eric Young's published Blowfish test vectors (key, plaintext, ciphertext).
// They depend on every initial table word through the key schedule, so they
// also prove the generated pi tables.
struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

const Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    // Variable key lengths: prefixes of one long key.
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

TEST(Blowfish, PublishedVectorsEncryptAndDecrypt) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.key);
    auto key = testsupport::FromHex(v.key);
    auto c = NewCipher(key);
    ASSERT_FALSE(c.err) << c.err;
    Block plain = ToBlock(v.plain), out{}, back{};
    c->Encrypt(out, plain);
    EXPECT_EQ(out, ToBlock(v.cipher));
    c->Decrypt(back, out);
    EXPECT_EQ(back, plain);
    // In place gives the same.
    Block inplace = plain;
    c->Encrypt(inplace, inplace);
    EXPECT_EQ(inplace, out);
  }
}

TEST(Blowfish, KeySizes) {
  for (size_t n : {size_t(0), size_t(57), size_t(100)}) {
    std::vector<uint8_t> key(n, 7);
    auto c = NewCipher(key);
    ASSERT_TRUE(c.err);
    EXPECT_TRUE(c.err.Is(ErrKeySize()));
    EXPECT_EQ(c.err.Text(), "crypto/blowfish: invalid key size " + std::to_string(n));
  }
  std::vector<uint8_t> key56(56, 7);
  EXPECT_FALSE(NewCipher(key56).err);
  EXPECT_EQ(Cipher::BlockSize(), 8u);
}

TEST(Blowfish, SaltedCipher) {
  std::vector<uint8_t> key = testsupport::FromHex("0123456789ABCDEF");
  // Empty salt: exactly the plain schedule.
  auto plain = NewSaltedCipher(key, {});
  ASSERT_FALSE(plain.err);
  Block out{};
  plain->Encrypt(out, ToBlock("1111111111111111"));
  EXPECT_EQ(out, ToBlock("61F9C3802281B096"));

  // A salt changes the schedule; keys longer than 56 bytes are allowed.
  std::vector<uint8_t> salt(16, 0x5a), long_key(80, 1);
  auto salted = NewSaltedCipher(key, salt);
  ASSERT_FALSE(salted.err);
  Block out2{};
  salted->Encrypt(out2, ToBlock("1111111111111111"));
  EXPECT_NE(out2, out);
  EXPECT_FALSE(NewSaltedCipher(long_key, salt).err);

  auto empty = NewSaltedCipher({}, salt);
  ASSERT_TRUE(empty.err);
  EXPECT_EQ(empty.err.Text(), "crypto/blowfish: invalid key size 0");
}

TEST(Blowfish, ExpandKeyContinuesFromCurrentTables) {
  // ExpandKey on fresh tables is the plain schedule; a second run changes
  // the cipher because it starts from the keyed tables.
  std::vector<uint8_t> key = testsupport::FromHex("0123456789ABCDEF");
  Cipher c;
  ExpandKey(key, c);
  Block out{};
  c.Encrypt(out, ToBlock("1111111111111111"));
  EXPECT_EQ(out, ToBlock("61F9C3802281B096"));
  ExpandKey(key, c);
  c.Encrypt(out, ToBlock("1111111111111111"));
  EXPECT_NE(out, ToBlock("61F9C3802281B096"));
}

}  // namespace
}  // namespace zyx::crypto::blowfish
