/*
 * Tests the delegation, unbonding and redelegation records and their response wrappers: maturity,
 * entry handling, equality, and the amino JSON, binary, YAML and text forms. The fixture registers
 * the codecs before each test, then helpers build the records from fixed addresses and one fixed
 * time. Expected literals and testdata files are compared exactly, so changing a fixture value
 * means changing them too. Equality of the two response types ignores balances, which is why
 * several tests check a balance separately after comparing records.
 */
#include "framework/chain-app/x/staking/types/delegation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/testdata_test.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::sdk::staking::types {
namespace {

using testing_support::ReadTestdata;

using sdk::types::MustNewDecFromStr;
using sdk::types::NewInt;
using sdk::types::NewInt64Coin;

// Counts overlapping hits too, because each search resumes one character after the last hit: "aa"
// is found twice in "aaa".
size_t Count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

class DelegationTest : public ::testing::Test {
 protected:
  // Runs before each test, so both registrations are repeated within one process and have to
  // tolerate that.
  void SetUp() override {
    crypto::encoding::amino::RegisterCodec();
    RegisterModuleCodec();
  }

  // Each address repeats one byte 20 times, and the three bytes differ, so a swapped delegator,
  // source or destination changes the output.
  const AccAddress del_ = AccAddress(std::vector<uint8_t>(20, 0x44));
  const ValAddress val_ = ValAddress(std::vector<uint8_t>(20, 0x33));
  const ValAddress dst_ = ValAddress(std::vector<uint8_t>(20, 0x55));
  // The last argument is nanoseconds: 250000000 is a quarter second, printed as "05:06:07.25Z". It
  // makes the encoders handle a fraction and drop its trailing zeros.
  const time::Time t0_ = time::FromCivil(2021, 3, 4, 5, 6, 7, 250000000);

  // Two entries: height 10 at t0_ with 100, and height 11 with 200. Durations count nanoseconds,
  // so the second entry completes one second later, at 05:06:08.25.
  UnbondingDelegation UBD() const {
    UnbondingDelegation ubd = NewUnbondingDelegation(del_, val_, 10, t0_, NewInt(100));
    ubd.AddEntry(11, t0_.Add(time::Duration(1000000000)), NewInt(200));
    return ubd;
  }

  // The embedded redelegation has one entry while the response's own list has two, so a test can
  // tell which list an operation or encoder used. The first response entry wraps the embedded
  // entry with balance 98; the second has height 12 and completes one nanosecond after t0_.
  RedelegationResponse RedResp() const {
    Redelegation red = NewRedelegation(del_, val_, dst_, 10, t0_, NewInt(100), MustNewDecFromStr("99.5"));
    return RedelegationResponse(
        red,
        {RedelegationEntryResponse{red.Entries[0], NewInt(98)},
         NewRedelegationEntryResponse(12, t0_.Add(time::Duration(1)), MustNewDecFromStr("1"), NewInt(1), NewInt(1))});
  }
};

TEST_F(DelegationTest, MaturityIsInclusive) {
  // An entry is mature at its completion time itself: t0_ passes, one nanosecond earlier does not.
  const auto ubd = NewUnbondingDelegationEntry(1, t0_, NewInt(5));
  EXPECT_TRUE(ubd.IsMature(t0_));
  EXPECT_FALSE(ubd.IsMature(t0_.Add(time::Duration(-1))));
  EXPECT_TRUE(ubd.IsMature(t0_.Add(time::Duration(1))));
  // The single amount passed to the constructor fills both the initial and the current balance.
  EXPECT_EQ(ubd.InitialBalance.String(), "5");
  EXPECT_EQ(ubd.Balance.String(), "5");
  const auto red = NewRedelegationEntry(1, t0_.Add(time::Duration(1)), NewInt(5), MustNewDecFromStr("5"));
  EXPECT_FALSE(red.IsMature(t0_));
  // The response entry answers for the entry it wraps, here exactly at the completion time.
  EXPECT_TRUE((RedelegationEntryResponse{red, NewInt(5)}.IsMature(t0_.Add(time::Duration(1)))));
}

TEST_F(DelegationTest, RemoveEntryKeepsOrder) {
  UnbondingDelegation ubd = UBD();
  // A third entry makes order visible: heights 10, 11, 12 become 11, 12 once index 0 is removed.
  ubd.AddEntry(12, t0_, NewInt(300));
  ubd.RemoveEntry(0);
  ASSERT_EQ(ubd.Entries.size(), 2u);
  EXPECT_EQ(ubd.Entries[0].CreationHeight, 11);
  EXPECT_EQ(ubd.Entries[1].CreationHeight, 12);
  // Index 2 equals the size, the first one out of range, and panics instead of being ignored.
  EXPECT_THROW(ubd.RemoveEntry(2), errors::Panic);

  // A response's entry operations act on the embedded record.
  RedelegationResponse resp = RedResp();
  resp.AddEntry(13, t0_, NewInt(1), MustNewDecFromStr("1"));
  // One embedded entry plus the new one makes two. Removing index 0 then drops height 10 and
  // leaves 13, while the response's own list keeps its two entries throughout.
  EXPECT_EQ(resp.Redelegation.Entries.size(), 2u);
  resp.RemoveEntry(0);
  EXPECT_EQ(resp.Redelegation.Entries.at(0).CreationHeight, 13);
  EXPECT_EQ(resp.Entries.size(), 2u);
}

TEST_F(DelegationTest, Equality) {
  const Delegation d = NewDelegation(del_, val_, MustNewDecFromStr("1.5"));
  // Decimals compare by value, so trailing zeros in the source text make no difference.
  EXPECT_TRUE(d.Equal(NewDelegation(del_, val_, MustNewDecFromStr("1.500"))));
  EXPECT_FALSE(d.Equal(NewDelegation(del_, dst_, MustNewDecFromStr("1.5"))));
  // Only the delegation part decides; balances 1 and 2 still compare equal.
  EXPECT_TRUE(DelegationResponse(d, NewInt64Coin("zyx", 1)).Equal(DelegationResponse(d, NewInt64Coin("zyx", 2))));

  UnbondingDelegation a = UBD(), b = UBD();
  EXPECT_TRUE(a.Equal(b));
  // An unbonding delegation, unlike the responses, does compare the balance of its entries.
  b.Entries[1].Balance = NewInt(201);
  EXPECT_FALSE(a.Equal(b));

  RedelegationResponse r1 = RedResp(), r2 = RedResp();
  // A changed balance in the response's entry list leaves the two equal, but a change inside the
  // embedded redelegation does not.
  r2.Entries[0].Balance = NewInt(1);
  EXPECT_TRUE(r1.Equal(r2));
  r2.Redelegation.Entries[0].SharesDst = MustNewDecFromStr("1");
  EXPECT_FALSE(r1.Equal(r2));
}

TEST_F(DelegationTest, CodecJSONAndBinaryOfRecords) {
  const UnbondingDelegation ubd = UBD();
  // The codec writes 64-bit heights as quoted strings, "10" here, whereas RedelegationResponse
  // writes them as bare numbers.
  auto json = amino::json::MarshalJSON(ModuleCdc(), ubd);
  ASSERT_FALSE(json.err) << json.err.Text();
  EXPECT_EQ(json.value,
            "{\"delegator_address\":\"zyx1g3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyjr9rnr\","
            "\"validator_address\":\"zyxvaloper1xvenxvenxvenxvenxvenxvenxvenxvenxj6uc9\","
            "\"entries\":[{\"creation_height\":\"10\",\"completion_time\":\"2021-03-04T05:06:07.25Z\","
            "\"initial_balance\":\"100\",\"balance\":\"100\"},{\"creation_height\":\"11\","
            "\"completion_time\":\"2021-03-04T05:06:08.25Z\",\"initial_balance\":\"200\",\"balance\":\"200\"}]}");
  UnbondingDelegation back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), json.value, &back));
  EXPECT_TRUE(back.Equal(ubd));

  auto bz = MarshalUBD(ModuleCdc(), ubd);
  ASSERT_FALSE(bz.err) << bz.err.Text();
  auto decoded = UnmarshalUBD(ModuleCdc(), bz.value);
  ASSERT_FALSE(decoded.err) << decoded.err.Text();
  EXPECT_TRUE(decoded.value.Equal(ubd));
  // Pins that the completion time survives the binary form with its quarter second.
  EXPECT_EQ(decoded.value.Entries[1].CompletionTime, ubd.Entries[1].CompletionTime);
  EXPECT_EQ(MustUnmarshalUBD(ModuleCdc(), bz.value).DelegatorAddress.Bytes(), del_.Bytes());
  // The same malformed bytes go through both decoders: the plain one returns an error, the Must
  // variant panics.
  const std::vector<uint8_t> junk = {0x03, 0x0A, 0x09, 0x01};
  EXPECT_TRUE(UnmarshalUBD(ModuleCdc(), junk).err);
  EXPECT_THROW(MustUnmarshalUBD(ModuleCdc(), junk), errors::Panic);

  // Shares are written with 18 decimal places, so "2" gains 18 zeros.
  auto d = amino::json::MarshalJSON(ModuleCdc(), NewDelegation(del_, val_, MustNewDecFromStr("2")));
  EXPECT_EQ(d.value,
            "{\"delegator_address\":\"zyx1g3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyjr9rnr\","
            "\"validator_address\":\"zyxvaloper1xvenxvenxvenxvenxvenxvenxvenxvenxj6uc9\","
            "\"shares\":\"2.000000000000000000\"}");
}

TEST_F(DelegationTest, DelegationResponseIsFlatInJSONAndNestedInYAML) {
  const DelegationResponse r = NewDelegationResp(del_, val_, MustNewDecFromStr("2.5"), NewInt64Coin("zyx", 7));
  const std::string json = r.MarshalJSON();
  EXPECT_EQ(json,
            "{\"delegator_address\":\"zyx1g3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyjr9rnr\","
            "\"validator_address\":\"zyxvaloper1xvenxvenxvenxvenxvenxvenxvenxvenxj6uc9\","
            "\"shares\":\"2.500000000000000000\",\"balance\":{\"denom\":\"zyx\",\"amount\":\"7\"}}");
  DelegationResponse back;
  ASSERT_FALSE(back.UnmarshalJSON(json));
  EXPECT_TRUE(back.Equal(r));
  // Checked apart from Equal, which would pass with any balance.
  EXPECT_EQ(back.Balance.String(), "7zyx");
  // The codec writes the same flat form.
  EXPECT_EQ(amino::json::MarshalJSON(ModuleCdc(), r).value, json);
  EXPECT_EQ(r.MarshalYAML(), ReadTestdata("delegation_response.yaml"));

  // Bad input is an error and leaves the record as it was.
  DelegationResponse target = r;
  // Four kinds of bad input: a validator address where a delegator address belongs, a number
  // instead of a decimal string, a list instead of a coin, and truncated JSON.
  EXPECT_TRUE(target.UnmarshalJSON("{\"delegator_address\":\"zyxvaloper1xvenxvenxvenxvenxvenxvenxvenxvenxj6uc9\"}"));
  EXPECT_TRUE(target.UnmarshalJSON("{\"shares\":12}"));
  EXPECT_TRUE(target.UnmarshalJSON("{\"balance\":[1]}"));
  EXPECT_TRUE(target.UnmarshalJSON("{"));
  EXPECT_TRUE(target.Equal(r));
  // Equal does not cover the balance, so this shows that the failed "balance" input did not touch
  // it.
  EXPECT_EQ(target.Balance.String(), "7zyx");
}

TEST_F(DelegationTest, RedelegationResponseJSONHasOneEntriesKey) {
  const RedelegationResponse r = RedResp();
  auto json = r.MarshalJSON();
  ASSERT_FALSE(json.err);
  // Both the embedded redelegation and the response have an entry list, but only the response's is
  // written.
  EXPECT_EQ(Count(json.value, "\"entries\""), 1u);
  EXPECT_EQ(json.value, ReadTestdata("redelegation_response.json"));
  RedelegationResponse back;
  ASSERT_FALSE(back.UnmarshalJSON(json.value));
  // Decoding fills the response's list and leaves the embedded one empty, so a round trip does not
  // restore the embedded entries.
  EXPECT_TRUE(back.Redelegation.Entries.empty());
  ASSERT_EQ(back.Entries.size(), 2u);
  EXPECT_EQ(back.Entries[0].RedelegationEntry.CreationHeight, 10);
  EXPECT_EQ(back.Entries[0].RedelegationEntry.CompletionTime, t0_);
  EXPECT_EQ(back.Entries[0].RedelegationEntry.SharesDst.String(), "99.500000000000000000");
  EXPECT_EQ(back.Entries[0].Balance.String(), "98");
  // The one-nanosecond offset must come back, so times keep full precision in JSON.
  EXPECT_EQ(back.Entries[1].RedelegationEntry.CompletionTime, t0_.Add(time::Duration(1)));
  EXPECT_EQ(back.Redelegation.ValidatorDstAddress.Bytes(), dst_.Bytes());
  // Heights are bare numbers here; a quoted one is refused.
  EXPECT_TRUE(back.UnmarshalJSON("{\"entries\":[{\"creation_height\":\"10\"}]}"));
  // An object in place of the list, and a time that does not parse, are refused as well.
  EXPECT_TRUE(back.UnmarshalJSON("{\"entries\":{}}"));
  EXPECT_TRUE(back.UnmarshalJSON("{\"entries\":[{\"completion_time\":\"yesterday\"}]}"));
}

TEST_F(DelegationTest, TextForms) {
  // Compared as it is, while the two redelegation texts below need a newline added to match their
  // files.
  EXPECT_EQ(UBD().String(), ReadTestdata("unbonding_delegation.txt"));
  const Redelegation red = RedResp().Redelegation;
  EXPECT_EQ(red.String() + "\n", ReadTestdata("redelegation.txt"));
  EXPECT_EQ(RedResp().String() + "\n", ReadTestdata("redelegation_response.txt"));
  const DelegationResponse dr = NewDelegationResp(del_, val_, MustNewDecFromStr("2.5"), NewInt64Coin("zyx", 7));
  EXPECT_EQ(dr.String(),
            "Delegation:\n  Delegator: zyx1g3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyjr9rnr\n"
            "  Validator: zyxvaloper1xvenxvenxvenxvenxvenxvenxvenxvenxj6uc9\n"
            "  Shares:    2.500000000000000000\n  Balance:   7zyx");
  // List items are joined by one newline with none at the end, and an empty list gives an empty
  // string.
  EXPECT_EQ((DelegationResponses{{dr, dr}}.String()), dr.String() + "\n" + dr.String());
  EXPECT_EQ(Delegations{}.String(), "");
  EXPECT_EQ(UnbondingDelegations{}.String(), "");
}

TEST_F(DelegationTest, YAMLForms) {
  EXPECT_EQ(UBD().MarshalYAML(), ReadTestdata("unbonding_delegation.yaml"));
  EXPECT_EQ(RedResp().MarshalYAML(), ReadTestdata("redelegation_response.yaml"));
  UnbondingDelegation empty;
  empty.DelegatorAddress = del_;
  empty.ValidatorAddress = val_;
  // An empty entry list is written as "[]", not left out.
  EXPECT_NE(empty.MarshalYAML().find("entries: []\n"), std::string::npos);
}

}  // namespace
}  // namespace zyx::sdk::staking::types
