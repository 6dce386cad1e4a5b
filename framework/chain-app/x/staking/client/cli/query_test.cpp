/*
 * Runs the staking query commands end to end against a fake node and checks both ends: the path,
 * bytes and height the node receives, and the text that reaches standard output. A test registers
 * an answer with AnswerQuery, calls Run, which builds a new command tree and executes it, and then
 * reads the recorded queries back from the node. Settings travel through the registry behind
 * zcli::Config(), which outlives a single test, so the fixture resets it on both sides. Failure
 * tests check that no output was printed or that no query was sent.
 */
#include "framework/chain-app/x/staking/client/cli/query.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/staking/types/delegation.h"
#include "framework/chain-app/x/staking/types/historical_info.h"
#include "framework/chain-app/x/staking/types/keys.h"
#include "framework/chain-app/x/staking/types/params.h"
#include "framework/chain-app/x/staking/types/pool.h"
#include "framework/chain-app/x/staking/types/validator.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/kv/kv.h"

namespace zyx::sdk::staking::client::cli {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace stypes = ::zyx::sdk::staking::types;
using Bytes = std::vector<uint8_t>;
using ::zyx::sdk::types::AccAddress;
using ::zyx::sdk::types::AccAddressFromBech32;
using ::zyx::sdk::types::ValAddress;
using ::zyx::sdk::types::ValAddressFromBech32;
using Validator = stypes::Validator;

// The fill bytes differ so that swapped arguments or fields show up in the comparisons. The first
// byte of a validator address also seeds its key in MakeValidator.
const AccAddress kDelegator(Bytes(20, 0x11));
const ValAddress kValidator(Bytes(20, 0x22));
const ValAddress kOtherValidator(Bytes(20, 0x33));

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Encodes with the same codec that Run hands to the commands, so the command under test can decode
// the answer.
template <class T>
Bytes JSONOf(const T& v) {
  return ToBytes(amino::json::MustMarshalJSON(*appnode::TestCodec(), v));
}

// The outcome of one command: the error Execute returned and the text captured from the process's
// standard output. Text written to the command's own output and error streams is not in here.
struct RunResult {
  errors::Error err;
  std::string out;
};

class StakingQueryTest : public ::testing::Test {
 protected:
  // The registry is cleared before the node starts, so values set or flags bound by an earlier
  // test cannot steer this one. Each test gets a node of its own, with no answers or records
  // carried over.
  void SetUp() override {
    zcli::Config().Reset();
    appnode::RegisterForTests();
    app_ = appnode::AppNode::Start();
  }
  void TearDown() override { zcli::Config().Reset(); }

  // Runs "query staking <args...>" against the fake node, trusted, JSON out.
  RunResult Run(std::vector<std::string> args) {
    // As the client's root does: every flag of the command run is bound.
    auto root = zcli::NewCommand({.use = "query", .persistent_pre_run = [](zcli::Command& cmd, const zcli::Args&) {
                                    // Code that reads its options from the registry sees a flag
                                    // from the test's arguments, such as --height 7, only through
                                    // this binding.
                                    return zcli::Config().BindFlags(cmd.AllFlags());
                                  }});
    // The group is built anew for each run, so flag values parsed in one run do not stay behind
    // for the next run in the same test.
    root->AddCommand(GetQueryCmd("staking", appnode::TestCodec()));
    // These settings must be in place before Execute. JSON output is chosen so that tests can
    // compare the text with what MustMarshalJSON gives for the same value.
    zcli::Config().Set("node", app_->Remote());
    zcli::Config().Set("trust-node", true);
    zcli::Config().Set("output", "json");
    // Callers start at the child's name: {"pool"} becomes {"staking", "pool"}. The root stands for
    // "query" itself, so that word is not among the arguments.
    args.insert(args.begin(), "staking");
    root->SetArgs(args);
    std::ostringstream sink;
    // Usage and error text goes to the sink, which keeps it out of the captured standard output.
    // That is why failure tests can expect out to be exactly empty.
    root->SetOut(&sink);
    root->SetErr(&sink);
    ::testing::internal::CaptureStdout();
    // The command has to finish before the capture is read, so the error is stored first. Each
    // capture must also be closed before the next Run, as the test library allows one standard
    // output capture at a time.
    auto err = root->Execute();
    return {err, ::testing::internal::GetCapturedStdout()};
  }

  // Builds the smallest useful validator for an operator address. The key is derived from the
  // address and not drawn at random, so repeated calls give the same record.
  Validator MakeValidator(const ValAddress& op) {
    std::array<uint8_t, 32> seed{};
    // Takes the first address byte as the seed's first byte: 0x22 for kValidator and 0x33 for
    // kOtherValidator, hence two different keys. An empty address falls back to 1, which avoids
    // indexing into nothing.
    seed[0] = op.Bytes().empty() ? 1 : op.Bytes()[0];
    auto key = ::zyx::crypto::ed25519::PrivKeyEd25519(::zyx::crypto::ed25519::NewKeyFromSeed(seed)).PubKey();
    return stypes::NewValidator(op, key, stypes::NewDescription("node", "", "", "", ""));
  }

  std::unique_ptr<appnode::AppNode> app_;
};

// One row of the table below. The data field is the expected request text, empty for queries
// without a request record, and answer is a function so that the bytes are made only when the row
// runs.
struct CustomCase {
  std::string name;
  std::vector<std::string> args;
  std::string path;
  std::string data;
  std::function<Bytes()> answer;
};

// Every custom query sends exactly this record to exactly this path, and
// prints the decoded answer.
TEST_F(StakingQueryTest, CustomQueriesSendTheirRequestRecords) {
  const std::string del = kDelegator.String();
  const std::string val = kValidator.String();
  const std::string other = kOtherValidator.String();
  // An empty JSON array decodes for each of the list queries, whatever their element type, so one
  // answer serves them all.
  auto list = [] { return ToBytes("[]"); };
  const auto delegation = stypes::NewDelegationResp(
      kDelegator, kValidator, sdk::types::MustNewDecFromStr("5"), sdk::types::NewCoin("zyx", sdk::types::NewInt(5)));
  // The three redelegation commands share one path and differ only in which fields are filled: all
  // three, the delegator alone, or the source validator alone. Unused filters are still sent, as
  // empty strings. The height is a 64-bit integer, which the codec's JSON writes as a string, so 5
  // becomes "5". The unbonding-delegation command is absent because its answer is binary; it has
  // its own test.
  const std::vector<CustomCase> cases = {
      {"delegation",
       {"delegation", del, val},
       "custom/staking/delegation",
       R"({"DelegatorAddr":")" + del + R"(","ValidatorAddr":")" + val + R"("})",
       [&] { return ToBytes(delegation.MarshalJSON()); }},
      {"delegations",
       {"delegations", del},
       "custom/staking/delegatorDelegations",
       R"({"DelegatorAddr":")" + del + R"("})",
       list},
      {"unbonding-delegations",
       {"unbonding-delegations", del},
       "custom/staking/delegatorUnbondingDelegations",
       R"({"DelegatorAddr":")" + del + R"("})",
       list},
      {"redelegation",
       {"redelegation", del, val, other},
       "custom/staking/redelegations",
       R"({"DelegatorAddr":")" + del + R"(","SrcValidatorAddr":")" + val + R"(","DstValidatorAddr":")" + other +
           R"("})",
       list},
      {"redelegations",
       {"redelegations", del},
       "custom/staking/redelegations",
       R"({"DelegatorAddr":")" + del + R"(","SrcValidatorAddr":"","DstValidatorAddr":""})",
       list},
      {"delegations-to",
       {"delegations-to", val},
       "custom/staking/validatorDelegations",
       R"({"ValidatorAddr":")" + val + R"("})",
       list},
      {"unbonding-delegations-from",
       {"unbonding-delegations-from", val},
       "custom/staking/validatorUnbondingDelegations",
       R"({"ValidatorAddr":")" + val + R"("})",
       list},
      {"redelegations-from",
       {"redelegations-from", val},
       "custom/staking/redelegations",
       R"({"DelegatorAddr":"","SrcValidatorAddr":")" + val + R"(","DstValidatorAddr":""})",
       list},
      {"historical-info",
       {"historical-info", "0"},
       "custom/staking/historicalInfo",
       R"({"Height":"0"})",
       [] { return JSONOf(stypes::HistoricalInfo{}); }},
      {"historical-info 5",
       {"historical-info", "5"},
       "custom/staking/historicalInfo",
       R"({"Height":"5"})",
       [] { return JSONOf(stypes::HistoricalInfo{}); }},
      {"params", {"params"}, "custom/staking/parameters", "", [] { return JSONOf(stypes::DefaultParams()); }},
      {"pool", {"pool"}, "custom/staking/pool", "", [] { return JSONOf(stypes::Pool{}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows use the same path, so the old records must go first. Without this the second
    // redelegations row would find two queries where exactly one is expected.
    app_->ClearRecords();
    const Bytes answer = c.answer();
    // The handler holds its own copy of the answer because the node keeps the handler beyond this
    // statement.
    app_->AnswerQuery(c.path, [answer](const appnode::Query&) { return appnode::QueryAnswer::Value(answer); });
    auto r = Run(c.args);
    ASSERT_FALSE(r.err) << r.err.Text();
    auto sent = app_->Queries(c.path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Text(sent[0].data), c.data);
    // No --height is passed in these rows, and the request then carries 0.
    EXPECT_EQ(sent[0].height, 0);
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
  }
}

TEST_F(StakingQueryTest, DelegationPrintsTheDecodedResponse) {
  const auto resp = stypes::NewDelegationResp(
      kDelegator, kValidator, sdk::types::MustNewDecFromStr("5"), sdk::types::NewCoin("zyx", sdk::types::NewInt(5)));
  app_->AnswerQuery("custom/staking/delegation",
                    [&](const appnode::Query&) { return appnode::QueryAnswer::Value(ToBytes(resp.MarshalJSON())); });
  auto r = Run({"delegation", kDelegator.String(), kValidator.String()});
  ASSERT_FALSE(r.err) << r.err.Text();
  // The expected text is encoded from the original value, while the command prints what it
  // decoded, so a field lost in decoding makes the two differ. The newline is added by the
  // printing.
  EXPECT_EQ(r.out, amino::json::MustMarshalJSON(*appnode::TestCodec(), resp) + "\n");
}

// The unbonding-delegation answer is binary; the request has the same record
// as delegation.
TEST_F(StakingQueryTest, UnbondingDelegationReadsBinaryAnswer) {
  const std::string del = kDelegator.String();
  const std::string val = kValidator.String();
  stypes::UnbondingDelegation ubd;
  ubd.DelegatorAddress = kDelegator;
  ubd.ValidatorAddress = kValidator;
  // The length-prefixed form is the one this command decodes; the result is still printed as JSON,
  // as the last comparison of this part shows.
  const Bytes bin = appnode::TestCodec()->MustMarshalBinaryLengthPrefixed(ubd);
  app_->AnswerQuery(
      "custom/staking/unbondingDelegation", [&](const appnode::Query&) { return appnode::QueryAnswer::Value(bin); });
  auto r = Run({"unbonding-delegation", del, val});
  ASSERT_FALSE(r.err) << r.err.Text();
  auto sent = app_->Queries("custom/staking/unbondingDelegation");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Text(sent[0].data), R"({"DelegatorAddr":")" + del + R"(","ValidatorAddr":")" + val + R"("})");
  EXPECT_EQ(r.out, amino::json::MustMarshalJSON(*appnode::TestCodec(), ubd) + "\n");

  // A JSON answer there is not binary: the decoding error ends the command.
  app_->AnswerQuery("custom/staking/unbondingDelegation",
                    [](const appnode::Query&) { return appnode::QueryAnswer::Value(ToBytes("{}")); });
  // The new handler has replaced the earlier one for this path. Read as binary, the first
  // character of "{}" is 0x7b, a length prefix announcing 123 bytes, but only one byte follows, so
  // decoding fails.
  r = Run({"unbonding-delegation", del, val});
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.out, "");
}

// Which argument's error is reported when several are wrong.
TEST_F(StakingQueryTest, ArgumentParseOrder) {
  const std::string del = kDelegator.String();
  const std::string val = kValidator.String();
  const std::string bad_val = "zyxvaloper1bad";  // a bad checksum
  const std::string bad_del = "zyx1bad";
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the error of the argument parsed first
  };
  // Takes the expected text from the parsers themselves, so the test fixes which argument is
  // reported and does not depend on the wording.
  auto err_of = [](const std::string& text, bool validator) {
    return validator ? ValAddressFromBech32(text).err.Text() : AccAddressFromBech32(text).err.Text();
  };
  // A validator address in a delegator's place, or the reverse, fails on its prefix. The two
  // commands that take a delegator and a validator differ: delegation reports its first argument,
  // unbonding-delegation its second. In the fourth row the delegator and the destination are both
  // bad, and the delegator's error wins.
  const std::vector<Case> cases = {
      // Both wrong: the delegator's error.
      {{"delegation", val, del}, err_of(val, false)},
      // Both wrong: the validator's (second argument) error.
      {{"unbonding-delegation", val, del}, err_of(del, true)},
      {{"redelegation", del, val, bad_val}, err_of(bad_val, true)},
      {{"redelegation", bad_del, val, bad_val}, err_of(bad_del, false)},
      {{"delegations", val}, err_of(val, false)},
      {{"delegations-to", del}, err_of(del, true)},
      {{"validator", del}, err_of(del, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = Run(c.args);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.Text(), c.want);
    // Called without a path, Queries covers the whole node: a bad argument must stop the command
    // before any request goes out.
    EXPECT_TRUE(app_->Queries().empty());
  }
  // The prefix error names the expected prefix.
  EXPECT_NE(err_of(del, true).find("expected zyxvaloper"), std::string::npos);
}

TEST_F(StakingQueryTest, HistoricalInfoRefusesBadHeightsBeforeSending) {
  // The text "-1" is a valid integer, so there is no parse error to append and the message ends in
  // <nil>. The others fail in parsing: only base 10 is accepted, so "0x10" is a syntax error, and
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-1", "height argument provided must be a non-negative-integer: <nil>"},
      {"1.5",
       "height argument provided must be a non-negative-integer: strconv.ParseInt: parsing \"1.5\": invalid "
       "syntax"},
      {"abc",
       "height argument provided must be a non-negative-integer: strconv.ParseInt: parsing \"abc\": invalid "
       "syntax"},
      {"0x10",
       "height argument provided must be a non-negative-integer: strconv.ParseInt: parsing \"0x10\": "
       "invalid syntax"},
      {"9223372036854775808",
       "height argument provided must be a non-negative-integer: strconv.ParseInt: parsing "
       "\"9223372036854775808\": value out of range"},
  };
  for (const auto& [arg, want] : cases) {
    SCOPED_TRACE(arg);
    // The "--" ends flag parsing; without it "-1" would be taken for a flag and never reach the
    // height check.
    auto r = Run({"historical-info", "--", arg});
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.Text(), want);
  }
  EXPECT_TRUE(app_->Queries().empty());
}

// Three commands get one argument too many and delegation gets one too few. Only the presence of
// an error is checked, not its text.
TEST_F(StakingQueryTest, ArgumentCounts) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"params", "x"}, {"pool", "x"}, {"validators", "x"}, {"delegation", kDelegator.String()}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_TRUE(Run(args).err);
  }
  EXPECT_TRUE(app_->Queries().empty());
}

TEST_F(StakingQueryTest, ValidatorReadsTheStoreKey) {
  const Validator v = MakeValidator(kValidator);
  auto bin = stypes::MarshalValidator(*appnode::TestCodec(), v);
  ASSERT_FALSE(bin.err);
  // The store key is the prefix byte followed by the raw address, here 0x21 and then twenty bytes
  // of 0x22, 21 bytes in all.
  Bytes want_key = {0x21};
  want_key.insert(want_key.end(), kValidator.Bytes().begin(), kValidator.Bytes().end());
  // Any other key gets an empty value, which is how the node's answer looks for a record that does
  // not exist. The second run below relies on this.
  app_->AnswerQuery("/store/staking/key", [&](const appnode::Query& q) {
    return appnode::QueryAnswer::Value(q.data == want_key ? bin.value : Bytes{});
  });

  auto r = Run({"validator", kValidator.String(), "--height", "7"});
  ASSERT_FALSE(r.err) << r.err.Text();
  auto sent = app_->Queries("/store/staking/key");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, want_key);
  EXPECT_EQ(sent[0].height, 7);
  EXPECT_EQ(r.out, amino::json::MustMarshalJSON(*appnode::TestCodec(), v) + "\n");

  // The query itself succeeds here; it is the empty value that the command turns into an error.
  r = Run({"validator", kOtherValidator.String()});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "no validator found with address " + kOtherValidator.String());
  // A result of 0 from rfind with start 0 means "starts with": the address in the message has the
  // operator prefix, not the account one.
  EXPECT_EQ(kOtherValidator.String().rfind("zyxvaloper1", 0), 0u);
  EXPECT_EQ(r.out, "");
}

// The value is not empty, so the command gets past the not-found case and fails in decoding
// instead.
TEST_F(StakingQueryTest, ValidatorWithUndecodableRecordFails) {
  app_->AnswerQuery(
      "/store/staking/key", [](const appnode::Query&) { return appnode::QueryAnswer::Value({0x05, 0xff, 0xff}); });
  auto r = Run({"validator", kValidator.String()});
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.out, "");
}

TEST_F(StakingQueryTest, ValidatorsReadThePrefix) {
  const auto& cdc = *appnode::TestCodec();
  std::vector<kv::Pair> pairs;
  // The handler refers to pairs and encodes its contents at each query, so the test changes the
  // node's answer later just by editing the vector.
  app_->AnswerQuery("/store/staking/subspace", [&](const appnode::Query&) {
    return appnode::QueryAnswer::Value(cdc.MustMarshalBinaryLengthPrefixed(pairs));
  });

  auto r = Run({"validators"});
  ASSERT_FALSE(r.err) << r.err.Text();
  // With no records the result is printed as null, not as an empty array. Scripts that read the
  // output see this difference.
  EXPECT_EQ(r.out, "null\n");
  auto sent = app_->Queries("/store/staking/subspace");
  ASSERT_EQ(sent.size(), 1u);
  // The request is the bare prefix byte, without an address, which selects all validator records.
  EXPECT_EQ(sent[0].data, Bytes{0x21});

  // In the node's order, not sorted.
  const Validator b = MakeValidator(kOtherValidator);
  const Validator a = MakeValidator(kValidator);
  // The 0x33 validator comes before the 0x22 one, the reverse of key order, so a command that
  // sorted its results would fail the comparison.
  for (const auto* v : {&b, &a}) {
    kv::Pair p;
    p.Key = stypes::GetValidatorKey(v->OperatorAddress);
    p.Value = stypes::MarshalValidator(cdc, *v).value;
    pairs.push_back(p);
  }
  r = Run({"validators", "--height", "3"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, amino::json::MustMarshalJSON(cdc, std::vector<Validator>{b, a}) + "\n");
  // Records pile up over the runs of a test, so the newest query is the last one.
  EXPECT_EQ(app_->Queries("/store/staking/subspace").back().height, 3);

  // One bad record: the error, nothing printed.
  pairs.back().Value = Bytes{0x01};
  // Only the last record is damaged and the first still decodes, yet the output must be empty: the
  // whole list has to be decoded before anything is printed.
  r = Run({"validators"});
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.out, "");
}

// Covers two failures after a request was sent: the node answers with an error, whose log text
// must survive in the command's error, and the node answers with a value that is not JSON.
TEST_F(StakingQueryTest, NodeRefusalAndBadJSONEndTheCommand) {
  app_->AnswerQuery("custom/staking/pool",
                    [](const appnode::Query&) { return appnode::QueryAnswer::Error(1, "staking", "internal boom"); });
  auto r = Run({"pool"});
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.Text().find("internal boom"), std::string::npos);
  EXPECT_EQ(r.out, "");

  app_->AnswerQuery("custom/staking/delegatorDelegations",
                    [](const appnode::Query&) { return appnode::QueryAnswer::Value(ToBytes("{not json")); });
  r = Run({"delegations", kDelegator.String()});
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.out, "");
}

TEST_F(StakingQueryTest, GroupListsItsChildrenInOrder) {
  auto group = GetQueryCmd("staking", appnode::TestCodec());
  std::vector<std::string> names;
  for (const auto& c : group->Commands()) {
    // The command library may add a help command of its own, which is not one of the group's
    // children.
    if (c->Name() != "help") names.push_back(c->Name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "delegation", "delegations", "unbonding-delegation", "unbonding-delegations", "redelegation",
                       "redelegations", "validator", "validators", "delegations-to", "unbonding-delegations-from",
                       "redelegations-from", "historical-info", "params", "pool"}));
  // Index 12 is params and index 0 is delegation, by the order checked just above, so inserting a
  // child moves these positions.
  EXPECT_EQ(group->Commands()[12]->long_help,
            "Query values set as staking parameters.\n\nExample:\n$ zyxcli query staking params");
  EXPECT_EQ(group->Commands()[0]->long_help,
            "Query delegations for an individual delegator on an individual validator.\n\nExample:\n$ zyxcli query "
            "staking delegation halden1gghjut3ccd8ay0zduzj64hwre2fxs9ld75ru9p "
            "haldenvaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj");
}

}  // namespace
}  // namespace zyx::sdk::staking::client::cli
