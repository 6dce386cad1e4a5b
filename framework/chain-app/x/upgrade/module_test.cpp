/*
 * Drives the upgrade commands and REST routes against a test application node whose answers the
 * test chooses. The fixture's query answers read two byte vectors, so a test changes what the node
 * has stored by assigning to them, then runs a command or sends a request and checks the printed
 * text, status or body. The command-line configuration is shared by the whole process, so the
 * fixture resets it around each test. Commands, routes and expected values use one codec, built on
 * first use.
 */
#include "framework/chain-app/x/upgrade/module.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "core/consensus/vestragraph/types/block.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/run_command.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/upgrade/client/cli/cli.h"
#include "framework/chain-app/x/upgrade/types/proposal.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::upgrade {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;
using sdk::types::AccAddress;

// The module start-up and this codec's registrations are both needed: RegisterModule makes the
// proposal kinds known to governance, while the callback puts governance's and the upgrade
// module's types on the codec used here. They go in through the callback because the codec comes
// back const.
std::shared_ptr<const amino::Codec> Codec() {
  static std::shared_ptr<const amino::Codec> cdc = [] {
    appnode::RegisterForTests();
    types::RegisterModule();
    return appnode::SealedAppCodec([](amino::Codec& c) {
      gov::types::RegisterCodec(c);
      types::RegisterCodec(c);
    });
  }();
  return cdc;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Leaves Time at zero, so the plan goes by height and its JSON has no "time" key. The expected
// strings below rely on these exact values.
types::Plan HeightPlan() {
  types::Plan p;
  p.Name = "v2";
  p.Height = 100;
  p.Info = "abc";
  return p;
}

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zcli::Config().Reset();
    app_ = appnode::AppNode::Start();
    // The lambdas read the members at query time, so a later assignment to current_ or applied_
    // changes the next answer without registering it again. An empty vector plays the node that
    // has nothing stored.
    app_->AnswerQuery(
        "custom/upgrade/current", [this](const appnode::Query&) { return appnode::QueryAnswer::Value(current_); });
    app_->AnswerQuery(
        "custom/upgrade/applied", [this](const appnode::Query&) { return appnode::QueryAnswer::Value(applied_); });
  }
  // The node address and output format set by one test would otherwise still be in force for the
  // next.
  void TearDown() override { zcli::Config().Reset(); }

  // GetQueryCmd returns the whole `upgrade` group, so the group's name is put before the
  // arguments: {"plan"} runs as `query upgrade plan`.
  appnode::CommandRun Query(std::vector<std::string> args) {
    zcli::Config().Set("node", app_->Remote());
    zcli::Config().Set("trust-node", true);
    args.insert(args.begin(), "upgrade");
    return appnode::RunCommand("query", AppModuleBasic().GetQueryCmd(Codec()), std::move(args));
  }

  // Generate-only makes the command print the unsigned transaction instead of sending it, which
  // lets the tests read the result from run.out. PostCommands takes and returns a list, hence the
  // [0] for the single command.
  appnode::CommandRun Submit(std::vector<std::string> args) {
    zcli::Config().Set("chain-id", "c");
    args.insert(args.begin(), "software-upgrade");
    args.insert(args.end(), {"--generate-only", "--from", from_.String()});
    auto cmd = sdk::client::flags::PostCommands({ProposalHandler().CLIHandler(Codec())})[0];
    return appnode::RunCommand("tx", cmd, std::move(args));
  }

  std::unique_ptr<appnode::AppNode> app_;
  // GoogleTest makes a new fixture object for each test, so both answers start out empty.
  std::vector<uint8_t> current_;
  std::vector<uint8_t> applied_;
  const AccAddress from_{std::vector<uint8_t>(20, 5)};
};

TEST_F(UpgradeTest, SoftwareUpgradeCommand) {
  // The command refuses the pair itself, in words that differ from the "cannot set both time and
  // height" of Plan::ValidateBasic.
  auto run = Submit({"v2", "--upgrade-height", "100", "--time", "2030-01-01T00:00:00Z"});
  ASSERT_TRUE(run.err);
  EXPECT_EQ(run.err.Text(), "only one of --upgrade-time or --upgrade-height should be specified");
  // The usage line's flag name is not a flag.
  EXPECT_TRUE(Submit({"v2", "--upgrade-time", "2030-01-01T00:00:00Z"}).err);
  // With neither flag the plan keeps height 0 and the zero time, and the message is the one from
  // Plan::ValidateBasic. It is searched for, not compared whole, because the error text has more
  // around it.
  run = Submit({"v2", "--title", "t", "--description", "d"});
  ASSERT_TRUE(run.err);
  EXPECT_NE(run.err.Text().find("must set either time or height"), std::string::npos) << run.err.Text();
  // Only the Z form.
  EXPECT_TRUE(Submit({"v2", "--title", "t", "--description", "d", "--time", "2030-01-01T00:00:00+02:00"}).err);
  EXPECT_TRUE(Submit({"v2", "--title", "t", "--description", "d", "--deposit", "x!"}).err);
  // None of the refused runs above may have sent anything to the node.
  EXPECT_TRUE(app_->Broadcasts().empty());

  run = Submit({"v2", "--title", "t", "--description", "d", "--time", "2030-01-01T10:00:00Z", "--info", "i",
                "--deposit", "10stake"});
  ASSERT_FALSE(run.err) << run.err.Text();
  // Reading the output back through the codec proves that it is a well-formed transaction and lets
  // the checks below look at typed fields instead of text.
  std::istringstream text(run.out);
  auto tx = auth::client::utils::ReadStdTxFromStream(*Codec(), text);
  ASSERT_FALSE(tx.err) << tx.err.Text() << run.out;
  ASSERT_EQ(tx.value.Msgs.size(), 1u);
  const auto* msg = dynamic_cast<const gov::types::MsgSubmitProposal*>(tx.value.Msgs[0].get());
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->Proposer, from_);
  // The message holds its content by the governance base type; the cast checks that the upgrade
  // kind survived the round trip.
  const auto* content = dynamic_cast<const types::SoftwareUpgradeProposal*>(msg->Content.get());
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->Plan.DueAt(), "time: 2030-01-01T10:00:00Z");
  EXPECT_EQ(content->Plan.Info, "i");
  EXPECT_EQ(content->Plan.Height, 0);
}

TEST_F(UpgradeTest, PlanAndAppliedCommands) {
  // current_ is still empty here, which the command reports as an error, not as an empty plan.
  auto run = Query({"plan"});
  ASSERT_TRUE(run.err);
  EXPECT_EQ(run.err.Text(), "no upgrade scheduled");

  zcli::Config().Set("output", "json");
  // Amino JSON wraps the registered type in "type" and "value" and writes the 64-bit height as the
  // string "100".
  current_ = Bytes(amino::json::MustMarshalJSON(*Codec(), HeightPlan()));
  run = Query({"plan"});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_EQ(run.out, R"({"type":"halden-sdk/Plan","value":{"name":"v2","height":"100","info":"abc"}})"
                     "\n");
  // The binary form is not what the command reads.
  current_ = Codec()->MustMarshalBinaryBare(HeightPlan());
  EXPECT_TRUE(Query({"plan"}).err);

  run = Query({"applied", "v2"});
  ASSERT_TRUE(run.err);
  EXPECT_EQ(run.err.Text(), "no upgrade found");
  // The name travels as JSON in the query's data, not as a part of its path.
  auto qs = app_->Queries("custom/upgrade/applied");
  ASSERT_FALSE(qs.empty());
  EXPECT_EQ(std::string(qs[0].data.begin(), qs[0].data.end()), R"({"Name":"v2"})");
  // A stored height is exactly eight bytes. Seven are neither empty nor a height, so the error
  // differs from "no upgrade found".
  applied_ = std::vector<uint8_t>(7, 0);
  EXPECT_EQ(Query({"applied", "v2"}).err.Text(), "unknown format for applied-upgrade");

  // Eight big-endian bytes ending in 5 are height 5. With the height known, the command goes on to
  // ask the node for that block's header.
  applied_ = {0, 0, 0, 0, 0, 0, 0, 5};
  run = Query({"applied", "v2"});
  EXPECT_TRUE(run.err);  // the node does not answer "blockchain" yet

  vestragraph::types::BlockMeta meta;
  meta.Header = std::make_shared<vestragraph::types::Header>();
  meta.Header->Height = 5;
  meta.Header->ChainID = "c";
  meta.NumTxs = 2;
  const std::string meta_json = amino::json::MustMarshalJSON(*Codec(), meta);
  // The meta is spliced in as amino JSON. Its height, 5, matches the stored one, while last_height
  // is 9, so the two cannot be confused.
  app_->Node().Answer("blockchain", R"({"last_height":"9","block_metas":[)" + meta_json + "]}");
  zcli::Config().Set("output", "text");
  run = Query({"applied", "v2"});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_EQ(run.out, errors::Must(amino::json::MarshalJSONIndent(*Codec(), meta, "", "  ")) + "\n");
  EXPECT_NE(run.out.find("\n  \"num_txs\": \"2\""), std::string::npos) << run.out;

  // An empty list is an error that names the height decoded from applied_, which still holds 5.
  app_->Node().Answer("blockchain", R"({"last_height":"9","block_metas":[]})");
  EXPECT_EQ(Query({"applied", "v2"}).err.Text(), "no headers returned for height 5");
}

TEST_F(UpgradeTest, QueryRoutes) {
  sdk::client::router::Router router;
  // No height is set on this context, so it stays 0, the value expected in the bodies below.
  auto ctx = sdk::client::context::CLIContext{}.WithNodeURI(app_->Remote()).WithCodec(Codec()).WithTrustNode(true);
  AppModuleBasic().RegisterRESTRoutes(ctx, router);
  rt::TestServer server(router.AsHandler());
  // A height other than 0 on the node shows whether a route reports the node's height or the
  // context's own.
  app_->SetHeight(8);

  auto a = rt::Do(server.Port(), "GET", "/upgrade/current");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "404 page not found\n");
  current_ = Codec()->MustMarshalBinaryBare(HeightPlan());
  // The serving context's height, not the answer's; no height parameter.
  a = rt::Do(server.Port(), "GET", "/upgrade/current?height=3");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"height":"0","result":{"type":"halden-sdk/Plan","value":{"name":"v2","height":"100",)"
                    R"("info":"abc"}}})");
  // The height=3 of the request was ignored: the node was asked at height 0.
  EXPECT_EQ(app_->Queries("custom/upgrade/current").back().height, 0);
  // The JSON form is not what the route reads.
  current_ = Bytes(amino::json::MustMarshalJSON(*Codec(), HeightPlan()));
  EXPECT_EQ(rt::Do(server.Port(), "GET", "/upgrade/current").status, 500);

  a = rt::Do(server.Port(), "GET", "/upgrade/applied/v2");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "404 page not found\n");
  // Seven bytes give 500 where the empty answer gave 404: a malformed value is an error, a missing
  // one is simply not found.
  applied_ = std::vector<uint8_t>(7, 1);
  a = rt::Do(server.Port(), "GET", "/upgrade/applied/v2");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error":"unknown format for applied-upgrade"})");
  // The bytes 1, 0 at the end are 1 * 256 + 0 = 256. Height 5 in the last byte alone would not
  // show how neighbouring bytes are weighted.
  applied_ = {0, 0, 0, 0, 0, 0, 1, 0};
  a = rt::Do(server.Port(), "GET", "/upgrade/applied/v2");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"height":"0","result":"256"})");
}

TEST_F(UpgradeTest, ProposalRoutes) {
  sdk::client::router::Router router;
  // There is no node address here: with the requests below, the routes answer an unsigned
  // transaction without one.
  auto ctx = sdk::client::context::CLIContext{}.WithCodec(Codec());
  AppModuleBasic().RegisterRESTRoutes(ctx, router);
  auto gov_route = ProposalHandler().RESTHandler(ctx);
  EXPECT_EQ(gov_route.SubRoute, "upgrade");
  // Mounts the handler by hand under a governance path, so the test needs none of governance's own
  // routes.
  router.HandleFunc("/gov/proposals/" + gov_route.SubRoute, gov_route.Handler).Methods("POST");
  rt::TestServer server(router.AsHandler());
  // `fields` is appended right after the deposit, so it must begin with a comma; the empty string
  // leaves a complete body for the cancel route.
  auto post = [&](const std::string& path, const std::string& fields) {
    return rt::Do(server.Port(), "POST", path, {{"Content-Type", "application/json"}},
                  R"({"base_req":{"from":")" + from_.String() +
                      R"(","chain_id":"c"},"title":"t","description":"d",)"
                      R"("deposit":[{"denom":"stake","amount":"10"}])" +
                      fields + "}");
  };
  // Unlike the command, the route leaves this case to the plan's own check, whose wording appears
  // in the body.
  auto a =
      post("/upgrade/plan", R"(,"upgrade_name":"v2","upgrade_height":"100","upgrade_time":"2030-01-01T00:00:00Z")");
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find("cannot set both time and height"), std::string::npos) << a.body;
  EXPECT_EQ(post("/upgrade/plan", R"(,"upgrade_name":"v2","upgrade_time":"tomorrow")").status, 400);

  // The module's own path and governance's sub-route must give the same plan: 12:00 at +02:00
  // comes out as 10:00 in UTC, with no height key.
  for (const std::string path : {"/upgrade/plan", "/gov/proposals/upgrade"}) {
    // An offset is fine here.
    a = post(path, R"(,"upgrade_name":"v2","upgrade_time":"2030-01-01T12:00:00+02:00")");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_NE(a.body.find(R"("plan":{"name":"v2","time":"2030-01-01T10:00:00Z"})"), std::string::npos) << a.body;
  }
  a = post("/upgrade/cancel", "");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(
      a.body.find(R"({"type":"halden-sdk/CancelSoftwareUpgradeProposal","value":{"title":"t",)"), std::string::npos)
      << a.body;
}

TEST(UpgradeModule, Basics) {
  AppModuleBasic m;
  EXPECT_EQ(m.Name(), "upgrade");
  EXPECT_EQ(m.DefaultGenesis(), "{}");
  // An error converts to true when set, so false means the text was accepted.
  EXPECT_FALSE(m.ValidateGenesis("not json"));
  auto tx = m.GetTxCmd(Codec());
  EXPECT_EQ(tx->Name(), "upgrade");
  EXPECT_TRUE(tx->Commands().empty());
  // The two are `plan` and `applied`.
  EXPECT_EQ(m.GetQueryCmd(Codec())->Commands().size(), 2u);
}

}  // namespace
}  // namespace zyx::sdk::upgrade
