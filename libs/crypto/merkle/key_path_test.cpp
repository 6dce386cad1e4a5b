/*
 * Checks key path text in both directions: exact output of String(), a round trip through
 * KeyPathToKeys, the accepted and rejected inputs of the parser, and the panic on an unknown
 * encoding.
 */
#include <gtest/gtest.h>

#include "libs/crypto/merkle/bytes_test.h"
#include "libs/crypto/merkle/key_path.h"

namespace zyx::crypto::merkle {
namespace {

using testing_support::B;
using testing_support::X;

TEST(KeyPath, TextForm) {
  EXPECT_EQ(KeyPath().String(), "");
  EXPECT_EQ(KeyPath().AppendKey(B("acc"), KeyEncoding::kURL).AppendKey(Bytes{0x01, 0xAB}, KeyEncoding::kHex).String(),
            "/acc/x:01AB");
  EXPECT_EQ(KeyPath().AppendKey(B("a b/c"), KeyEncoding::kURL).String(), "/a%20b%2Fc");
  // Covers the punctuation that stays as it is, the characters that must be escaped, the percent
  // sign itself and a byte above 0x7F.
  EXPECT_EQ(KeyPath().AppendKey(B("-_.~$&+:=@;,?%\x80"), KeyEncoding::kURL).String(), "/-_.~$&+:=@%3B%2C%3F%25%80");
}

TEST(KeyPath, TextKeysRoundTrip) {
  // A text key beginning with "x:" must read back as itself, not as hex.
  const std::vector<Bytes> keys = {
      B("acc"), B("a b/c"), B("x:01AB"), B("x:"), B("x"), B(""), B("X:01"), Bytes{0x00, 0xFF, '/', '%'}};
  // AppendKey returns a new path, hence the reassignment. The empty key in the list becomes two
  // slashes in a row and must come back as an empty key, not vanish.
  KeyPath path;
  for (const auto& k : keys) path = path.AppendKey(k, KeyEncoding::kURL);
  path = path.AppendKey(Bytes{0x01, 0xAB}, KeyEncoding::kHex);
  auto back = KeyPathToKeys(path.String());
  ASSERT_FALSE(back.err) << back.err;
  std::vector<Bytes> want = keys;
  want.push_back(Bytes{0x01, 0xAB});
  EXPECT_EQ(back.value, want);
  EXPECT_EQ(KeyPath().AppendKey(B("x:01AB"), KeyEncoding::kURL).String(), "/x%3A01AB");
}

TEST(KeyPath, Parsing) {
  struct Case {
    std::string path;
    std::vector<Bytes> keys;
    std::string err;
  };
  // Part numbers in the error texts count from zero, so the failing second part of "/a/x:zz" is
  // reported as #1. A lone "/" gives one empty key, not an empty list.
  const std::vector<Case> cases = {
      {"/x:01ab", {Bytes{0x01, 0xAB}}, ""},
      {"/", {Bytes{}}, ""},
      {"/a/", {B("a"), Bytes{}}, ""},
      {"/a+b/%2f%2F", {B("a+b"), B("//")}, ""},
      {"/x:01AB/x%3A01AB", {Bytes{0x01, 0xAB}, B("x:01AB")}, ""},  // hex is told only by the literal prefix
      {"/x:0", {}, "decoding hex-encoded part #0: /x:0: encoding/hex: odd length hex string"},
      {"/a/x:zz", {}, "decoding hex-encoded part #1: /x:zz: encoding/hex: invalid byte: U+007A 'z'"},
      {"/%zz", {}, "decoding url-encoded part #0: /%zz: invalid URL escape \"%zz\""},
      {"/ok/%4", {}, "decoding url-encoded part #1: /%4: invalid URL escape \"%4\""},
      {"acc", {}, "key path string must start with a forward slash '/'"},
      {"", {}, "key path string must start with a forward slash '/'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = KeyPathToKeys(c.path);
    if (c.err.empty()) {
      ASSERT_FALSE(r.err) << r.err;
      EXPECT_EQ(r.value, c.keys);
    } else {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.Text(), c.err);
    }
  }
}

TEST(KeyPath, UnknownEncodingIsFatal) {
  // Appending accepts the out-of-range value; the failure comes only when the text is built.
  KeyPath p = KeyPath().AppendKey(B("k"), static_cast<KeyEncoding>(7));
  // The inner handler checks the message and rethrows, so that EXPECT_THROW can still check the
  // exception type.
  EXPECT_THROW(
      {
        try {
          (void)p.String();
        } catch (const errors::Panic& e) {
          EXPECT_STREQ(e.what(), "unexpected key encoding type");
          throw;
        }
      },
      errors::Panic);
}

}  // namespace
}  // namespace zyx::crypto::merkle
