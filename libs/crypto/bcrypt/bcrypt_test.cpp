/*
 * Checks the bcrypt functions against published hash texts and against their own rules for cost,
 * salt length, password length and stored texts. SaltOf recovers the salt from a known text, so
 * GenerateFromPassword can be asked for exactly that text again. An Error converts to true when it
 * holds an error, so EXPECT_FALSE on a comparison means that the password matched. Tests that hash
 * use costs of 10 or less, because the work doubles with each step.
 */
#include "libs/crypto/bcrypt/bcrypt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/encoding/base64.h"

namespace zyx::crypto::bcrypt {
namespace {

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The 16 salt bytes of a published hash text (its 22 salt characters in
// bcrypt base64), so known answers can be reproduced through the
// caller-supplied salt.
std::vector<uint8_t> SaltOf(const std::string& hash) {
  static const encoding::Base64 enc("./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", '=');
  // Seven characters such as "$2a$06$" come before the salt; the added "==" turns its 22
  // characters into the 24 that stand for 16 bytes.
  auto r = enc.Decode(hash.substr(7, 22) + "==");
  EXPECT_FALSE(r.err) << r.err;
  return r.value;
}

struct KnownAnswer {
  std::string password;
  // Passed to GenerateFromPassword and also present in the text, so the two have to agree for the
  // entry to pass.
  int cost;
  std::string hash;
};

// Published "2a" known answers.
const KnownAnswer kKnownAnswers[] = {
    {"", 6, "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s."},
    {"a", 6, "$2a$06$m0CrhHm10qJ3lXRY.5zDGO3rS2KdeeWLuGmsfGlMfOxih58VYVfxe"},
    {"abc", 6, "$2a$06$If6bvum7DFjUnE9p2uDeDu0YHzrHM6tf.iqN8.yx.jNN1ILEf7h0i"},
    {"abcdefghijklmnopqrstuvwxyz", 6, "$2a$06$.rCVZVOThsIa97pEDOxvGuRRgzG64bvtJ0938xuqzv18d3ZpQhstC"},
    {"~!@#$%^&*()      ~!@#$%^&*()PNBFRD", 6, "$2a$06$fPIsBO8qRqkjj273rfaOI.HtSV9jLDpTbZn782DC6/t7qT67P6FfO"},
    {"U*U", 5, "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
    {"U*U*", 5, "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
    {"U*U*U", 5, "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
    {"", 5, "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
};

TEST(Bcrypt, PublishedKnownAnswers) {
  for (const auto& v : kKnownAnswers) {
    SCOPED_TRACE(v.hash);
    auto got = GenerateFromPassword(SaltOf(v.hash), Bytes(v.password), v.cost);
    ASSERT_FALSE(got.err) << got.err;
    EXPECT_EQ(Str(got.value), v.hash);
    EXPECT_FALSE(CompareHashAndPassword(Bytes(v.hash), Bytes(v.password)));
    EXPECT_TRUE(CompareHashAndPassword(Bytes(v.hash), Bytes(v.password + "x")).Is(ErrMismatchedHashAndPassword()));
  }
}

// Covers both edges of the range: 3 still becomes 10 and 4 stays 4; 31 is accepted and 32 refused.
// Cost 31 is only resolved here, since hashing with it would take 2^31 rounds.
TEST(Bcrypt, CostRules) {
  struct Case {
    int requested;
    int resolved;  // -1: refused
  };
  for (Case c : {Case{-5, 10}, Case{0, 10}, Case{1, 10}, Case{2, 10}, Case{3, 10}, Case{4, 4}, Case{12, 12},
                 Case{31, 31}, Case{32, -1}, Case{1000, -1}}) {
    SCOPED_TRACE(c.requested);
    auto r = ResolveCost(c.requested);
    if (c.resolved < 0) {
      ASSERT_TRUE(r.err.Is(ErrInvalidCost()));
      EXPECT_EQ(
          r.err.Text(), "crypto/bcrypt: cost " + std::to_string(c.requested) + " is outside allowed range (4,31)");
    } else {
      ASSERT_FALSE(r.err);
      EXPECT_EQ(r.value, c.resolved);
    }
  }
  std::vector<uint8_t> salt(16, 1);
  // Refused before any hashing.
  EXPECT_TRUE(GenerateFromPassword(salt, Bytes("pw"), 32).err.Is(ErrInvalidCost()));
}

// A cost of 2 is below the minimum, so the text must name the cost really used, 10; a later
// comparison reads it from there. Asking for 10 outright has to give the same text.
TEST(Bcrypt, FileKeyringCostTwoBecomesTen) {
  std::vector<uint8_t> salt(16, 0xa5);
  auto h = GenerateFromPassword(salt, Bytes("keyring passphrase"), 2);
  ASSERT_FALSE(h.err);
  std::string text = Str(h.value);
  EXPECT_EQ(text.size(), 60u);
  EXPECT_EQ(text.substr(0, 7), "$2a$10$");
  EXPECT_FALSE(CompareHashAndPassword(h.value, Bytes("keyring passphrase")));
  // Deterministic under the caller's salt.
  EXPECT_EQ(Str(GenerateFromPassword(salt, Bytes("keyring passphrase"), 10).value), text);
}

TEST(Bcrypt, SaltLength) {
  for (size_t n : {size_t(0), size_t(15), size_t(17)}) {
    std::vector<uint8_t> salt(n, 1);
    auto r = GenerateFromPassword(salt, Bytes("pw"), 4);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.Text(), "salt len must be 16");
  }
  std::vector<uint8_t> salt(16, 1);
  // An empty password is allowed: Core adds a zero byte, so the key is never empty.
  auto empty = GenerateFromPassword(salt, {}, 4);
  ASSERT_FALSE(empty.err);
  EXPECT_EQ(empty.value.size(), 60u);
}

// In the first two calls the key starts with the same 72 bytes, and the zero byte or the tail
// comes after them, where the key schedule no longer reads.
TEST(Bcrypt, OnlyFirst72BytesCount) {
  std::vector<uint8_t> salt(16, 9);
  std::string base(72, 'p');
  auto h72 = GenerateFromPassword(salt, Bytes(base), 4);
  auto h73 = GenerateFromPassword(salt, Bytes(base + "different tail"), 4);
  EXPECT_EQ(Str(h72.value), Str(h73.value));
  // 71 bytes plus the terminating zero is 72: one more byte changes the key.
  std::string s71(71, 'p');
  EXPECT_NE(Str(GenerateFromPassword(salt, Bytes(s71), 4).value), Str(h72.value));
}

TEST(Bcrypt, ParsingStoredTexts) {
  // One of the known answers, for the password "U*U"; the cases below are variations of it, so
  // each outcome comes from the altered part.
  const std::string good = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  const std::string pw = "U*U";
  struct Case {
    std::string stored;
    std::string error;  // "" = matches
  };
  // Lengths matter here: the form without a minor version has 59 characters, and so does the one
  // cut short by a character. Both pass the minimum length, but the second is read with a minor
  // version and rendered with a zero byte in place 60, so it cannot match.
  const Case cases[] = {
      // Minor versions b and y, or none, use the same computation.
      {"$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", ""},
      {"$2y$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", ""},
      {"$2$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", ""},
      // Separators are not compared; a signed cost parses.
      {"$2aX05XCCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", ""},
      {"$2a$+5$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", ""},
      // Characters after the 60th are ignored.
      {good + "trailing", ""},
      {"$3a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
       "crypto/bcrypt: bcrypt algorithm version '3' requested is newer than current version '2'"},
      {"x2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
       "crypto/bcrypt: bcrypt hashes must start with '$', but hashedSecret started with 'x'"},
      {good.substr(0, 58), "crypto/bcrypt: hashedSecret too short to be a bcrypted password"},
      {"$2a$x5$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "strconv.Atoi: parsing \"x5\": invalid syntax"},
      {"$2a$03$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
       "crypto/bcrypt: cost 3 is outside allowed range (4,31)"},
      {"$2a$-5$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
       "crypto/bcrypt: cost -5 is outside allowed range (4,31)"},
      {"$2a$32$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
       "crypto/bcrypt: cost 32 is outside allowed range (4,31)"},
      // A salt character outside the alphabet.
      {"$2a$05$CCCCCCCCCCCC$CCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "illegal base64 data at input byte "},
      // A changed hash character, or a stored hash cut short.
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeX", ErrMismatchedHashAndPassword().Text()},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe", ErrMismatchedHashAndPassword().Text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto err = CompareHashAndPassword(Bytes(c.stored), Bytes(pw));
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err;
    } else {
      ASSERT_TRUE(err);
      // Only as much as the case gives is compared: the text for a bad salt character stops before
      // the position, which is left open.
      EXPECT_EQ(err.Text().substr(0, c.error.size()), c.error);
    }
  }
  // The table checks message texts; these two check the kinds that callers test with Is.
  EXPECT_TRUE(CompareHashAndPassword(Bytes("$3a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"), Bytes(pw))
                  .Is(ErrHashVersionTooNew()));
  EXPECT_TRUE(CompareHashAndPassword(Bytes(good.substr(0, 58)), Bytes(pw)).Is(ErrHashTooShort()));
}

TEST(Bcrypt, SaltTextsThatDecodeShortAreErrors) {
  // Line feeds are skipped by the base64 decoder, so a salt text can decode
  // to fewer than 16 bytes, or to none: an error, never a crash.
  for (std::string salt : {std::string(22, '\n'), std::string(20, 'A') + "\n\n", "AAAA" + std::string(18, '\n'),
                           "AA==" + std::string(18, '\n'),
                           // 13 and 1 salt bytes: valid base64, so only a mismatch.
                           std::string(18, 'A') + "\n\n\n\n", "AA" + std::string(20, '\n')}) {
    SCOPED_TRACE(salt);
    // Each salt above has 22 characters, so the text is 60 long and parses; the salt alone decides
    // what happens next.
    std::string stored = "$2a$04$" + salt + std::string(31, 'A');
    errors::Error err;
    EXPECT_NO_THROW(err = CompareHashAndPassword(Bytes(stored), Bytes("x")));
    // The kind is left open, since the cases do not all fail at the same step.
    EXPECT_TRUE(err);
  }
}

}  // namespace
}  // namespace zyx::crypto::bcrypt
