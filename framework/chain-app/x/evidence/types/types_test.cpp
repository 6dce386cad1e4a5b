/*
 * Exercises the evidence records through their public calls: validation order and exact messages,
 * hashing, signing text, parameters and genesis. Each test starts from Valid(), a default genesis
 * state or an empty record and changes one thing at a time, so a failure points at a single rule.
 * Encoding goes through ModuleCdc, which the fixture registers before each test.
 */
#include <gtest/gtest.h>

#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/startup.h"
#include "framework/chain-app/x/evidence/types/evidence.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/sha256/sha256.h"

namespace zyx::sdk::evidence::types {
namespace {

namespace sdkerrors = ::zyx::sdk::types::errors;

class EvidenceTypesTest : public ::testing::Test {
 protected:
  // Runs before every test, so these registrations are repeated within one process and have to
  // tolerate that.
  void SetUp() override {
    sdk::types::RegisterAmounts();
    sdkerrors::RegisterErrors();
    RegisterModule();
  }
  // Returns a new object on each call, so a test can spoil its copy without affecting another.
  // Height 1 and power 1 are the smallest values ValidateBasic accepts.
  static std::shared_ptr<Equivocation> Valid() {
    auto e = std::make_shared<Equivocation>();
    e->Height = 1;
    e->Power = 1;
    e->Time = time::FromUnix(1600000000);
    e->ConsensusAddress = sdk::types::ConsAddress(std::vector<uint8_t>(20, 9));
    return e;
  }
};

TEST_F(EvidenceTypesTest, EquivocationChecksInOrder) {
  EXPECT_FALSE(Valid()->ValidateBasic());
  auto epoch = Valid();
  // The Unix epoch is 1970, not the year 1 zero value, so it is a legitimate evidence time.
  epoch->Time = time::FromUnix(0);
  EXPECT_FALSE(epoch->ValidateBasic());
  EXPECT_EQ(Valid()->GetTotalPower(), 0);

  // Every field starts out invalid and is repaired in turn; each repair exposes the next check,
  // which pins the order as well as the texts.
  Equivocation all_wrong;  // zero time, height, power and address
  EXPECT_EQ(all_wrong.ValidateBasic().Text(), "invalid equivocation time: 0001-01-01 00:00:00 +0000 UTC");
  all_wrong.Time = time::FromUnix(5);
  EXPECT_EQ(all_wrong.ValidateBasic().Text(), "invalid equivocation height: 0");
  all_wrong.Height = 3;
  all_wrong.Power = -1;
  EXPECT_EQ(all_wrong.ValidateBasic().Text(), "invalid equivocation validator power: -1");
  all_wrong.Power = 2;
  // The address is still empty, so the message ends right after the colon and space.
  EXPECT_EQ(all_wrong.ValidateBasic().Text(), "invalid equivocation validator consensus address: ");
}

TEST_F(EvidenceTypesTest, HashIsOfTheRecordAlone) {
  auto e = Valid();
  // The expected digest is rebuilt here step by step, so the test fails if Hash starts covering
  // different bytes.
  const auto bare = ModuleCdc().MustMarshalBinaryBare(*e);
  const auto digest = crypto::sha256::Sum(bare);
  EXPECT_EQ(e->Hash().Bytes(), std::vector<uint8_t>(digest.begin(), digest.end()));
  EXPECT_EQ(e->Hash().Bytes().size(), 32u);

  MsgSubmitEvidence msg;
  msg.Evidence = e;
  msg.Submitter = sdk::types::AccAddress(std::vector<uint8_t>(20, 1));
  MsgSubmitEvidence msg_back;
  // Decoding has to recover the concrete kind behind the interface pointer from the name in the
  // JSON; an equal hash afterwards shows that no field was lost in the message or the genesis
  // state.
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), amino::json::MustMarshalJSON(ModuleCdc(), msg), &msg_back));
  GenesisState gen = DefaultGenesisState();
  gen.Evidence.push_back(e);
  GenesisState gen_back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(ModuleCdc(), amino::json::MustMarshalJSON(ModuleCdc(), gen), &gen_back));
  ASSERT_TRUE(msg_back.Evidence);
  ASSERT_EQ(gen_back.Evidence.size(), 1u);
  EXPECT_EQ(msg_back.Evidence->Hash().Bytes(), e->Hash().Bytes());
  EXPECT_EQ(gen_back.Evidence[0]->Hash().Bytes(), e->Hash().Bytes());
  // Another record, another hash.
  auto other = Valid();
  // Only the height differs from Valid(), which is enough to change the digest.
  other->Height = 2;
  EXPECT_NE(other->Hash().Bytes(), e->Hash().Bytes());
}

TEST_F(EvidenceTypesTest, MessageChecksAndSignBytes) {
  MsgSubmitEvidence msg;
  auto err = msg.ValidateBasic();
  EXPECT_TRUE(err.Is(ErrInvalidEvidence()));
  // A substring search, because wrapping combines this text with that of ErrInvalidEvidence.
  EXPECT_NE(err.Text().find("missing evidence"), std::string::npos);
  auto bad = Valid();
  bad->Power = 0;
  msg.Evidence = bad;
  // Exact equality shows the evidence's own error comes back without a wrapper. The submitter is
  // still empty here, so it also shows that evidence is checked first.
  EXPECT_EQ(msg.ValidateBasic().Text(), "invalid equivocation validator power: 0");
  msg.Evidence = Valid();
  err = msg.ValidateBasic();
  EXPECT_TRUE(err.Is(sdkerrors::ErrInvalidAddress()));
  msg.Submitter = sdk::types::AccAddress(std::vector<uint8_t>(20, 1));
  EXPECT_FALSE(msg.ValidateBasic());
  EXPECT_EQ(msg.GetSigners(), std::vector<sdk::types::AccAddress>{msg.Submitter});
  EXPECT_EQ(msg.Route(), "evidence");
  EXPECT_EQ(msg.Type(), "submit_evidence");
  const auto sign = msg.GetSignBytes();
  const std::string text(sign.begin(), sign.end());
  // Keys appear in alphabetical order at each level and 64-bit integers are quoted. Unix second
  // 1600000000 from Valid() becomes 2020-09-13T12:26:40Z.
  EXPECT_EQ(text, R"({"type":"halden-sdk/MsgSubmitEvidence","value":{"evidence":{"type":"halden-sdk/Equivocation",)"
                  R"("value":{"consensus_address":")" +
                      Valid()->ConsensusAddress.String() +
                      R"(","height":"1","power":"1","time":"2020-09-13T12:26:40Z"}},"submitter":")" +
                      msg.Submitter.String() + R"("}})");
}

TEST_F(EvidenceTypesTest, ParamsAndGenesis) {
  EXPECT_FALSE(DefaultGenesisState().Validate());
  // Plain amino JSON keeps declaration order, so params precedes evidence, unlike in the sorted
  // signing text. The age is in nanoseconds: 120 seconds is 120000000000.
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(), DefaultGenesisState()),
            R"({"params":{"max_evidence_age":"120000000000"},"evidence":[]})");
  GenesisState gen = DefaultGenesisState();
  // Exactly one minute is the lowest age accepted.
  gen.Params.MaxEvidenceAge = time::Duration(60LL * 1000000000LL);
  EXPECT_FALSE(gen.Validate());
  gen.Params.MaxEvidenceAge = time::Duration(30LL * 1000000000LL);
  EXPECT_EQ(gen.Validate().Text(), "max evidence age must be at least 1 minute, is 30s");
  auto bad = Valid();
  bad->Height = 0;
  gen.Evidence.push_back(bad);
  // The age is still the refused 30 seconds, yet the evidence error is reported, because evidence
  // is checked before the parameters.
  EXPECT_EQ(gen.Validate().Text(), "invalid equivocation height: 0");

  EXPECT_EQ(ValidateMaxEvidenceAge(time::Duration(0)).Text(), "max evidence age must be positive: 0s");
  // The value is positive, so only its type can be the cause of the refusal.
  EXPECT_EQ(ValidateMaxEvidenceAge(int64_t{5}).Text(), "invalid parameter type: int64");
  EXPECT_FALSE(ValidateMaxEvidenceAge(DefaultParams().MaxEvidenceAge));
  EXPECT_EQ(DefaultParams().String(), "max_evidence_age: 2m0s\n");
  EXPECT_EQ(DoubleSignJailEndTime().FormatRFC3339(), "9999-12-31T23:59:59Z");
  EXPECT_EQ(ErrEvidenceExists().Text(), "evidence already exists");
}

}  // namespace
}  // namespace zyx::sdk::evidence::types
