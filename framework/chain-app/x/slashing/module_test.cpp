/*
 * Exercises the module basic through its public surface: commands through a command runner, routes
 * through a local HTTP server, genesis by direct calls. The signing-info command runs against a
 * test node backed by one stored record, because it reads the store and checks a proof. The other
 * commands and routes use an AppNode with canned answers, whose recorded queries show what was
 * sent. Settings sit in the shared zcli::Config(), so both fixtures reset it before and after each
 * test to keep one test's values out of the next.
 */
#include "framework/chain-app/x/slashing/module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "core/abci/types/responses.h"
#include "framework/chain-app/client/context/testapp/app.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/run_command.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/slashing/types/genesis.h"
#include "framework/chain-app/x/slashing/types/keys.h"
#include "framework/chain-app/x/slashing/types/msgs.h"
#include "libs/cli/registry.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::slashing {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;
namespace testapp = ::zyx::sdk::client::context::testapp;
using sdk::types::AccAddress;
using sdk::types::ConsAddress;
using sdk::types::ValAddress;

// The function-local static is initialised once, on the first call, and later calls share the same
// codec. RegisterForTests has to stay ahead of SealedAppCodec inside the initialiser.
std::shared_ptr<const amino::Codec> Codec() {
  static std::shared_ptr<const amino::Codec> cdc = [] {
    appnode::RegisterForTests();
    return appnode::SealedAppCodec(&types::RegisterCodec);
  }();
  return cdc;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// A random validator key with its consensus address and its bech32 text. Members are initialised
// in declaration order, so key must stay first: the other two are computed from it.
struct ConsKey {
  ::zyx::crypto::PubKeyPtr key = ::zyx::crypto::ed25519::GenPrivKey().PubKey();
  ConsAddress addr{key->Address().Bytes()};
  std::string conspub = errors::Must(sdk::types::Bech32ifyPubKey(sdk::types::kBech32PubKeyTypeConsPub, *key));
};

// Callers leave out the module name, which is put in front here: {"params"} is run as {"slashing",
// "params"}. A parent other than "tx" gets the query command.
appnode::CommandRun RunSlashing(const std::string& parent, std::vector<std::string> args) {
  auto cmd = parent == "tx" ? AppModuleBasic().GetTxCmd(Codec()) : AppModuleBasic().GetQueryCmd(Codec());
  args.insert(args.begin(), "slashing");
  return appnode::RunCommand(parent, cmd, std::move(args));
}

// signing-info against a node whose "slashing" store holds one validator's
// record, with honest proofs unless the test forges them.
class SigningInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zcli::Config().Reset();
    zcli::Config().Set("node", node_.Remote());
    zcli::Config().Set("chain-id", testapp::kChainID);
    zcli::Config().Set("home", home_.path());
    zcli::Config().Set("output", "json");
    // Keeps the details of the latest query for the tests to inspect. With forge_ set only Value
    // is swapped, so the rest of the answer still belongs to the stored record: the proof covers a
    // count of 2 while the value says 99.
    node_.OnQuery([this](const testapp::QueryParams& q) {
      ++queries_;
      path_ = q.path;
      data_ = q.data;
      prove_ = q.prove;
      auto r = app_.Honest(q.data, 3);
      if (forge_) r.Value = Codec()->MustMarshalBinaryLengthPrefixed(Info(99));
      return node_.Answer(r);
    });
  }
  void TearDown() override { zcli::Config().Reset(); }

  // Everything but the missed count is fixed, so the stored record, Info(2), and the forged one,
  // Info(99), differ in a single field.
  types::ValidatorSigningInfo Info(int64_t missed) const {
    return types::NewValidatorSigningInfo(known_.addr, 3, 4, time::FromUnix(60), false, missed);
  }

  // Declaration order matters from here on: app_ is initialised with known_.addr as its store key
  // and calls Info(), which reads known_ too, and node_ is then built on app_.
  ConsKey known_;
  ConsKey unknown_;
  testsupport::TempDir home_;
  testapp::App app_{
      "slashing",
      {{types::GetValidatorSigningInfoKey(known_.addr), Codec()->MustMarshalBinaryLengthPrefixed(Info(2))}}};
  testapp::Node node_{app_};
  std::atomic<int> queries_{0};
  std::string path_;
  std::vector<uint8_t> data_;
  bool prove_ = false;
  bool forge_ = false;
};

TEST_F(SigningInfoTest, ReadsTheProvedStoreEntry) {
  auto run = RunSlashing("query", {"signing-info", known_.conspub});
  ASSERT_FALSE(run.err) << run.err.Text();
  // Codec JSON writes 64-bit integers as quoted strings, hence "3", "4" and "2", while the boolean
  // stays bare. The jail time set as 60 seconds after the epoch comes out as 00:01:00Z.
  EXPECT_EQ(run.out, R"({"address":")" + known_.addr.String() +
                         R"(","start_height":"3","index_offset":"4","jailed_until":"1970-01-01T00:01:00Z",)"
                         R"("tombstoned":false,"missed_blocks_counter":"2"})"
                         "\n");
  // The path addresses the raw store, not a custom/slashing query, and the data is the full store
  // key with its prefix byte. The proof is requested because trust-node is not set.
  EXPECT_EQ(path_, "/store/slashing/key");
  EXPECT_EQ(data_, types::GetValidatorSigningInfoKey(known_.addr));
  EXPECT_TRUE(prove_);

  zcli::Config().Set("output", "text");
  run = RunSlashing("query", {"signing-info", known_.conspub});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_NE(run.out.find("missed_blocks_counter: 2\n"), std::string::npos) << run.out;

  // A forged value fails the proof; trusting the node skips it.
  forge_ = true;
  run = RunSlashing("query", {"signing-info", known_.conspub});
  ASSERT_TRUE(run.err);
  // rfind with position 0 can match only at the start of the text, so this checks the prefix and
  // leaves the rest of the proof error open.
  EXPECT_EQ(run.err.Text().rfind("failed to prove merkle proof: ", 0), 0u) << run.err.Text();
  zcli::Config().Set("output", "json");
  run = RunSlashing("query", {"signing-info", known_.conspub, "--trust-node"});
  ASSERT_FALSE(run.err) << run.err.Text();
  // With --trust-node no proof is asked for, so nothing contradicts the forged value and its 99 is
  // printed.
  EXPECT_FALSE(prove_);
  EXPECT_NE(run.out.find(R"("missed_blocks_counter":"99")"), std::string::npos) << run.out;
}

TEST_F(SigningInfoTest, UnknownValidatorsAndBadKeys) {
  auto run = RunSlashing("query", {"signing-info", unknown_.conspub});
  ASSERT_TRUE(run.err);
  EXPECT_EQ(run.err.Text(), "validator " + unknown_.addr.String() + " not found in slashing store");
  EXPECT_EQ(unknown_.addr.String().rfind("zyxvalcons1", 0), 0u);

  // Taken after the lookup of the unknown validator, so that its query does not count. The final
  // comparison then shows that the bad arguments below were turned down before a request was sent.
  const int before = queries_;
  const std::string accpub =
      errors::Must(sdk::types::Bech32ifyPubKey(sdk::types::kBech32PubKeyTypeAccPub, *known_.key));
  // The key bytes are those of the known validator, so it is the account form of the text that
  // gets rejected.
  EXPECT_TRUE(RunSlashing("query", {"signing-info", accpub}).err);
  EXPECT_EQ(RunSlashing("query", {"signing-info"}).err.Text(), "accepts 1 arg(s), received 0");
  EXPECT_TRUE(RunSlashing("query", {"signing-info", known_.conspub, known_.conspub}).err);
  EXPECT_EQ(queries_, before);
}

// The parameters query answers real defaults, since the command has to decode them. The two
// signing-info queries answer {"ok":1}, which is no signing info at all, so a route that returns
// it intact must be passing the node's answer through undecoded.
class SlashingAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zcli::Config().Reset();
    app_ = appnode::AppNode::Start();
    app_->AnswerQuery("custom/slashing/parameters", [](const appnode::Query&) {
      return appnode::QueryAnswer::Value(Bytes(amino::json::MustMarshalJSON(*Codec(), types::DefaultParams())));
    });
    for (const char* q : {"custom/slashing/signingInfo", "custom/slashing/signingInfos"}) {
      app_->AnswerQuery(q, [](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes(R"({"ok":1})")); });
    }
  }
  void TearDown() override { zcli::Config().Reset(); }

  std::unique_ptr<appnode::AppNode> app_;
};

TEST_F(SlashingAppTest, ParamsAndUnjailCommands) {
  zcli::Config().Set("node", app_->Remote());
  zcli::Config().Set("trust-node", true);
  zcli::Config().Set("output", "text");
  auto run = RunSlashing("query", {"params"});
  ASSERT_FALSE(run.err) << run.err.Text();
  // The text output is the YAML form of the parameters plus one newline added by the command.
  EXPECT_EQ(run.out, types::DefaultParams().MarshalYAML() + "\n");
  EXPECT_EQ(app_->Queries("custom/slashing/parameters").size(), 1u);

  // Drops the node, trust and output settings, so the transaction is generated with just a chain
  // id configured and the sender given as a flag.
  zcli::Config().Reset();
  zcli::Config().Set("chain-id", "c");
  // The sender's 20 bytes also form the validator address in the message, so the two texts differ
  // while the bytes are equal.
  const AccAddress from(std::vector<uint8_t>(20, 4));
  run = RunSlashing("tx", {"unjail", "--generate-only", "--from", from.String()});
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_NE(run.out.find(
                R"({"type":"halden-sdk/MsgUnjail","value":{"address":")" + ValAddress(from.Bytes()).String() + "\"}}"),
            std::string::npos)
      << run.out;
  // Reading the printed text back shows that it is a complete transaction, and that the signer
  // derived from the validator address is the original sender.
  std::istringstream text(run.out);
  auto tx = auth::client::utils::ReadStdTxFromStream(*Codec(), text);
  ASSERT_FALSE(tx.err) << tx.err.Text();
  ASSERT_EQ(tx.value.Msgs.size(), 1u);
  EXPECT_EQ(tx.value.Msgs[0]->GetSigners(), std::vector<AccAddress>{from});
}

TEST_F(SlashingAppTest, QueryRoutes) {
  sdk::client::router::Router router;
  auto ctx = sdk::client::context::CLIContext{}.WithNodeURI(app_->Remote()).WithCodec(Codec()).WithTrustNode(true);
  AppModuleBasic().RegisterRESTRoutes(ctx, router);
  rt::TestServer server(router.AsHandler());
  // Differs from the height=3 in the request below on purpose: the response must report the height
  // of the node's answer, 8, while the recorded query must carry the requested 3.
  app_->SetHeight(8);
  ConsKey key;

  auto a = rt::Do(server.Port(), "GET", "/slashing/validators/" + key.conspub + "/signing_info?height=3");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"height":"8","result":{"ok":1}})");
  auto qs = app_->Queries("custom/slashing/signingInfo");
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(Text(qs[0].data), R"({"ConsAddress":")" + key.addr.String() + R"("})");
  EXPECT_EQ(qs[0].height, 3);

  a = rt::Do(server.Port(), "GET", "/slashing/signing_infos");
  ASSERT_EQ(a.status, 200) << a.body;
  qs = app_->Queries("custom/slashing/signingInfos");
  ASSERT_EQ(qs.size(), 1u);
  // Without page and limit in the URL the route sends 1 and 0. The limit of 0 is accepted only as
  // this default; an explicit limit=0 is among the rejected cases below.
  EXPECT_EQ(Text(qs[0].data), R"({"Page":"1","Limit":"0"})");

  a = rt::Do(server.Port(), "GET", "/slashing/parameters");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find(R"("signed_blocks_window":"100")"), std::string::npos) << a.body;

  // Clears the queries recorded so far, so that the empty list at the end proves that no rejected
  // request reached the node.
  app_->ClearRecords();
  struct Case {
    std::string target;
    std::string body;
  } cases[] = {
      {"/slashing/signing_infos?page=0", R"({"error":"page must greater than 0"})"},
      {"/slashing/signing_infos?limit=0", R"({"error":"limit must greater than 0"})"},
      {"/slashing/parameters?height=-1", R"({"error":"height must be equal or greater than zero"})"},
      {"/slashing/validators/" + key.addr.String() + "/signing_info", ""},
  };
  // An empty expected body means that only the status is compared. The last case puts a consensus
  // address where the route wants a public key.
  for (const auto& c : cases) {
    a = rt::Do(server.Port(), "GET", c.target);
    EXPECT_EQ(a.status, 400) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body);
    }
  }
  EXPECT_TRUE(app_->Queries().empty());
}

TEST_F(SlashingAppTest, UnjailRoute) {
  sdk::client::router::Router router;
  auto ctx = sdk::client::context::CLIContext{}.WithNodeURI(app_->Remote()).WithCodec(Codec()).WithTrustNode(true);
  AppModuleBasic().RegisterRESTRoutes(ctx, router);
  rt::TestServer server(router.AsHandler());
  // Account and validator address share the same bytes, which is the condition for the route to
  // accept the sender as the validator's owner.
  const AccAddress own(std::vector<uint8_t>(20, 6));
  const ValAddress val(own.Bytes());
  auto post = [&](const std::string& path_addr, const std::string& from) {
    return rt::Do(server.Port(), "POST", "/slashing/validators/" + path_addr + "/unjail",
                  {{"Content-Type", "application/json"}}, R"({"base_req":{"from":")" + from + R"(","chain_id":"c"}})");
  };
  auto a = post(val.String(), own.String());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find(R"({"type":"halden-sdk/MsgUnjail","value":{"address":")" + val.String()), std::string::npos)
      << a.body;

  struct Case {
    std::string path_addr, from;
    int status;
    std::string body;
  } cases[] = {
      {val.String(), AccAddress(std::vector<uint8_t>(20, 7)).String(), 401,
       R"({"error":"must use own validator address"})"},
      {"%20%20", own.String(), 401, R"({"error":"must use own validator address"})"},
      {val.String(), std::string(40, 'a'), 400, ""},
      {own.String(), own.String(), 500, ""},
  };
  // The rows cover a valid sender with other bytes (7 against 6), a path address that decodes to
  // two spaces, a sender that is not bech32 text, and an account address in the validator's place.
  // The first two share the 401 and its message; the others differ in status, 400 for the bad
  // sender and 500 for the wrong kind of path address.
  for (const auto& c : cases) {
    a = post(c.path_addr, c.from);
    EXPECT_EQ(a.status, c.status) << c.path_addr << " " << c.from << ": " << a.body;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body);
    }
  }
}

TEST(SlashingModule, Basics) {
  AppModuleBasic m;
  EXPECT_EQ(m.Name(), "slashing");
  EXPECT_EQ(m.DefaultGenesis(), amino::json::MustMarshalJSON(types::ModuleCdc(), types::DefaultGenesisState()));
  EXPECT_NE(m.DefaultGenesis().find(R"("signing_infos":{},"missed_blocks":{})"), std::string::npos);
  // The module must accept its own default output, which takes both the decoder and the parameter
  // checks through a full round.
  EXPECT_FALSE(m.ValidateGenesis(m.DefaultGenesis()));
  // A bare word is not valid JSON, so the failure comes from decoding, and the prefix below names
  // the module.
  auto err = m.ValidateGenesis("slashing");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("failed to unmarshal slashing genesis state: ", 0), 0u) << err.Text();
  EXPECT_EQ(m.GetQueryCmd(Codec())->Name(), "slashing");
  EXPECT_EQ(m.GetTxCmd(Codec())->Name(), "slashing");
}

}  // namespace
}  // namespace zyx::sdk::slashing
