#include "framework/chain-app/x/bank/module.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/run_command.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/bank/client/cli/tx.h"
#include "framework/chain-app/x/bank/client/rest/rest.h"
#include "framework/chain-app/x/bank/types/types.h"
#include "libs/cli/registry.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::bank {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;
namespace authtypes = ::zyx::sdk::auth::types;
using sdk::types::AccAddress;

// Built on first call and kept for the whole process. The test registrations must run before the
// codec is made and sealed, which is why both sit in one initializer.
std::shared_ptr<const amino::Codec> Codec() {
  static std::shared_ptr<const amino::Codec> cdc = [] {
    appnode::RegisterForTests();
    return appnode::SealedAppCodec(&types::RegisterCodec);
  }();
  return cdc;
}

// Repeats one byte to fill an address: Addr(0xaa) is the address that forty "a" digits spell.
AccAddress Addr(uint8_t fill) { return AccAddress(std::vector<uint8_t>(20, fill)); }
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

class SendCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings left by an earlier test would otherwise be picked up by this one.
    zcli::Config().Reset();
    app_ = appnode::AppNode::Start();
  }
  void TearDown() override { zcli::Config().Reset(); }

  // Runs "zyxcli tx send <args>" as the client's root binds flags.
  errors::Error Run(std::vector<std::string> args) {
    // The command runs under a "tx" parent, so its own name has to come first in the arguments.
    args.insert(args.begin(), "send");
    // Set on each run because the tests reset the configuration between runs, which drops it.
    zcli::Config().Set("chain-id", "test-chain");
    auto run = appnode::RunCommand("tx", client::cli::SendTxCmd(Codec()), std::move(args));
    // Kept even when the run fails, so tests can check that a refused command printed nothing.
    printed_ = run.out;
    return run.err;
  }

  std::unique_ptr<appnode::AppNode> app_;
  std::string printed_;
};

// Tries both prefix spellings, both letter cases and no prefix; the three must lead to the same 20
// bytes.
TEST_F(SendCmdTest, GenerateOnlyPrintsTheTransferToAFortyDigitRecipient) {
  const std::string hex = "0x" + std::string(40, 'a');
  for (const std::string& to : {hex, "0X" + std::string(40, 'A'), std::string(40, 'a')}) {
    zcli::Config().Reset();
    auto err = Run({Addr(1).String(), to, "10zyx,5abc", "--generate-only"});
    ASSERT_FALSE(err) << err.Text();
    // The output is read back as a transaction instead of compared as text, which shows that what
    // the command prints can be loaded again.
    std::istringstream text(printed_);
    auto tx = auth::client::utils::ReadStdTxFromStream(*Codec(), text);
    ASSERT_FALSE(tx.err) << tx.err.Text() << "\n" << printed_;
    ASSERT_EQ(tx.value.Msgs.size(), 1u);
    const auto* m = dynamic_cast<const types::MsgSend*>(tx.value.Msgs[0].get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->FromAddress, Addr(1));
    EXPECT_EQ(m->ToAddress, Addr(0xaa));
    // The coins were given as 10zyx,5abc and come back ordered by denomination.
    EXPECT_EQ(m->Amount.String(), "5abc,10zyx");
  }
}

// Covers a bech32 address, lengths just below and above 40, and 40 characters of which the last is
// not a digit. The 38 and 42 digit cases are whole bytes, so an even count alone must not be
// enough.
TEST_F(SendCmdTest, RecipientsThatAreNotFortyHexDigitsAreRefused) {
  const std::string bech32 = Addr(2).String();
  for (const std::string& to :
       {bech32, std::string("0xABC"), std::string("0x"), std::string(""), "0x" + std::string(38, 'a'),
        "0x" + std::string(42, 'a'), "0x" + std::string(39, 'a') + "g", std::string(39, 'a') + " "}) {
    zcli::Config().Reset();
    auto err = Run({Addr(1).String(), to, "10zyx", "--generate-only"});
    ASSERT_TRUE(err) << "recipient " << to;
    EXPECT_NE(err.Text().find("expected a hexadecimal address of 40 digits"), std::string::npos) << err.Text();
    // A refusal must leave no partial transaction in the output.
    EXPECT_EQ(printed_, "") << to;
  }
  // The message's own check runs too: an empty amount is refused.
  zcli::Config().Reset();
  // The blank amount gets through the coin parser as an empty list and is stopped by the message
  // check, hence the message with nothing after the colon.
  auto err = Run({Addr(1).String(), std::string(40, '1'), "  ", "--generate-only"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid coins: ");
  EXPECT_EQ(printed_, "");
  zcli::Config().Reset();
  // An uppercase letter in the denomination is refused as well.
  EXPECT_TRUE(Run({Addr(1).String(), std::string(40, '1'), "10Zyx", "--generate-only"}));
}

TEST_F(SendCmdTest, ArgumentCountIsCheckedFirst) {
  // Two arguments, then four. The other texts in the second call are not valid addresses or
  // amounts, so getting the count message shows that nothing was parsed before.
  EXPECT_EQ(Run({Addr(1).String(), std::string(40, '1')}).Text(), "accepts 3 arg(s), received 2");
  zcli::Config().Reset();
  EXPECT_EQ(Run({"a", "b", "c", "d"}).Text(), "accepts 3 arg(s), received 4");
  EXPECT_EQ(printed_, "");
}

// A bad recipient stops a signing send before the node is asked anything.
TEST_F(SendCmdTest, RefusalComesBeforeSigning) {
  // The keyring lives in a temporary directory, so the test touches no real keys.
  testsupport::TempDir home;
  std::istringstream none;
  sdk::client::input::Reader keyring_in(none);
  auto kb = sdk::crypto::keys::NewKeyring("zyx", "test", home.path(), keyring_in);
  ASSERT_FALSE(kb.err) << kb.err.Text();
  auto info = kb.value->CreateAccount(
      "alice", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about", "",
      "40718263", "44'/118'/0'/0/0", "secp256k1");
  ASSERT_FALSE(info.err) << info.err.Text();
  app_->SetAccount(info.value->GetAddress(), 7, 3);
  // Resetting the configuration also clears the home directory, so it is set again before each
  // run; the command must open the same keyring in which alice was created.
  auto send = [&](const std::string& to) {
    zcli::Config().Reset();
    zcli::Config().Set("home", home.path());
    return Run({"alice", to, "10zyx", "--keyring-backend", "test", "--yes", "--node", app_->Remote()});
  };
  for (const std::string& to : {Addr(2).String(), std::string("0xABC"), std::string("")}) {
    ASSERT_TRUE(send(to)) << to;
    // An empty query list shows that the refusal came before the account was looked up, not merely
    // before the broadcast.
    EXPECT_TRUE(app_->Queries().empty()) << to;
    EXPECT_TRUE(app_->Broadcasts().empty()) << to;
  }

  // The same command with a valid recipient does broadcast. Without this run, the empty lists
  // above could also come from a setup that never reaches the node.
  auto err = send(std::string(40, 'b'));
  ASSERT_FALSE(err) << err.Text() << printed_;
  ASSERT_EQ(app_->Broadcasts().size(), 1u);
  authtypes::StdTx tx;
  // The broadcast bytes carry a length prefix, so the plain binary decoder would not fit here.
  ASSERT_FALSE(Codec()->UnmarshalBinaryLengthPrefixed(app_->Broadcasts()[0].tx, &tx));
  ASSERT_EQ(tx.Msgs.size(), 1u);
  const auto* m = dynamic_cast<const types::MsgSend*>(tx.Msgs[0].get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FromAddress, info.value->GetAddress());
  EXPECT_EQ(m->ToAddress, Addr(0xbb));
}

// Registers the module's routes on a real router and sends requests over a local port, so path
// matching and response headers are tested along with the handlers.
class BankRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = appnode::AppNode::Start();
    auto ctx = sdk::client::context::CLIContext{}.WithNodeURI(app_->Remote()).WithCodec(Codec()).WithTrustNode(true);
    AppModuleBasic().RegisterRESTRoutes(ctx, router_);
    server_ = std::make_unique<rt::TestServer>(router_.AsHandler());
  }
  rt::Answer Get(const std::string& target) { return rt::Do(server_->Port(), "GET", target); }
  rt::Answer Post(const std::string& target, const std::string& body) {
    return rt::Do(server_->Port(), "POST", target, {{"Content-Type", "application/json"}}, body);
  }

  std::unique_ptr<appnode::AppNode> app_;
  sdk::client::router::Router router_;
  // Declared last and so destroyed first: the server goes away before the router and the node
  // behind it.
  std::unique_ptr<rt::TestServer> server_;
};

// Follows the transfer route from a good request through its refusals in the order the handler
// checks: path address, then request fields, then sender.
TEST_F(BankRestTest, TransferAnswersTheUnsignedTransaction) {
  const std::string body =
      R"({"base_req":{"from":")" + Addr(1).String() + R"(","chain_id":"c"},"amount":[{"denom":"zyx","amount":"10"}]})";
  auto a = Post("/bank/accounts/" + Addr(2).String() + "/transfers", body);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find(R"("type":"halden-sdk/MsgSend")"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find(R"("to_address":")" + Addr(2).String() + "\""), std::string::npos) << a.body;
  // Null signatures show that the route hands back the transfer unsigned.
  EXPECT_NE(a.body.find(R"("signatures":null)"), std::string::npos) << a.body;

  // A bad path address is refused before the (here broken) body is read.
  a = Post("/bank/accounts/zyx1bad/transfers", "{not json");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body.find("failed to decode JSON payload"), std::string::npos) << a.body;
  a = Post("/bank/accounts/" + Addr(2).String() + "/transfers",
           R"({"base_req":{"from":")" + Addr(1).String() + R"("},"amount":[]})");
  // The empty amount in this body is never reached, because the missing chain id ends the request
  // first.
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(a.body, R"({"error":"chain-id required but not specified"})");
  // A hexadecimal sender passes the request check, then fails as bech32.
  a = Post("/bank/accounts/" + Addr(2).String() + "/transfers",
           R"({"base_req":{"from":")" + std::string(40, '1') + R"(","chain_id":"c"},"amount":[]})");
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_TRUE(app_->Broadcasts().empty());
}

TEST_F(BankRestTest, BalancesQueryTheNode) {
  // The node's reply captures this string by reference, so assigning a new value changes the next
  // answer without registering the query again.
  std::string answer;
  app_->AnswerQuery(
      "custom/bank/balances", [&answer](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes(answer)); });
  app_->SetHeight(12);
  answer = R"([{"denom":"zyx","amount":"3"}])";
  auto a = Get("/bank/balances/" + Addr(1).String() + "?height=5");
  ASSERT_EQ(a.status, 200) << a.body;
  // The request asks for height 5, but the answer shows the 12 the node replied with. The check on
  // the recorded query below confirms that 5 was sent.
  EXPECT_EQ(a.body, R"({"height":"12","result":[{"denom":"zyx","amount":"3"}]})");
  auto qs = app_->Queries("custom/bank/balances");
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(Text(qs[0].data), R"({"Address":")" + Addr(1).String() + R"("})");
  EXPECT_EQ(qs[0].height, 5);

  // The node returns no bytes here, and the route must still answer with a valid empty list.
  answer = "";
  a = Get("/bank/balances/" + Addr(1).String());
  EXPECT_EQ(a.body, R"({"height":"12","result":[]})");

  // An empty error text means that only the status and content type are compared.
  struct Case {
    std::string target;
    int status;
    std::string error;
  } cases[] = {
      {"/bank/balances/zyx1bad", 500, ""},
      {"/bank/balances/" + Addr(1).String() + "?height=-1", 400, "height must be equal or greater than zero"},
      {"/bank/balances/" + Addr(1).String() + "?height=x", 400, ""},
  };
  for (const auto& c : cases) {
    a = Get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target << " " << a.body;
    EXPECT_EQ(a.Header("Content-Type"), "application/json");
    if (!c.error.empty()) {
      EXPECT_EQ(a.body, R"({"error":")" + c.error + R"("})");
    }
  }
  // Replaces the earlier reply with a failing one. The node's error text must come through in the
  // body under status 500.
  app_->AnswerQuery(
      "custom/bank/balances", [](const appnode::Query&) { return appnode::QueryAnswer::Error(9, "sdk", "refused"); });
  a = Get("/bank/balances/" + Addr(1).String());
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error":"refused"})");
}

// Checks the answers that need no node. Turning sending off is valid genesis, while a quoted "yes"
// is not, since the field must be a boolean.
TEST(BankModule, Basics) {
  AppModuleBasic m;
  EXPECT_EQ(m.Name(), "bank");
  EXPECT_EQ(m.DefaultGenesis(), R"({"send_enabled":true})");
  EXPECT_FALSE(m.ValidateGenesis(R"({"send_enabled":false})"));
  for (const char* bad : {"", "not json", R"({"send_enabled":"yes"})"}) {
    auto err = m.ValidateGenesis(bad);
    ASSERT_TRUE(err) << bad;
    // Position 0 limits the search to the start, so the text must begin with this prefix; what
    // follows it is left open.
    EXPECT_EQ(err.Text().rfind("failed to unmarshal bank genesis state: ", 0), 0u) << err.Text();
  }
  EXPECT_EQ(m.GetQueryCmd(Codec()), nullptr);
  auto tx = m.GetTxCmd(Codec());
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(tx->Name(), "bank");
  ASSERT_EQ(tx->Commands().size(), 1u);
  EXPECT_EQ(tx->Commands()[0]->Name(), "send");
}

}  // namespace
}  // namespace zyx::sdk::bank
