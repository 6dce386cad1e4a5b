/*
 * Pins the accepted forms and the exact error texts of chain ids, then the big number forms and
 * the shared errors.
 */
#include "chain/types/chain_id.h"

#include <gtest/gtest.h>

namespace zyx::chain::types {
namespace {

TEST(ChainIDTest, Parse) {
  struct Case {
    std::string text;
    // Compared with the parsed number printed again, so "0007" is expected as "7".
    std::string want;  // the number, or the error text
    bool ok;
  };
  // The rows cover trimming, signs, leading zeros, the length limit (eleven digits, one too many),
  // a refused prefix and the two texts without a digit. The empty text leaves two blanks in its
  // message, where the id would stand.
  const Case cases[] = {
      {"  1024 \t", "1024", true},
      {"10", "10", true},
      {"-5", "-5", true},
      {"0007", "7", true},
      {"12345678901", "chain-id '12345678901' cannot exceed 10 chars", false},
      {"abc", "chainId abc must be base-10 integer format", false},
      {"", "chainId  must be base-10 integer format", false},
      {"0x10", "chainId 0x10 must be base-10 integer format", false},
      {"-", "chainId - must be base-10 integer format", false},
  };
  for (const auto& c : cases) {
    auto r = ParseChainID(c.text);
    if (c.ok) {
      ASSERT_FALSE(r.err) << c.text << ": " << r.err.what();
      EXPECT_EQ(r.value.str(), c.want);
    } else {
      ASSERT_TRUE(r.err) << c.text;
      EXPECT_EQ(std::string(r.err.what()), c.want);
      EXPECT_EQ(r.err.Codespace(), "evm");
      EXPECT_EQ(r.err.Code(), 2u);
    }
  }
  // Two failures in one process: each its own error.
  auto a = ParseChainID("x");
  auto b = ParseChainID("y");
  EXPECT_TRUE(a.err && b.err);
  // Equal codespace and code do not make two failures match; the shared errors below do match
  // themselves.
  EXPECT_FALSE(a.err.Is(b.err));
}

TEST(ChainIDTest, BigIntTextsAndSharedErrors) {
  EXPECT_EQ(MarshalBigInt(std::nullopt), "<nil>");
  EXPECT_EQ(MarshalBigInt(bigint::BigInt(-42)), "-42");
  const std::pair<const char*, const char*> ok[] = {
      {"0x10", "16"}, {"-0x10", "-16"}, {"0b101", "5"}, {"0o17", "15"}, {"017", "15"}, {"0", "0"}, {"123", "123"}};
  for (const auto& [in, want] : ok) EXPECT_EQ(MustUnmarshalBigInt(in).str(), want) << in;
  // No digits, foreign letters, a bare prefix, a doubled sign and an inner blank must each raise
  // the Panic.
  for (const char* bad : {"", "abc", "0x", "--1", "1 2"}) EXPECT_THROW(MustUnmarshalBigInt(bad), errors::Panic) << bad;
  EXPECT_EQ(std::string(ErrInvalidDataLen().what()), "the lengeth of input is invalid");
  EXPECT_EQ(std::string(ErrUnknownTxType().what()), "the type of transaction is unknown");
  EXPECT_EQ(std::string(ErrInvalidParam().what()), "the contract parameter is invalid");
  EXPECT_EQ(std::string(ErrInvalidModule().what()), "the module is not supported");
  EXPECT_TRUE(ErrInvalidParam().Is(ErrInvalidParam()));
}

}  // namespace
}  // namespace zyx::chain::types
