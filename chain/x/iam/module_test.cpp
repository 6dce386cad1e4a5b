/*
 * Runs the iam commands and REST routes against an in-process test node and checks what they print
 * or return. The fixture starts a new node per test with the main account at sequence 9, the nonce
 * expected in generated messages. Commands take their settings from a global configuration, so it
 * is reset before and after each test. Run stores the output in printed_, and PrintedSetPerm
 * decodes it from there.
 */
#include "chain/x/iam/module.h"

#include <gtest/gtest.h>

#include <sstream>

#include "chain/x/iam/types/codec.h"
#include "chain/x/iam/types/msgs.h"
#include "chain/x/iam/types/sub_account.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/run_command.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"

namespace zyx::chain::iam {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;
namespace authutils = ::zyx::sdk::auth::client::utils;
using sdk::types::AccAddress;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Built once and shared by the whole test program. The test registrations run before the codec is
// sealed, as later ones would be refused.
CodecPtr Codec() {
  static CodecPtr cdc = [] {
    appnode::RegisterForTests();
    return appnode::SealedAppCodec([](amino::Codec& c) { AppModuleBasic().RegisterCodec(c); });
  }();
  return cdc;
}

class IAMModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zcli::Config().Reset();
    // Called for its effect: the shared codec exists before the node starts.
    Codec();
    app_ = appnode::AppNode::Start();
    // The 9 is the sequence that later appears as the nonce; the 4 before it is a different
    // number, so a mix-up of the two would show.
    app_->SetAccount(main_, 4, 9, {});
  }
  void TearDown() override { zcli::Config().Reset(); }

  // Puts the settings into the global configuration and runs the tx or query tree with "iam" added
  // in front of the arguments. Group names other than "tx" use the query tree. The output is saved
  // even when the command fails.
  errors::Error Run(const std::string& group, std::vector<std::string> args, const std::string& output = "json") {
    zcli::Config().Set("node", app_->Remote());
    zcli::Config().Set("trust-node", true);
    zcli::Config().Set("output", output);
    zcli::Config().Set("chain-id", "test-chain");
    args.insert(args.begin(), "iam");
    auto run = appnode::RunCommand(
        group, group == "tx" ? AppModuleBasic().GetTxCmd(Codec()) : AppModuleBasic().GetQueryCmd(Codec()), args);
    printed_ = run.out;
    return run.err;
  }

  // Returns null unless the printed transaction holds exactly one message and it is a MsgSetPerm.
  // The pointer is into tx_, so it stays valid only until the next call replaces that transaction.
  const types::MsgSetPerm* PrintedSetPerm() {
    std::istringstream text(printed_);
    auto read = authutils::ReadStdTxFromStream(*Codec(), text);
    EXPECT_FALSE(read.err) << read.err.what() << printed_;
    tx_ = read.value;
    if (tx_.Msgs.size() != 1) return nullptr;
    return dynamic_cast<const types::MsgSetPerm*>(tx_.Msgs[0].get());
  }

  std::unique_ptr<appnode::AppNode> app_;
  const AccAddress main_{std::vector<uint8_t>(20, 1)};
  const AccAddress sub_{std::vector<uint8_t>(20, 2)};
  std::string printed_;
  sdk::auth::types::StdTx tx_;
};

TEST_F(IAMModuleTest, QuerySubAccount) {
  types::SubAccount s;
  s.Base->Address = sub_;
  s.Base->Sequence = 3;
  s.MainAddress.addr = main_;
  s.Perms = chain::types::PermValues{{1, 3}};
  // The codec's JSON form for a registered type: its name beside its value. The command needs the
  // name to recover a SubAccount.
  const std::string envelope = "{\"type\":\"iam/SubAccount\",\"value\":" + s.MarshalJSON().value + "}";
  const std::string hex = "0x0202020202020202020202020202020202020202";
  app_->AnswerQuery("custom/iam/subacc/" + hex,
                    [envelope](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes(envelope)); });
  ASSERT_FALSE(Run("query", {"subacc", hex}));
  EXPECT_EQ(printed_, envelope + "\n");
  ASSERT_FALSE(Run("query", {"subacc", hex}, "text"));
  // In text mode the account is a single YAML block text, hence the leading bar and the indented
  // lines.
  EXPECT_EQ(printed_.rfind("|\n  address: 0x0202020202020202020202020202020202020202\n", 0), 0u) << printed_;

  // No answer is set for this path, so the node's failure must come back with the command's own
  // prefix.
  auto err = Run("query", {"subacc", "nothing"});
  ASSERT_TRUE(err);
  EXPECT_EQ(std::string(err.what()).rfind("could not resolve: ", 0), 0u) << err.what();
}

TEST_F(IAMModuleTest, SetPermGeneratesWithTheSequenceAsNonce) {
  auto first = Run("tx", {"setperm", sub_.String(), "3,1,3", "--generate-only", "--from", main_.String()});
  ASSERT_FALSE(first) << first.what() << printed_;
  const auto* m = PrintedSetPerm();
  ASSERT_NE(m, nullptr) << printed_;
  // Sorted with the duplicate kept, from the typed "3,1,3".
  EXPECT_EQ(m->Perms.values, (std::vector<int32_t>{1, 3, 3}));
  EXPECT_EQ(m->AccountNonce, 9u);
  EXPECT_EQ(m->MainAddr.Bytes(), main_.Bytes());

  // Counts account lookups to show the order: the permissions "0,1" parse, the node is asked once,
  // and only then does validation refuse them.
  const size_t before = app_->Queries("custom/acc/account").size();
  auto err = Run("tx", {"setperm", sub_.String(), "0,1", "--generate-only", "--from", main_.String()});
  ASSERT_TRUE(err);
  EXPECT_NE(std::string(err.what()).find("Perm value is invalid"), std::string::npos) << err.what();
  EXPECT_EQ(app_->Queries("custom/acc/account").size(), before + 1);  // asked first

  // The permission is acceptable here, so the refusal comes from using one address as both main
  // and sub account.
  err = Run("tx", {"setperm", main_.String(), "1", "--generate-only", "--from", main_.String()});
  ASSERT_TRUE(err);
  EXPECT_NE(std::string(err.what()).find("mainaddr subaddr must be not equals"), std::string::npos);
  // The piece after the comma is " 2", and its leading space makes it fail; pieces are not
  // trimmed.
  EXPECT_TRUE(Run("tx", {"setperm", sub_.String(), "1, 2", "--generate-only", "--from", main_.String()}));
  EXPECT_TRUE(Run("tx", {"setperm", sub_.String(), "", "--generate-only", "--from", main_.String()}));
  err = Run("tx", {"delacc", main_.String(), "--generate-only", "--from", main_.String()});
  ASSERT_TRUE(err);
  EXPECT_NE(std::string(err.what()).find("mainaddr subaddr must be not equals"), std::string::npos);
  EXPECT_FALSE(Run("tx", {"delacc", sub_.String(), "--generate-only", "--from", main_.String()})) << printed_;
}

TEST_F(IAMModuleTest, ParsePerms) {
  EXPECT_EQ(ParsePerms("3,1,3").value.values, (std::vector<int32_t>{1, 3, 3}));
  // Negative numbers parse. Whether a value is a permitted permission is left to the message's
  // validation.
  EXPECT_EQ(ParsePerms("-1").value.values, (std::vector<int32_t>{-1}));
  EXPECT_TRUE(ParsePerms("1,").err);
  // This is 2 to the power 32, beyond the signed 32-bit limit of 2147483647.
  EXPECT_TRUE(ParsePerms("4294967296").err);
}

TEST_F(IAMModuleTest, Routes) {
  sdk::client::router::Router router;
  auto ctx = sdk::client::context::CLIContext{}
                 .WithNodeURI(app_->Remote())
                 .WithCodec(Codec())
                 .WithTrustNode(true)
                 .WithHeight(5);
  AppModuleBasic().RegisterRESTRoutes(ctx, router);
  rt::TestServer server(router.AsHandler());
  // The node stands at 77 while the context asks for 5. The reply must carry 5, the height of the
  // context.
  app_->SetHeight(77);
  app_->AnswerQuery(
      "custom/iam/subacc/abc", [](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes("{\"x\":1}")); });
  auto a = rt::Do(server.Port(), "GET", "/iam/subacc/abc");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("\"height\":\"5\""), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("\"result\":{\"x\":1}"), std::string::npos) << a.body;
  // A path the node has no answer for becomes a 404.
  a = rt::Do(server.Port(), "GET", "/iam/subacc/other");
  EXPECT_EQ(a.status, 404);

  // The base request names a different sender than the body's top-level "from". The message must
  // carry the latter, main_, together with its sequence 9.
  const AccAddress other(std::vector<uint8_t>(20, 7));
  const std::string body =
      "{\"base_req\":{\"from\":\"" + other.String() + "\",\"chain_id\":\"test-chain\"},\"from\":\"" + main_.String() +
      "\",\"sub_addr\":\"" + sub_.String() + "\",\"perms\":\"2,1\"}";
  a = rt::Do(server.Port(), "POST", "/iam/setperm", {{"Content-Type", "application/json"}}, body);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find("\"main_addr\":\"" + main_.String() + "\""), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("\"nonce\":\"9\""), std::string::npos) << a.body;
  // A body that is not JSON is refused with 400.
  a = rt::Do(server.Port(), "POST", "/iam/setperm", {{"Content-Type", "application/json"}}, "nope");
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find("failed to decode JSON payload"), std::string::npos) << a.body;
  const std::string del =
      "{\"base_req\":{\"from\":\"" + main_.String() + "\",\"chain_id\":\"test-chain\"},\"from\":\"" + main_.String() +
      "\",\"sub_addr\":\"" + sub_.String() + "\"}";
  // The delete route reads its addresses from the request body, not from the path.
  a = rt::Do(server.Port(), "DELETE", "/iam/delacc", {{"Content-Type", "application/json"}}, del);
  EXPECT_EQ(a.status, 200) << a.body;
}

TEST_F(IAMModuleTest, Genesis) {
  AppModuleBasic m;
  EXPECT_EQ(m.DefaultGenesis(), "{}");
  // Even text that is not JSON passes, since genesis input is ignored.
  EXPECT_FALSE(m.ValidateGenesis("not json"));
  EXPECT_EQ(m.Name(), "iam");
}

}  // namespace
}  // namespace zyx::chain::iam
