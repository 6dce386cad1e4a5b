/*
 * Exercises the staking validator record: share and token arithmetic, power, commission, ordering
 * and its JSON, YAML, text and binary forms. The fixture registers the codecs and derives one
 * fixed key, Full builds a record from them, and WithStake swaps in the tokens and shares a case
 * needs. The arithmetic methods return a changed copy in their result, so the tests chain results
 * and check that the input stayed put. Broken invariants are expected as panics, bad input as
 * returned errors.
 */
#include "framework/chain-app/x/staking/types/validator.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/errors.h"
#include "framework/chain-app/x/staking/types/testdata_test.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::staking::types {
namespace {

using testing_support::ReadTestdata;

using ::zyx::testsupport::PanicText;

using sdk::types::MustNewDecFromStr;
using sdk::types::NewInt;
using sdk::types::PowerReduction;

class ValidatorTest : public ::testing::Test {
 protected:
  // The codecs have to be registered before a test encodes a key or a record. The seed is fixed,
  // so the public key, and with it the text compared with the golden files, is the same on each
  // run.
  void SetUp() override {
    crypto::encoding::amino::RegisterCodec();
    sdk::codec::RegisterCodec();
    RegisterModuleCodec();
    std::array<uint8_t, 32> seed{};
    seed[0] = 9;
    key_ = crypto::ed25519::PrivKeyEd25519(crypto::ed25519::NewKeyFromSeed(seed)).PubKey();
  }

  // A bonded validator with 1000 tokens and 1500 shares, every field set.
  Validator Full() const {
    // A colon followed by a space cannot stand in a plain YAML scalar, so the details text "1:
    // two" makes the YAML golden cover quoting.
    Validator v = NewValidator(ValAddress(std::vector<uint8_t>(20, 0x33)), key_,
                               NewDescription("node-1", "ID7", "https://node.example", "sec@node.example", "1: two"));
    v.Jailed = true;
    v.Status = BondStatus::kBonded;
    v.Tokens = NewInt(1000);
    v.DelegatorShares = MustNewDecFromStr("1500");
    // Height, times and minimum self-delegation are set to values other than their defaults, so a
    // field lost in a round trip shows up as a difference.
    v.UnbondingHeight = 42;
    v.UnbondingCompletionTime = time::FromCivil(2021, 3, 4, 5, 6, 7, 120000000);
    v.Commission = NewCommissionWithTime(MustNewDecFromStr("0.1"), MustNewDecFromStr("0.2"), MustNewDecFromStr("0.01"),
                                         time::FromCivil(2020, 1, 2, 3, 4, 5));
    v.MinSelfDelegation = NewInt(7);
    return v;
  }

  // Tokens and shares are set independently and not checked against each other, which lets tests
  // build states such as no tokens with three shares.
  Validator WithStake(int64_t tokens, const char* shares) const {
    Validator v = Full();
    v.Tokens = NewInt(tokens);
    v.DelegatorShares = MustNewDecFromStr(shares);
    return v;
  }

  crypto::PubKeyPtr key_;
};

// With no shares outstanding there is no rate yet, so 250 tokens issue 250 shares.
TEST_F(ValidatorTest, FirstDelegationIssuesSharesOneForOne) {
  Validator v = WithStake(0, "0");
  auto r = v.AddTokensFromDel(NewInt(250));
  EXPECT_EQ(r.shares.String(), "250.000000000000000000");
  EXPECT_EQ(r.validator.Tokens.String(), "250");
  EXPECT_EQ(r.validator.DelegatorShares.String(), "250.000000000000000000");
  EXPECT_EQ(v.Tokens.String(), "0");  // the input is left as it was

  // Later ones follow the rate: 1000 tokens for 1500 shares.
  auto more = WithStake(1000, "1500").AddTokensFromDel(NewInt(10));
  // 10 tokens * 1500 shares / 1000 tokens = 15 shares, computed from the totals before the 10
  // tokens are added.
  EXPECT_EQ(more.shares.String(), "15.000000000000000000");
  EXPECT_EQ(more.validator.Tokens.String(), "1010");
}

// The rate divides by the validator's tokens, so a validator without any has to answer with an
// error and a zero value. The case with 3 shares and no tokens shows that shares alone don't help.
TEST_F(ValidatorTest, SharesFromTokens) {
  auto none = WithStake(0, "0").SharesFromTokens(NewInt(5));
  EXPECT_TRUE(none.err.Is(ErrInsufficientShares()));
  EXPECT_TRUE(none.value.IsZero());
  EXPECT_TRUE(WithStake(0, "3").SharesFromTokensTruncated(NewInt(5)).err.Is(ErrInsufficientShares()));

  // 2/3 of a share: the integer divisor truncates at the 18th decimal.
  const Validator v = WithStake(3, "2");
  // 1 token * 2 shares / 3 tokens = 0.666..., and the plain form ends in 6 just like the truncated
  // one. Rounding here would change how many shares a delegation yields.
  EXPECT_EQ(v.SharesFromTokens(NewInt(1)).value.String(), "0.666666666666666666");
  EXPECT_EQ(v.SharesFromTokensTruncated(NewInt(1)).value.String(), "0.666666666666666666");
}

TEST_F(ValidatorTest, TokensFromSharesRounding) {
  // 2 tokens for 3 shares: one share is 0.666...67 rounded, ...66 truncated.
  const Validator v = WithStake(2, "3");
  // 1 share * 2 tokens / 3 shares = 0.666...: the 19th decimal is a 6, so rounding and rounding up
  // agree here and only truncation differs.
  EXPECT_EQ(v.TokensFromShares(MustNewDecFromStr("1")).String(), "0.666666666666666667");
  EXPECT_EQ(v.TokensFromSharesTruncated(MustNewDecFromStr("1")).String(), "0.666666666666666666");
  EXPECT_EQ(v.TokensFromSharesRoundUp(MustNewDecFromStr("1")).String(), "0.666666666666666667");
  // At 1/3 the 19th decimal is a 3, so ordinary rounding goes down while RoundUp still goes up.
  // This pair tells those two apart, which the 2/3 case cannot.
  const Validator w = WithStake(1, "3");
  EXPECT_EQ(w.TokensFromShares(MustNewDecFromStr("1")).String(), "0.333333333333333333");
  EXPECT_EQ(w.TokensFromSharesRoundUp(MustNewDecFromStr("1")).String(), "0.333333333333333334");
}

TEST_F(ValidatorTest, RemovingAllSharesReleasesAllTokens) {
  // 10 tokens over 3 shares: each share is worth 3.33..., so share by share
  // the truncation leaves a remainder the last holder takes.
  Validator v = WithStake(10, "3");
  // First removal: 10 * 1/3 = 3.33, paid as 3, leaving 7 tokens over 2 shares. The second is worth
  // 3.5 and pays 3 again, leaving 4 tokens over 1 share.
  auto one = v.RemoveDelShares(MustNewDecFromStr("1"));
  EXPECT_EQ(one.tokens.String(), "3");
  auto two = one.validator.RemoveDelShares(MustNewDecFromStr("1"));
  EXPECT_EQ(two.tokens.String(), "3");
  // Removing the last share hands over whatever tokens remain, so 3 + 3 + 4 = 10 and no token is
  // stranded in a validator without shares.
  auto last = two.validator.RemoveDelShares(MustNewDecFromStr("1"));
  EXPECT_EQ(last.tokens.String(), "4");
  EXPECT_TRUE(last.validator.Tokens.IsZero());
  EXPECT_TRUE(last.validator.DelegatorShares.IsZero());

  // v itself was not changed by the removals above, so this starts again from 10 tokens and 3
  // shares.
  auto all = v.RemoveDelShares(MustNewDecFromStr("3"));
  EXPECT_EQ(all.tokens.String(), "10");
  EXPECT_TRUE(all.validator.Tokens.IsZero());
}

// Taking exactly the whole balance is allowed; one token more or a negative amount panics, and the
// message names the amounts.
TEST_F(ValidatorTest, RemoveTokensBrokenInvariants) {
  const Validator v = WithStake(100, "100");
  EXPECT_EQ(v.RemoveTokens(NewInt(100)).Tokens.String(), "0");
  EXPECT_EQ(
      PanicText([&] { v.RemoveTokens(NewInt(101)); }), "should not happen: only have 100 tokens, trying to remove 101");
  EXPECT_EQ(PanicText([&] { v.RemoveTokens(NewInt(-1)); }), "should not happen: trying to remove negative tokens -1");
  // Shares worth more tokens than the validator holds.
  EXPECT_EQ(PanicText([&] { WithStake(5, "10").RemoveDelShares(MustNewDecFromStr("20")); }),
            "attempting to remove more tokens than available in validator");
}

// ConsensusPower counts only while the validator is bonded; PotentialConsensusPower gives the same
// figure whatever the status. Both are whole multiples of PowerReduction.
TEST_F(ValidatorTest, ConsensusPower) {
  Validator v = Full();
  v.Tokens = PowerReduction();
  EXPECT_EQ(v.ConsensusPower(), 1);
  EXPECT_EQ(v.GetBondedTokens().String(), PowerReduction().String());
  v.Status = BondStatus::kUnbonding;
  EXPECT_EQ(v.ConsensusPower(), 0);
  EXPECT_EQ(v.PotentialConsensusPower(), 1);
  EXPECT_TRUE(v.BondedTokens().IsZero());
  v.Status = BondStatus::kBonded;
  // One token short of a full unit truncates to power 0 instead of rounding to 1.
  v.Tokens = PowerReduction().SubRaw(1);
  EXPECT_EQ(v.ConsensusPower(), 0);

  // Shares without tokens leave no usable exchange rate, so 1500 shares over 0 tokens is invalid.
  // Zero of both is the state before the first delegation and is fine.
  v.Tokens = NewInt(0);
  EXPECT_TRUE(v.InvalidExRate());
  EXPECT_FALSE(WithStake(0, "0").InvalidExRate());
}

// The power sent is in units of PowerReduction, so three of them give 3. The zero update still
// carries the key, since in ABCI power 0 removes the validator that the key names.
TEST_F(ValidatorTest, ABCIUpdates) {
  Validator v = Full();
  v.Tokens = PowerReduction().MulRaw(3);
  const auto up = v.ABCIValidatorUpdate();
  EXPECT_EQ(up.PubKey.Type, "ed25519");
  ASSERT_TRUE(up.PubKey.Data.has_value());
  EXPECT_EQ(up.PubKey.Data->size(), 32u);
  EXPECT_EQ(up.Power, 3);
  EXPECT_EQ(v.ABCIValidatorUpdateZero().Power, 0);
  EXPECT_EQ(v.ABCIValidatorUpdateZero().PubKey.Type, "ed25519");
}

TEST_F(ValidatorTest, SetInitialCommissionAndStatus) {
  const Validator v = Full();
  // A rate of 0.3 above the maximum of 0.2 is refused, and the value returned beside the error
  // keeps the former commission.
  auto bad = v.SetInitialCommission(
      NewCommission(MustNewDecFromStr("0.3"), MustNewDecFromStr("0.2"), MustNewDecFromStr("0.01")));
  EXPECT_TRUE(bad.err.Is(ErrCommissionGTMaxRate()));
  EXPECT_TRUE(bad.value.Commission.Equal(v.Commission));
  const Commission c = NewCommission(MustNewDecFromStr("0.05"), MustNewDecFromStr("0.5"), MustNewDecFromStr("0.1"));
  auto ok = v.SetInitialCommission(c);
  ASSERT_FALSE(ok.err);
  EXPECT_TRUE(ok.value.Commission.Equal(c));
  // UpdateStatus also answers with a copy; v stays bonded.
  EXPECT_EQ(v.UpdateStatus(BondStatus::kUnbonding).Status, BondStatus::kUnbonding);
  EXPECT_EQ(v.Status, BondStatus::kBonded);
}

// TestEquivalent passes over the jail flag, the unbonding fields and the minimum self-delegation.
// Tests that rely on it must therefore check those fields themselves, as the round trips do for
// some of them.
TEST_F(ValidatorTest, TestEquivalentIgnoresJailAndUnbondingFields) {
  const Validator a = Full();
  Validator b = a;
  b.Jailed = !a.Jailed;
  b.UnbondingHeight = 9;
  b.UnbondingCompletionTime = time::FromUnix(5);
  b.MinSelfDelegation = NewInt(99);
  EXPECT_TRUE(a.TestEquivalent(b));
  b.Description.Details = "other";
  EXPECT_FALSE(a.TestEquivalent(b));
  Validator c = a;
  c.ConsPubKey = crypto::ed25519::GenPrivKey().PubKey();
  EXPECT_FALSE(a.TestEquivalent(c));
  Validator d = a;
  // A missing key on one side counts as a difference, so the comparison has to cope with a null
  // pointer.
  d.ConsPubKey = nullptr;
  EXPECT_FALSE(a.TestEquivalent(d));
}

TEST_F(ValidatorTest, SortByOperatorBytes) {
  Validators vals;
  // The operators start in the reverse of their sorted order. Bytes compare from the left and a
  // prefix comes first: 01, then 01 FF, then 02.
  for (auto bytes : {std::vector<uint8_t>{0x02}, std::vector<uint8_t>{0x01, 0xFF}, std::vector<uint8_t>{0x01}}) {
    Validator v = Full();
    v.OperatorAddress = ValAddress(bytes);
    vals.items.push_back(v);
  }
  EXPECT_TRUE(vals.Less(2, 1));
  EXPECT_FALSE(vals.Less(0, 1));
  vals.Sort();
  EXPECT_EQ(vals.items[0].OperatorAddress.Bytes(), (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(vals.items[1].OperatorAddress.Bytes(), (std::vector<uint8_t>{0x01, 0xFF}));
  EXPECT_EQ(vals.items[2].OperatorAddress.Bytes(), (std::vector<uint8_t>{0x02}));
  // The conversion to the interface form keeps the sorted order.
  const auto sdk_vals = vals.ToSDKValidators();
  ASSERT_EQ(sdk_vals.size(), 3u);
  EXPECT_EQ(sdk_vals[1]->GetOperator().Bytes(), (std::vector<uint8_t>{0x01, 0xFF}));
}

TEST_F(ValidatorTest, JSONRoundTrip) {
  const Validator v = Full();
  auto text = v.MarshalJSON();
  ASSERT_FALSE(text.err) << text.err.Text();
  EXPECT_EQ(text.value, ReadTestdata("validator.json"));

  Validator back;
  ASSERT_FALSE(back.UnmarshalJSON(text.value));
  // The checks that follow cover what TestEquivalent ignores, such as the jail flag and the
  // unbonding height.
  EXPECT_TRUE(back.TestEquivalent(v));
  EXPECT_EQ(back.Jailed, v.Jailed);
  EXPECT_EQ(back.UnbondingHeight, 42);
  EXPECT_EQ(back.UnbondingCompletionTime, v.UnbondingCompletionTime);
  EXPECT_EQ(back.Commission.UpdateTime, v.Commission.UpdateTime);
  EXPECT_EQ(back.MinSelfDelegation.String(), "7");
  EXPECT_EQ(back.GetConsAddr().Bytes(), v.GetConsAddr().Bytes());

  // Through the codec, as a command prints it.
  auto via_codec = amino::json::MarshalJSON(ModuleCdc(), v);
  ASSERT_FALSE(via_codec.err);
  EXPECT_EQ(via_codec.value, text.value);
}

TEST_F(ValidatorTest, JSONRefusesWrongKeyPrefixAndBadStatus) {
  const Validator v = Full();
  const std::string good = v.MarshalJSON().value;
  // The same key is written under both prefixes, so the prefix is the only thing wrong with the
  // altered text. If the consensus form were not found, replace would throw std::out_of_range and
  // fail the test.
  const std::string cons = errors::Must(sdk::types::Bech32ifyPubKey("conspub", *key_));
  const std::string acc = errors::Must(sdk::types::Bech32ifyPubKey("accpub", *key_));
  std::string wrong = good;
  wrong.replace(wrong.find(cons), cons.size(), acc);

  Validator target = Full();
  // 5 differs from the 1000 in the JSON, so a decoder that stored fields before meeting the bad
  // key would be noticed.
  target.Tokens = NewInt(5);
  const errors::Error err = target.UnmarshalJSON(wrong);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("prefix"), std::string::npos) << err.Text();
  EXPECT_EQ(target.Tokens.String(), "5");  // the record is not set

  std::string status = good;
  // The 10 is the length of "status":2 with its quotes, where 2 is the written form of bonded; 9
  // is no known status.
  status.replace(status.find("\"status\":2"), 10, "\"status\":9");
  EXPECT_TRUE(target.UnmarshalJSON(status));
  EXPECT_TRUE(target.UnmarshalJSON("{\"unbonding_height\":42}"));  // 64-bit integers are quoted
  EXPECT_TRUE(target.UnmarshalJSON("[]"));
}

// JSON refuses a record without a consensus key, while the text and YAML forms print it as empty
// and the consensus address comes back empty.
TEST_F(ValidatorTest, MissingConsensusKey) {
  Validator v = Full();
  v.ConsPubKey = nullptr;
  EXPECT_TRUE(v.MarshalJSON().err);
  EXPECT_TRUE(amino::json::MarshalJSON(ModuleCdc(), v).err);
  EXPECT_NE(v.String().find("  Validator Consensus Pubkey: \n"), std::string::npos);
  EXPECT_NE(v.MarshalYAML().value.find("conspubkey: \"\"\n"), std::string::npos);
  EXPECT_TRUE(v.GetConsAddr().Empty());
  // The stored form carries no key and reads back without one.
  auto back = UnmarshalValidator(ModuleCdc(), errors::Must(MarshalValidator(ModuleCdc(), v)));
  ASSERT_FALSE(back.err) << back.err.Text();
  EXPECT_EQ(back.value.ConsPubKey, nullptr);
}

TEST_F(ValidatorTest, TextAndYAMLGolden) {
  const Validator v = Full();
  // String ends without a newline but the golden file has one, hence the addition.
  EXPECT_EQ(v.String() + "\n", ReadTestdata("validator.txt"));
  EXPECT_EQ(v.MarshalYAML().value, ReadTestdata("validator.yaml"));
  Validators two{{v, v}};
  // A list joins its records with a single newline and adds none at the end; an empty list prints
  // nothing.
  EXPECT_EQ(two.String(), v.String() + "\n" + v.String());
  EXPECT_EQ(Validators{}.String(), "");
  EXPECT_EQ(format::Sprintf("%v", v), v.String());
}

TEST_F(ValidatorTest, BinaryRoundTrip) {
  const Validator v = Full();
  auto bz = MarshalValidator(ModuleCdc(), v);
  ASSERT_FALSE(bz.err) << bz.err.Text();
  const auto bare = errors::Must(ModuleCdc().MarshalBinaryBare(v));
  // 0x0A is field number 1 shifted left by three bits plus wire type 2, length-delimited; the next
  // byte is the address length, 20.
  EXPECT_EQ(bare[0], 0x0A);  // field 1, the operator address, as its bytes
  EXPECT_EQ(bare[1], 20);
  auto back = UnmarshalValidator(ModuleCdc(), bz.value);
  ASSERT_FALSE(back.err) << back.err.Text();
  EXPECT_TRUE(back.value.TestEquivalent(v));
  EXPECT_EQ(back.value.UnbondingCompletionTime, v.UnbondingCompletionTime);
  EXPECT_EQ(MustUnmarshalValidator(ModuleCdc(), bz.value).UnbondingHeight, 42);

  const std::vector<uint8_t> junk = {0x05, 0xFF, 0xFF, 0xFF};
  // The plain decoder reports malformed bytes as an error; the Must form turns the same failure
  // into a panic.
  EXPECT_TRUE(UnmarshalValidator(ModuleCdc(), junk).err);
  EXPECT_THROW(MustUnmarshalValidator(ModuleCdc(), junk), errors::Panic);
}

}  // namespace
}  // namespace zyx::sdk::staking::types
