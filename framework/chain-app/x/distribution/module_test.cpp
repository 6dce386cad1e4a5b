/*
 * Drives the distribution module through its genesis, command-line, transaction and REST entry
 * points, for the chain copy and, where the two differ, the framework copy. Most tests run against
 * a test node that answers queries with canned JSON and records the queries and broadcasts it
 * receives, so a test can compare both what came out and what was sent. Commands take their
 * settings from one process-wide configuration, which the fixture resets around each test. The
 * REST fixture puts a live HTTP server in front of the same node.
 */
#include "framework/chain-app/x/distribution/module.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/run_command.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/distribution/client/cli/cli.h"
#include "framework/chain-app/x/distribution/client/common/common.h"
#include "framework/chain-app/x/distribution/types/genesis.h"
#include "framework/chain-app/x/distribution/types/msgs.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::distribution {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;
using sdk::types::AccAddress;
using sdk::types::ValAddress;
using types::Copy;
using CodecPtr = std::shared_ptr<const amino::Codec>;
using CLIContext = ::zyx::sdk::client::context::CLIContext;

// An application codec filled by one copy's registrations.
CodecPtr MakeCodec(Copy copy) {
  // Seal comes last, because a sealed codec takes no further registrations. The governance types
  // go in as well, since the proposal tests encode a community pool spend as the content of a
  // governance message. The copy tag passed to the distribution registration is the one input that
  // makes the two codecs differ.
  appnode::RegisterForTests();
  types::RegisterModule();
  std::shared_ptr<amino::Codec> c = appnode::NewAppCodec();
  gov::types::RegisterCodec(*c);
  types::RegisterCodec(*c, copy);
  c->Seal();
  return c;
}

// Built on the first call and then shared by the whole process. The language guarantees that a
// function-local static is initialised once even if several threads arrive together.
const CodecPtr& ChainCodec() {
  static const CodecPtr cdc = MakeCodec(Copy::kChain);
  return cdc;
}
// Kept apart from the chain codec, because several tests depend on one message encoding with the
// first codec and failing with this one.
const CodecPtr& FrameworkCodec() {
  static const CodecPtr cdc = MakeCodec(Copy::kFramework);
  return cdc;
}

// Copies the characters as they are, with no terminating zero, so a recorded query can be compared
// byte for byte after Text turns it back.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Fills all 20 bytes with one value, so the first byte identifies the validator: Val(3).Bytes()[0]
// is 3. The ordering checks below read that byte. Val(1) holds the same bytes as the fixture's
// del_ and differs from it only in address type.
ValAddress Val(uint8_t b) { return ValAddress(std::vector<uint8_t>(20, b)); }

// Pairs the module with the codec of the same copy; mixing them would hide the difference in
// registered names. A parent other than "tx" selects the query group.
appnode::CommandRun RunDist(Copy copy, const std::string& parent, std::vector<std::string> args) {
  const AppModuleBasic m(copy);
  const CodecPtr& cdc = copy == Copy::kChain ? ChainCodec() : FrameworkCodec();
  auto cmd = parent == "tx" ? m.GetTxCmd(cdc) : m.GetQueryCmd(cdc);
  // Callers leave out the group name: {"params"} becomes {"distribution", "params"} before it runs
  // under the parent command.
  args.insert(args.begin(), "distribution");
  return appnode::RunCommand(parent, cmd, std::move(args));
}

// Gives each test a fresh node with an answer ready for the distribution queries, and a
// configuration pointing at it. A test can replace an answer or change validators_ after SetUp has
// run.
class DistributionAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration outlives a single test, so values left by an earlier one have to go before
    // new ones are set.
    zcli::Config().Reset();
    app_ = appnode::AppNode::Start();
    // One answer serves all these paths. The amount is the short "1.5", whereas commands print
    // 1.500000000000000000, which shows that the value was decoded and encoded again and not
    // passed through. The path under custom/other is there for the test that builds the commands
    // with another route name.
    for (const char* q : {"custom/distribution/validator_outstanding_rewards",
                          "custom/distribution/validator_commission", "custom/distribution/delegation_rewards",
                          "custom/distribution/community_pool", "custom/other/community_pool"}) {
      app_->AnswerQuery(q, [](const appnode::Query&) {
        return appnode::QueryAnswer::Value(Bytes(R"([{"denom":"stake","amount":"1.5"}])"));
      });
    }
    // Encoded at query time with the chain codec, so the answer follows DefaultParams if the
    // defaults change.
    app_->AnswerQuery("custom/distribution/params", [](const appnode::Query&) {
      return appnode::QueryAnswer::Value(Bytes(amino::json::MustMarshalJSON(*ChainCodec(), types::DefaultParams())));
    });
    app_->AnswerQuery("custom/distribution/validator_slashes", [](const appnode::Query&) {
      return appnode::QueryAnswer::Value(Bytes(R"([{"validator_period":"3","fraction":"0.01"}])"));
    });
    app_->AnswerQuery("custom/distribution/delegator_total_rewards", [](const appnode::Query&) {
      return appnode::QueryAnswer::Value(Bytes(R"({"rewards":[],"total":[]})"));
    });
    app_->AnswerQuery("custom/distribution/withdraw_addr",
                      [](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes(R"("zyx1abc")")); });
    // Captures the fixture and reads validators_ when the query arrives, not when the answer is
    // registered, so a test can fill or clear the list later.
    app_->AnswerQuery("custom/distribution/delegator_validators", [this](const appnode::Query&) {
      std::string list = "[";
      // Puts a comma before each entry but the first. Two validators give ["a","b"], and an empty
      // list gives [], which is still valid JSON.
      for (size_t i = 0; i < validators_.size(); ++i) list += (i ? ",\"" : "\"") + validators_[i].String() + "\"";
      return appnode::QueryAnswer::Value(Bytes(list + "]"));
    });
    // Can be set only once the node is running, since the address comes from it. These entries
    // take the place of command flags, which is why the query tests pass no --node.
    zcli::Config().Set("node", app_->Remote());
    zcli::Config().Set("trust-node", true);
    zcli::Config().Set("output", "json");
    zcli::Config().Set("chain-id", "c");
  }
  // Settings that a test adds on its way, such as "indent", would otherwise reach tests that do
  // not use this fixture.
  void TearDown() override { zcli::Config().Reset(); }

  // For tests that call the client helpers or route registration directly and so have no command
  // line to build a context from. It carries the chain codec, whatever copy the test deals with
  // otherwise.
  CLIContext Ctx() const {
    return CLIContext{}.WithNodeURI(app_->Remote()).WithCodec(ChainCodec()).WithTrustNode(true);
  }

  // Null until SetUp has run; each test owns its node.
  std::unique_ptr<appnode::AppNode> app_;
  // The list behind the delegator_validators answer. Its order and its duplicates are passed on as
  // they stand, and it starts empty.
  std::vector<ValAddress> validators_;
  // Twenty bytes of value 1. The 0x0101... strings further down repeat the same byte in hex, to
  // show that this spelling is refused.
  const AccAddress del_{std::vector<uint8_t>(20, 1)};
};

// ------------------------------------------------------------ module basics

TEST(DistributionModule, BasicsOfBothCopies) {
  (void)ChainCodec();
  // The basics do not depend on the copy, so the same expectations must hold for both.
  for (Copy copy : {Copy::kChain, Copy::kFramework}) {
    const AppModuleBasic m(copy);
    EXPECT_EQ(m.Name(), "distribution");
    const std::string g = m.DefaultGenesis();
    // Matches a fragment, leaving the parameters and the other lists free. The empty pool has to
    // appear as [] and the unset proposer as an empty string.
    EXPECT_NE(g.find(R"("fee_pool":{"community_pool":[]},"delegator_withdraw_infos":[],"previous_proposer":"")"),
              std::string::npos)
        << g;
    // An error object tests true when it holds an error, so EXPECT_FALSE means the genesis was
    // accepted.
    EXPECT_FALSE(m.ValidateGenesis(g));
    auto err = m.ValidateGenesis("not json");
    ASSERT_TRUE(err);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    // The parser's own wording after the prefix stays free.
    EXPECT_EQ(err.Text().rfind("failed to unmarshal distribution genesis state: ", 0), 0u) << err.Text();
    std::string taxed = g;
    // Replaces the 20 characters of "0.020000000000000000" (two plus 18 decimals) with "1.5". The
    // first match is the community tax, as the error confirms; a default with another value or
    // length would need this line changed too.
    taxed.replace(taxed.find("0.020000000000000000"), 20, "1.5");
    EXPECT_EQ(
        m.ValidateGenesis(taxed).Text(), "community tax should non-negative and less than one: 1.500000000000000000");
  }
  // Five names on the chain copy's codec, four on the framework copy's.
  auto fund = std::make_shared<types::MsgFundCommunityPool>();
  // The message is encoded through a pointer to the interface, so the codec has to look up the
  // registered name of the concrete type. That lookup is what fails on the framework codec.
  std::shared_ptr<sdk::types::Msg> as_msg = fund;
  EXPECT_FALSE(amino::json::MarshalJSON(*ChainCodec(), as_msg).err);
  auto err = amino::json::MarshalJSON(*FrameworkCodec(), as_msg).err;
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("Cannot encode unregistered concrete type"), std::string::npos) << err.Text();
  EXPECT_EQ(ProposalHandler().CLIHandler(ChainCodec())->Name(), "community-pool-spend");
  // An empty context is enough, because only the sub-route name is read and the handler is not
  // run.
  EXPECT_EQ(ProposalHandler().RESTHandler(CLIContext{}).SubRoute, "community_pool_spend");
}

// ------------------------------------------------------------ withdraw helpers

TEST_F(DistributionAppTest, WithdrawHelpers) {
  // The validator acts as its own delegator: the reward message must carry the bytes of Val(9) as
  // delegator address. The commission message comes first in the pair.
  auto pair = client::common::WithdrawValidatorRewardsAndCommission(Val(9));
  ASSERT_FALSE(pair.err);
  ASSERT_EQ(pair.value.size(), 2u);
  EXPECT_EQ(pair.value[0]->Type(), "withdraw_validator_commission");
  // The cast gives null for another message type, so the assertion has to come before the pointer
  // is used.
  auto* reward = dynamic_cast<types::MsgWithdrawDelegatorReward*>(pair.value[1].get());
  ASSERT_NE(reward, nullptr);
  EXPECT_EQ(reward->DelegatorAddress.Bytes(), Val(9).Bytes());
  EXPECT_STREQ(
      client::common::WithdrawValidatorRewardsAndCommission(ValAddress()).err.what(), "validator address is empty");

  // Neither sorted nor free of duplicates: 3, 2, 3 must yield three messages in just that order,
  // so the helper may not sort the list or drop repeats.
  validators_ = {Val(3), Val(2), Val(3)};
  auto all = client::common::WithdrawAllDelegatorRewards(Ctx(), "distribution", del_);
  ASSERT_FALSE(all.err) << all.err.what();
  ASSERT_EQ(all.value.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(dynamic_cast<types::MsgWithdrawDelegatorReward&>(*all.value[i]).ValidatorAddress, validators_[i]);
  }
  // The recorded request shows that only the delegator's address is sent to obtain the list.
  EXPECT_EQ(Text(app_->Queries("custom/distribution/delegator_validators")[0].data),
            R"({"delegator_address":")" + del_.String() + R"("})");
  // The node now answers [], and having no validators is a success with no messages, not an error.
  validators_.clear();
  all = client::common::WithdrawAllDelegatorRewards(Ctx(), "distribution", del_);
  EXPECT_FALSE(all.err);
  EXPECT_TRUE(all.value.empty());
  EXPECT_STREQ(client::common::WithdrawAllDelegatorRewards(Ctx(), "distribution", AccAddress()).err.what(), "");

  // A malformed delegator stops before any query.
  app_->ClearRecords();
  EXPECT_TRUE(client::common::QueryDelegationRewards(Ctx(), "distribution", "zyx1bad", "also bad").err);
  EXPECT_TRUE(app_->Queries().empty());
}

// ------------------------------------------------------------ query commands

TEST_F(DistributionAppTest, QueryCommandsSendTheirPathsAndData) {
  const ValAddress val = Val(5);
  // The start is 2^64-1, the largest value a uint64 holds, and lies above the end of 7. The
  // command passes the pair on without comparing them. In the request both heights are JSON
  // strings, as amino writes 64-bit integers.
  auto run = RunDist(Copy::kChain, "query", {"slashes", val.String(), "18446744073709551615", "7"});
  ASSERT_FALSE(run.err) << run.err.Text();
  auto qs = app_->Queries("custom/distribution/validator_slashes");
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(Text(qs[0].data), R"({"validator_address":")" + val.String() +
                                  R"(","starting_height":"18446744073709551615","ending_height":"7"})");
  // The node sent 0.01; the decimal type prints 18 places.
  EXPECT_EQ(run.out, R"([{"validator_period":"3","fraction":"0.010000000000000000"}])"
                     "\n");

  // One more than the largest uint64 is refused, not wrapped round to 0.
  run = RunDist(Copy::kChain, "query", {"slashes", val.String(), "18446744073709551616", "7"});
  EXPECT_EQ(run.err.Text(), "start-height 18446744073709551616 not a valid uint, please input a valid start-height");
  // Both heights are bad here, and the start is the one reported, so the start is parsed first.
  run = RunDist(Copy::kChain, "query", {"slashes", val.String(), "abc", "x"});
  EXPECT_EQ(run.err.Text(), "start-height abc not a valid uint, please input a valid start-height");
  run = RunDist(Copy::kChain, "query", {"slashes", val.String(), "1", "x1"});
  EXPECT_EQ(run.err.Text(), "end-height x1 not a valid uint, please input a valid end-height");
  // Still the one query from the first run: the three refused commands stopped before they
  // contacted the node.
  EXPECT_EQ(app_->Queries("custom/distribution/validator_slashes").size(), 1u);

  // Heights read in base 10 only: no sign, no base prefix, a leading 0
  // keeps its decimal value.
  struct HeightCase {
    // Passed as both heights, so a single entry covers the two arguments.
    const char* text;
    const char* sent;  // nullptr: refused
  } heights[] = {
      {"010", "10"},    {"09", "9"},     {"0", "0"},         {"0x10", nullptr}, {"0o7", nullptr},
      {"0b1", nullptr}, {"+5", nullptr}, {"1_000", nullptr}, {"", nullptr},     {" 5", nullptr},
  };
  for (const auto& c : heights) {
    // Clears the record for each entry, so that the count of one, or none, belongs to this entry
    // alone.
    app_->ClearRecords();
    run = RunDist(Copy::kChain, "query", {"slashes", val.String(), c.text, c.text});
    if (c.sent == nullptr) {
      EXPECT_EQ(run.err.Text(),
                std::string("start-height ") + c.text + " not a valid uint, please input a valid start-height")
          << c.text;
      EXPECT_TRUE(app_->Queries("custom/distribution/validator_slashes").empty()) << c.text;
      // The first run stops at the start height and does not reach the end height. A valid start
      // of 1 lets the same bad text be tested in the second position.
      run = RunDist(Copy::kChain, "query", {"slashes", val.String(), "1", c.text});
      EXPECT_EQ(
          run.err.Text(), std::string("end-height ") + c.text + " not a valid uint, please input a valid end-height")
          << c.text;
      continue;
    }
    ASSERT_FALSE(run.err) << c.text << ": " << run.err.Text();
    auto sent = app_->Queries("custom/distribution/validator_slashes");
    ASSERT_EQ(sent.size(), 1u) << c.text;
    EXPECT_EQ(Text(sent[0].data), R"({"validator_address":")" + val.String() + R"(","starting_height":")" + c.sent +
                                      R"(","ending_height":")" + c.sent + R"("})")
        << c.text;
  }
  app_->ClearRecords();

  // The same 20 bytes as the validator, but written with the account prefix. The argument is
  // refused for its prefix, although the bytes would fit.
  run = RunDist(Copy::kChain, "query", {"commission", AccAddress(val.Bytes()).String()});
  ASSERT_TRUE(run.err);
  EXPECT_NE(run.err.Text().find("expected zyxvaloper, got zyx"), std::string::npos) << run.err.Text();

  // With the delegator alone, the command asks for the total over all validators; the next run
  // adds a validator and asks for that one delegation. The query commands also work on the
  // framework copy, whose codec lacks just the fund message.
  run = RunDist(Copy::kFramework, "query", {"rewards", del_.String()});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_EQ(run.out, "{\"rewards\":[],\"total\":[]}\n");
  run = RunDist(Copy::kChain, "query", {"rewards", del_.String(), val.String()});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_EQ(Text(app_->Queries("custom/distribution/delegation_rewards")[0].data),
            R"({"delegator_address":")" + del_.String() + R"(","validator_address":")" + val.String() + R"("})");

  // Stays set for the rest of the test. It spreads the JSON over several lines here, and the text
  // output checked next is plain YAML all the same.
  zcli::Config().Set("indent", true);
  run = RunDist(Copy::kChain, "query", {"community-pool"});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_EQ(run.out, "[\n  {\n    \"denom\": \"stake\",\n    \"amount\": \"1.500000000000000000\"\n  }\n]\n");
  zcli::Config().Set("output", "text");
  run = RunDist(Copy::kChain, "query", {"params"});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_EQ(run.out, types::DefaultParams().MarshalYAML() + "\n");
}

TEST_F(DistributionAppTest, ParamsIgnoreTheRouteAndTheGroupSuggests) {
  // Built with the route name "other". The parameters are still asked for under
  // custom/distribution, while the community pool query below follows the given name to
  // custom/other.
  auto cmd = client::cli::GetQueryCmd("other", ChainCodec());
  auto run = appnode::RunCommand("query", cmd, {"distribution", "params"});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_EQ(app_->Queries("custom/distribution/params").size(), 1u);
  run =
      appnode::RunCommand("query", client::cli::GetQueryCmd("other", ChainCodec()), {"distribution", "community-pool"});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_EQ(app_->Queries("custom/other/community_pool").size(), 1u);

  // A misspelled subcommand must fail with a suggestion and not fall back to the group's help text
  // as a success.
  run = RunDist(Copy::kChain, "query", {"comision"});
  ASSERT_TRUE(run.err);
  EXPECT_NE(run.err.Text().find("unknown command \"comision\""), std::string::npos) << run.err.Text();
  EXPECT_NE(run.err.Text().find("Did you mean this?\n\tcommission\n"), std::string::npos) << run.err.Text();
}

// ------------------------------------------------------------ transaction commands

TEST(DistributionTx, SplitAndApplyChunks) {
  // Twelve messages whose validators begin with the bytes 1 to 12, so each message can be
  // recognised after splitting. The loop starts at 0, hence the i + 1.
  std::vector<client::cli::MsgPtr> msgs;
  for (uint8_t i = 0; i < 12; ++i) {
    msgs.push_back(std::make_shared<types::MsgWithdrawDelegatorReward>(
        types::NewMsgWithdrawDelegatorReward(AccAddress(std::vector<uint8_t>(20, 1)), Val(i + 1))));
  }
  // The chunk limit, with the chunk sizes it must produce from the twelve messages.
  struct Case {
    int64_t chunk;
    std::vector<size_t> sizes;
  };
  // A limit of 5 cuts 12 into 5, 5 and 2. A limit of 0 means no limit and gives one chunk of 12,
  // as does a limit of 20. A limit of exactly 12 checks that no empty chunk follows the full one.
  for (const Case& c : {Case{5, {5, 5, 2}}, Case{0, {12}}, Case{20, {12}}, Case{12, {12}}}) {
    std::vector<size_t> sizes;
    std::vector<uint8_t> order;
    // Notes each chunk's size and the first byte of each validator, across chunks, so that lost,
    // repeated or reordered messages show up. The empty error it returns tells the splitter to go
    // on.
    auto rec = [&](const CLIContext&, const client::cli::TxBuilder&, const std::vector<client::cli::MsgPtr>& chunk) {
      sizes.push_back(chunk.size());
      for (const auto& m : chunk)
        order.push_back(dynamic_cast<types::MsgWithdrawDelegatorReward&>(*m).ValidatorAddress.Bytes()[0]);
      return errors::Error();
    };
    EXPECT_FALSE(client::cli::splitAndApply(rec, CLIContext{}, client::cli::TxBuilder{}, msgs, c.chunk));
    EXPECT_EQ(sizes, c.sizes) << c.chunk;
    EXPECT_EQ(order, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})) << c.chunk;
  }
  int calls = 0;
  auto count = [&](const CLIContext&, const client::cli::TxBuilder&, const std::vector<client::cli::MsgPtr>& chunk) {
    ++calls;
    EXPECT_TRUE(chunk.empty());
    return errors::Error();
  };
  // The counter is not reset between these two runs, so a total of one means that exactly one of
  // the limits 0 and 5 calls back for an empty message list, and does so with an empty chunk.
  EXPECT_FALSE(client::cli::splitAndApply(count, CLIContext{}, client::cli::TxBuilder{}, {}, 0));
  EXPECT_FALSE(client::cli::splitAndApply(count, CLIContext{}, client::cli::TxBuilder{}, {}, 5));
  EXPECT_EQ(calls, 1);
  calls = 0;
  // Fails on the second of the three chunks. The splitter has to return that error unchanged and
  // leave the third chunk alone; the first has already been handed over by then.
  auto fail_second = [&](const CLIContext&, const client::cli::TxBuilder&, const std::vector<client::cli::MsgPtr>&) {
    return ++calls == 2 ? errors::Error::New("broadcast failed") : errors::Error();
  };
  EXPECT_STREQ(client::cli::splitAndApply(fail_second, CLIContext{}, client::cli::TxBuilder{}, msgs, 5).what(),
               "broadcast failed");
  EXPECT_EQ(calls, 2);
}

TEST_F(DistributionAppTest, TransactionCommands) {
  const ValAddress val = Val(5);
  // Drops the fixture's "output" setting and puts back just what building a transaction needs.
  zcli::Config().Reset();
  zcli::Config().Set("chain-id", "c");
  zcli::Config().Set("node", app_->Remote());
  zcli::Config().Set("trust-node", true);
  // With --generate-only the unsigned transaction is printed, so a plain address is enough for
  // --from and the test needs no keyring.
  auto run = RunDist(Copy::kChain, "tx",
                     {"withdraw-rewards", val.String(), "--commission", "--generate-only", "--from", del_.String()});
  ASSERT_FALSE(run.err) << run.err.Text();
  // The reward message precedes the commission message here, the reverse of the order from
  // WithdrawValidatorRewardsAndCommission and the REST route. Both positions are checked against
  // npos first, because npos is the largest value and could satisfy the comparison for a missing
  // message.
  const auto first = run.out.find("halden-sdk/MsgWithdrawDelegationReward");
  const auto second = run.out.find("halden-sdk/MsgWithdrawValidatorCommission");
  EXPECT_NE(first, std::string::npos) << run.out;
  EXPECT_NE(second, std::string::npos) << run.out;
  EXPECT_LT(first, second);

  // Refused before the validator list is fetched, as the absence of a recorded query shows.
  run = RunDist(Copy::kChain, "tx", {"withdraw-all-rewards", "--generate-only", "--from", del_.String()});
  EXPECT_EQ(run.err.Text(), "command disabled with the provided flag: generate-only");
  EXPECT_TRUE(app_->Queries("custom/distribution/delegator_validators").empty());

  // The coins are given as bbb, aaa and must come out sorted by denomination: 3 aaa, then 5 bbb.
  run = RunDist(Copy::kChain, "tx", {"fund-community-pool", "5bbb,3aaa", "--generate-only", "--from", del_.String()});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_NE(
      run.out.find(
          R"({"type":"halden-sdk/MsgFundCommunityPool","value":{"amount":[{"denom":"aaa","amount":"3"},{"denom":"bbb","amount":"5"}])"),
      std::string::npos)
      << run.out;
  // The framework copy's codec cannot carry its fund message in a transaction.
  run = RunDist(Copy::kFramework, "tx", {"fund-community-pool", "5bbb", "--from", del_.String(), "--generate-only"});
  ASSERT_TRUE(run.err);
  EXPECT_NE(run.err.Text().find("Cannot encode unregistered concrete type"), std::string::npos) << run.err.Text();
}

// Signed withdrawals: one transaction per chunk, in the node's order.
TEST_F(DistributionAppTest, WithdrawAllRewardsSignsOneTransactionPerChunk) {
  // Holds the keyring for this test alone. The commands find "alice" because they get the same
  // directory as "home" and the same "test" backend.
  testsupport::TempDir home;
  // An empty input, so anything that tries to read an answer meets the end of the stream and does
  // not wait for a terminal.
  std::istringstream none;
  sdk::client::input::Reader keyring_in(none);
  auto kb = sdk::crypto::keys::NewKeyring("zyx", "test", home.path(), keyring_in);
  ASSERT_FALSE(kb.err) << kb.err.Text();
  // Phrase, derivation path and algorithm are fixed, so the key and its address are the same on
  // each run.
  auto info = kb.value->CreateAccount(
      "alice", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about", "",
      "40718263", "44'/118'/0'/0/0", "secp256k1");
  ASSERT_FALSE(info.err) << info.err.Text();
  // The signature covers the account number and sequence, and the command line gives neither, so
  // the node has to know this account before anything is signed.
  app_->SetAccount(info.value->GetAddress(), 7, 3);
  for (uint8_t i = 1; i <= 12; ++i) validators_.push_back(Val(i));
  // Runs one signed transaction command from a clean configuration, so flags from the previous run
  // cannot carry over. "--node" must stay last in the list of flags, because the node's address is
  // appended right after the loop as its value.
  auto run = [&](Copy copy, std::vector<std::string> args) {
    zcli::Config().Reset();
    zcli::Config().Set("home", home.path());
    zcli::Config().Set("chain-id", "c");
    for (const char* a : {"--from", "alice", "--keyring-backend", "test", "--yes", "--node"}) args.emplace_back(a);
    args.push_back(app_->Remote());
    return RunDist(copy, "tx", std::move(args));
  };

  // Two different refusals: "x" is not a number at all, while -1 parses and then fails the range
  // check with its own message.
  auto r = run(Copy::kChain, {"withdraw-all-rewards", "--max-msgs", "x"});
  EXPECT_TRUE(r.err);
  r = run(Copy::kChain, {"withdraw-all-rewards", "--max-msgs=-1"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "max-msgs must not be negative, got -1");
  // Both bad limits were caught before the validator list was requested.
  EXPECT_TRUE(app_->Queries("custom/distribution/delegator_validators").empty());

  // No --max-msgs is given, so the sizes 5, 5 and 2 checked below also fix the default limit at 5.
  r = run(Copy::kChain, {"withdraw-all-rewards"});
  ASSERT_FALSE(r.err) << r.err.Text();
  auto sent = app_->Broadcasts();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<size_t> sizes;
  std::vector<uint8_t> order;
  for (const auto& b : sent) {
    auth::types::StdTx tx;
    // The node received length-prefixed binary, so the broadcast is decoded in that form to
    // inspect the messages that were really signed and sent.
    ASSERT_FALSE(ChainCodec()->UnmarshalBinaryLengthPrefixed(b.tx, &tx));
    sizes.push_back(tx.Msgs.size());
    for (const auto& m : tx.Msgs) {
      const auto& w = dynamic_cast<const types::MsgWithdrawDelegatorReward&>(*m);
      // The delegator is taken from the signing key: each message has to name alice's address.
      EXPECT_EQ(w.DelegatorAddress, info.value->GetAddress());
      order.push_back(w.ValidatorAddress.Bytes()[0]);
    }
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{5, 5, 2}));
  // The order is gathered across all three transactions, so it proves both the node's order within
  // a chunk and the order in which the chunks were sent.
  EXPECT_EQ(order, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // The framework copy's fund message never reaches the node.
  app_->ClearRecords();
  r = run(Copy::kFramework, {"fund-community-pool", "5bbb"});
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.Text().find("Cannot encode unregistered concrete type"), std::string::npos) << r.err.Text();
  EXPECT_TRUE(app_->Broadcasts().empty());
}

// Takes the proposal from a JSON file through the whole command, then calls the file parser alone
// to see what it accepts when fields are absent.
TEST_F(DistributionAppTest, CommunityPoolSpendProposalFile) {
  testsupport::TempDir dir;
  // The stream is a temporary that is destroyed at the end of its statement, so the file is
  // flushed and closed before its path is returned and read.
  auto write = [&](const std::string& name, const std::string& body) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path) << body;
    return path;
  };
  const std::string good = write(
      "p.json", R"({"title":"t","description":"d","recipient":")" + del_.String() +
                    R"(","amount":[{"denom":"stake","amount":"10"}],"deposit":[{"denom":"stake","amount":"7"}]})");
  zcli::Config().Reset();
  zcli::Config().Set("chain-id", "c");
  // PostCommands supplies the transaction flags, such as --from and --generate-only, which this
  // run needs. It takes and returns a list, hence the index 0.
  auto cmd = sdk::client::flags::PostCommands({ProposalHandler().CLIHandler(ChainCodec())})[0];
  auto run = appnode::RunCommand("tx", cmd, {"community-pool-spend", good, "--generate-only", "--from", del_.String()});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_NE(run.out.find(R"("content":{"type":"halden-sdk/CommunityPoolSpendProposal")"), std::string::npos) << run.out;
  // The file's "deposit" turns into the message's "initial_deposit"; it is not part of the
  // proposal content.
  EXPECT_NE(run.out.find(R"("initial_deposit":[{"denom":"stake","amount":"7"}])"), std::string::npos) << run.out;

  // The recipient has the same bytes as del_ but is written in hex, and the command must fail. The
  // file leaves out the amount and the deposit too, which the parser by itself accepts, as the
  // title-only file below shows.
  const std::string hex =
      write("h.json", R"({"title":"t","description":"d","recipient":"0x0101010101010101010101010101010101010101"})");
  run = appnode::RunCommand("tx", sdk::client::flags::PostCommands({ProposalHandler().CLIHandler(ChainCodec())})[0],
                            {"community-pool-spend", hex, "--generate-only", "--from", del_.String()});
  EXPECT_TRUE(run.err);
  // Parsing does not require the fields to be present: with only a title, the deposit and the
  // recipient are left empty and no error is raised.
  auto parsed = client::cli::ParseCommunityPoolSpendProposalJSON(*ChainCodec(), write("n.json", R"({"title":"t"})"));
  ASSERT_FALSE(parsed.err) << parsed.err.Text();
  EXPECT_TRUE(parsed.value.Deposit.Empty());
  EXPECT_TRUE(parsed.value.Recipient.Empty());
}

// ------------------------------------------------------------ REST

class DistributionRestTest : public DistributionAppTest {
 protected:
  // The base part has to run first, since Ctx() needs the node's address. The routes are then
  // registered before the server takes its handler from the router.
  void SetUp() override {
    DistributionAppTest::SetUp();
    // The module object is a temporary that is gone after this statement, so the registered
    // handlers must not refer back to it.
    AppModuleBasic(Copy::kChain).RegisterRESTRoutes(Ctx(), router_);
    server_ = std::make_unique<rt::TestServer>(router_.AsHandler());
  }
  rt::Answer Get(const std::string& target) { return rt::Do(server_->Port(), "GET", target); }
  rt::Answer Post(const std::string& target, const std::string& body) {
    return rt::Do(server_->Port(), "POST", target, {{"Content-Type", "application/json"}}, body);
  }
  // Builds a body with nothing but base_req. The extra text is spliced in as raw JSON inside that
  // object, so it must begin with a comma. Requests that need fields beside base_req are written
  // out by hand.
  std::string BaseReq(const std::string& from, const std::string& extra = "") const {
    return R"({"base_req":{"from":")" + from + R"(","chain_id":"c")" + extra + "}}";
  }

  // Declared before the server and therefore destroyed after it; the node in the base class goes
  // later still, so the server is the first to disappear.
  sdk::client::router::Router router_;
  std::unique_ptr<rt::TestServer> server_;
};

TEST_F(DistributionRestTest, QueryRoutesAndTheirStatuses) {
  const ValAddress val = Val(5);
  // The height that the response envelopes below must report, as a string.
  app_->SetHeight(8);
  auto a = Get("/distribution/validators/" + val.String());
  ASSERT_EQ(a.status, 200) << a.body;
  // The operator is shown as an account address made from the validator's bytes, not under the
  // validator prefix. Rewards and commission come from separate queries that share the canned 1.5
  // answer.
  EXPECT_EQ(a.body, R"({"height":"8","result":{"operator_address":")" + AccAddress(val.Bytes()).String() +
                        R"(","self_bond_rewards":[{"denom":"stake","amount":"1.500000000000000000"}],)"
                        R"("val_commission":[{"denom":"stake","amount":"1.500000000000000000"}]}})");
  a = Get("/distribution/community_pool");
  EXPECT_EQ(a.body, R"({"height":"8","result":[{"denom":"stake","amount":"1.500000000000000000"}]})");
  a = Get("/distribution/parameters");
  EXPECT_EQ(a.status, 200) << a.body;

  const std::string acc = del_.String();
  // A request and the status it must get. The same malformed delegator gives 400 on the route for
  // all rewards but 500 on the route for one validator. An account address in place of a validator
  // address gives 400, and so does a height that is negative or not a number.
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/distribution/delegators/zyx1bad/rewards", 400},
      {"/distribution/delegators/zyx1bad/rewards/" + val.String(), 500},
      {"/distribution/delegators/" + acc + "/withdraw_address?height=x", 400},
      {"/distribution/delegators/zyx1bad/withdraw_address?height=x", 400},
      {"/distribution/validators/" + acc, 400},
      {"/distribution/validators/" + acc + "/rewards", 400},
      {"/distribution/validators/" + acc + "/outstanding_rewards", 400},
      {"/distribution/parameters?height=-1", 400},
  };
  // Cleared so that the check after the loop covers only these requests: each one has to be
  // refused without asking the node.
  app_->ClearRecords();
  for (const auto& c : cases) EXPECT_EQ(Get(c.target).status, c.status) << c.target;
  EXPECT_TRUE(app_->Queries().empty());
  EXPECT_EQ(Get("/distribution/parameters?height=-1").body, R"({"error":"height must be equal or greater than zero"})");

  // Heights do not carry over between requests.
  EXPECT_EQ(Get("/distribution/delegators/" + acc + "/withdraw_address?height=7").status, 200);
  // Sent straight after a request for height 7. The recorded heights must be 7 and then 0, so one
  // request may not alter the context used by the next.
  EXPECT_EQ(Get("/distribution/delegators/" + acc + "/withdraw_address?height=0").status, 200);
  auto qs = app_->Queries("custom/distribution/withdraw_addr");
  ASSERT_EQ(qs.size(), 2u);
  EXPECT_EQ(qs[0].height, 7);
  EXPECT_EQ(qs[1].height, 0);
}

// The validator summary is put together from more than one query. If one fails, the client must
// get a clean 500 with the error, not the first half of a result.
TEST_F(DistributionRestTest, SummaryWritesNothingWhenRewardsFail) {
  // Takes the place of the fixture's answer for this path; the other queries go on succeeding.
  app_->AnswerQuery("custom/distribution/delegation_rewards", [](const appnode::Query&) {
    return appnode::QueryAnswer::Error(5, "distribution", "no delegation for this (address, validator) pair");
  });
  auto a = Get("/distribution/validators/" + Val(5).String());
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body.find("operator_address"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("no delegation"), std::string::npos) << a.body;
}

TEST_F(DistributionRestTest, TransactionRoutes) {
  const ValAddress val = Val(5);
  const std::string acc = del_.String();
  // With no delegations the route still answers 200, with a transaction whose message list is
  // empty.
  validators_ = {};
  auto a = Post("/distribution/delegators/" + acc + "/rewards", BaseReq(acc));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find(R"("msg":[])"), std::string::npos) << a.body;

  a = Post("/distribution/validators/" + val.String() + "/rewards", BaseReq(acc));
  ASSERT_EQ(a.status, 200) << a.body;
  // Commission first, then reward, as the helper returns them; the command line uses the opposite
  // order.
  EXPECT_LT(a.body.find("MsgWithdrawValidatorCommission"), a.body.find("MsgWithdrawDelegationReward")) << a.body;

  // Written by hand because withdraw_address sits beside base_req, where BaseReq cannot put it.
  // The next request leaves it out and must be told that the address is empty.
  a = Post("/distribution/delegators/" + acc + "/withdraw_address",
           R"({"base_req":{"from":")" + acc + R"(","chain_id":"c"},"withdraw_address":")" + acc + R"("})");
  EXPECT_EQ(a.status, 200) << a.body;
  a = Post("/distribution/delegators/" + acc + "/withdraw_address", BaseReq(acc));
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_EQ(a.body, R"({"error":"withdraw address is empty"})");

  // A sender in hex is refused, even though the bytes are those of a usable address.
  a = Post("/distribution/community_pool", BaseReq("0x0101010101010101010101010101010101010101"));
  EXPECT_EQ(a.status, 400) << a.body;
  // The account number is a bare JSON number here. Amino JSON expects 64-bit integers as strings,
  // so the body fails to decode before any field is judged.
  a = Post("/distribution/community_pool",
           R"({"base_req":{"from":")" + acc + R"(","chain_id":"c","account_number":1},"amount":[]})");
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_EQ(a.body.rfind(R"({"error":"failed to decode JSON payload: )", 0), 0u) << a.body;

  // With "simulate" set, the reply is a gas estimate and no transaction, hence the check that
  // "msg" is absent.
  app_->SetSimulateGas(1234);
  a = Post("/distribution/delegators/" + acc + "/rewards/" + val.String(),
           R"({"base_req":{"from":")" + acc + R"(","chain_id":"c","simulate":true}})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find("gas_estimate"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("\"msg\""), std::string::npos) << a.body;

  a = Post("/gov/proposals/community_pool_spend", "{}");
  EXPECT_EQ(a.status, 404);  // governance mounts it, not the module
}

// Mounts the proposal handler on a router of its own under /gov/proposals, because the module's
// own routes do not include it.
TEST_F(DistributionRestTest, ProposalRoute) {
  sdk::client::router::Router router;
  auto handler = ProposalHandler().RESTHandler(Ctx());
  router.HandleFunc("/gov/proposals/" + handler.SubRoute, handler.Handler).Methods("POST");
  rt::TestServer server(router.AsHandler());
  const std::string acc = del_.String();
  // Completes a body that already has the sender, title and description. The fields argument is
  // raw JSON and must begin with a comma.
  auto post = [&](const std::string& fields) {
    return rt::Do(
        server.Port(), "POST", "/gov/proposals/community_pool_spend", {{"Content-Type", "application/json"}},
        R"({"base_req":{"from":")" + acc + R"(","chain_id":"c"},"title":"t","description":"d")" + fields + "}");
  };
  // "from" and "proposer" need not agree.
  const std::string other = AccAddress(std::vector<uint8_t>(20, 9)).String();
  // An empty amount is accepted. The proposer in the message is the one from the body, not the
  // sender in base_req.
  auto a = post(R"(,"recipient":")" + acc + R"(","amount":[],"proposer":")" + other +
                R"(","deposit":[{"denom":"stake","amount":"7"}])");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find(R"("content":{"type":"halden-sdk/CommunityPoolSpendProposal")"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find(R"("proposer":")" + other), std::string::npos) << a.body;
  // Leaves out the recipient, the amount and the deposit; the recipient is the one reported.
  a = post(R"(,"proposer":")" + other + R"(")");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"error":"invalid community pool spend proposal recipient"})");
}

}  // namespace
}  // namespace zyx::sdk::distribution
