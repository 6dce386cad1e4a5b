// The module basic, and through it the "evm" commands and REST routes
// against a fake node.
#include "chain/x/evm/module.h"

#include <gtest/gtest.h>

#include <sstream>

#include "chain/x/evm/client/rest/rest.h"
#include "chain/x/evm/types/codec.h"
#include "chain/x/evm/types/msgs.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/run_command.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "libs/cli/registry.h"
#include "libs/testsupport/testsupport.h"
#include "libs/ethereum/common.h"

namespace zyx::chain::evm {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;
namespace authutils = ::zyx::sdk::auth::client::utils;
using sdk::types::AccAddress;
using sdk::types::module::CodecPtr;

// Gives text the byte form in which the canned node answers below are built.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The static initialiser runs once per process, so the tests share one sealed codec. Commands
// encode with it and Printed decodes with it, which is why the module's types are registered in it
// through the module basic itself.
CodecPtr Codec() {
  static CodecPtr cdc = [] {
    appnode::RegisterForTests();
    types::RegisterModuleCodec();
    return appnode::SealedAppCodec([](amino::Codec& c) { AppModuleBasic().RegisterCodec(c); });
  }();
  return cdc;
}

TEST(EVMModuleBasic, NameAndDefaultGenesisValidates) {
  AppModuleBasic basic;
  EXPECT_EQ(basic.Name(), "evm");
  const std::string genesis = basic.DefaultGenesis();
  EXPECT_NE(genesis.find("\"evm_denom\":\"zyx\""), std::string::npos) << genesis;
  EXPECT_FALSE(basic.ValidateGenesis(genesis));
  // A lone brace is cut-off JSON. Only the start of the message is compared, as the rest is the
  // decoder's own wording.
  auto err = basic.ValidateGenesis("{");
  ASSERT_TRUE(err);
  EXPECT_EQ(std::string(err.what()).rfind("failed to unmarshal evm genesis state: ", 0), 0u) << err.what();
}

// Runs the module's commands against a fake node that is started afresh for each test. Run leaves
// what the command printed in printed_, and Printed decodes a transaction from there, so Printed
// must follow the Run it is about. The 9 given to SetAccount is the sequence that later turns up
// as the nonce of the messages.
class EVMModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration is global to the process, so it is reset on both sides of a test.
    // Otherwise a "home" set by one test would reach the next.
    zcli::Config().Reset();
    // Called for its side effect: the registrations are in place before the node starts.
    Codec();
    app_ = appnode::AppNode::Start();
    app_->SetAccount(from_, 4, 9, {});
  }
  void TearDown() override { zcli::Config().Reset(); }

  // Runs one command of the "tx" group, or of the query group for any other name. Each call
  // overwrites printed_, so only the last output can be examined.
  errors::Error Run(const std::string& group, std::vector<std::string> args, bool generate_only = true,
                    const std::string& typed = "") {
    zcli::Config().Set("node", app_->Remote());
    zcli::Config().Set("trust-node", true);
    zcli::Config().Set("output", "json");
    zcli::Config().Set("chain-id", "test-chain");
    // The group's root command comes first: {"send", ...} becomes "evm send ...".
    args.insert(args.begin(), "evm");
    if (group == "tx" && generate_only) {
      // Appended at the end, so arguments that contain "--" need generate_only off and must carry
      // these flags themselves, before the "--". After it they would be read as plain arguments.
      args.insert(args.end(), {"--generate-only", "--from", from_.String()});
    }
    auto run = appnode::RunCommand(
        group, group == "tx" ? AppModuleBasic().GetTxCmd(Codec()) : AppModuleBasic().GetQueryCmd(Codec()), args, typed);
    printed_ = run.out;
    return run.err;
  }

  // The one message of the printed unsigned transaction.
  template <class M>
  std::shared_ptr<const M> Printed() {
    std::istringstream text(printed_);
    auto read = authutils::ReadStdTxFromStream(*Codec(), text);
    // EXPECT rather than ASSERT, because the fatal form only compiles in a function returning
    // void.
    EXPECT_FALSE(read.err) << read.err.what() << printed_;
    // Null stands for no message or several, and the cast below gives null for a message of
    // another type. Callers therefore check the pointer before using it.
    if (read.value.Msgs.size() != 1) return nullptr;
    return std::dynamic_pointer_cast<const M>(read.value.Msgs[0]);
  }

  std::unique_ptr<appnode::AppNode> app_;
  // Fixed bytes keep the derived hex and contract addresses the same on each run, and different
  // bytes keep sender and recipient apart.
  const AccAddress from_{std::vector<uint8_t>(20, 1)};
  const AccAddress to_{std::vector<uint8_t>(20, 2)};
  std::string printed_;
};

TEST_F(EVMModuleTest, SendReadsDataAndAmount) {
  struct Case {
    std::string amount, data;
    int64_t want_amount;
    std::vector<uint8_t> want_data;
  };
  // Amounts may be decimal, hexadecimal ("0x10" is 16) or grouped with underscores ("1_000" is
  // 1000). Data gives the same byte 0xab with or without its "0x".
  for (const auto& c :
       std::vector<Case>{{"5", "ab", 5, {0xab}}, {"0x10", "0xab", 16, {0xab}}, {"1_000", "", 1000, {}}}) {
    std::vector<std::string> args = {"send", to_.String(), c.amount};
    // Left out altogether rather than passed as an empty argument, so the third case covers a send
    // without data.
    if (!c.data.empty()) args.push_back(c.data);
    auto err = Run("tx", args);
    ASSERT_FALSE(err) << c.amount << ": " << err.what() << printed_;
    auto m = Printed<types::MsgVelmor>();
    ASSERT_NE(m, nullptr) << printed_;
    EXPECT_EQ(m->Amount.Int64(), c.want_amount);
    EXPECT_EQ(m->Payload, c.want_data);
    EXPECT_EQ(m->AccountNonce, 9u);
    // No price was given on the command line, so this is the default.
    EXPECT_EQ(m->Price.String(), "1000000000");
    ASSERT_TRUE(m->Recipient);
    EXPECT_EQ(*m->Recipient, to_);
    EXPECT_EQ(m->From, from_);
  }

  // Only the lower-case prefix is recognised; the decoding error is shown.
  for (const char* bad : {"0Xab", "abc"}) {
    // Cleared so that the empty query list below proves the data was refused before the node was
    // asked for anything. "abc" fails for its odd number of digits.
    app_->ClearRecords();
    auto err = Run("tx", {"send", to_.String(), "1", bad});
    ASSERT_TRUE(err) << bad;
    EXPECT_NE(printed_.find(err.what()), std::string::npos) << bad << ": " << printed_;
    EXPECT_TRUE(app_->Queries().empty()) << bad;
  }
  // After "--", since "-1" would read as a flag.
  auto negative = Run("tx", {"send", to_.String(), "--generate-only", "--from", from_.String(), "--", "-1"}, false);
  ASSERT_TRUE(negative);
  // The sign is refused by the command itself, with a message of its own.
  EXPECT_EQ(std::string(negative.what()).rfind("amount cannot be negative: ", 0), 0u) << negative.what();
  EXPECT_TRUE(app_->Broadcasts().empty());
}

TEST_F(EVMModuleTest, CreatePrintsTheContractAddress) {
  auto err = Run("tx", {"create", "6080"});
  ASSERT_FALSE(err) << err.what() << printed_;
  // The address of a created contract follows from the sender and its nonce, so the expected value
  // must use the sequence 9 set in SetUp.
  const auto contract = ethereum::CreateAddress(ethereum::BytesToAddress(from_.Bytes()), 9);
  const std::string tail = "Contract will be deployed to: \nHex: " + ethereum::AddressHex(contract) +
                           "\nHalden Address: " + AccAddress(std::span<const uint8_t>(contract)).String() + "\n";
  // Guards the unsigned subtraction below, which would wrap round if the output were shorter than
  // the tail.
  ASSERT_GE(printed_.size(), tail.size());
  EXPECT_EQ(printed_.substr(printed_.size() - tail.size()), tail) << printed_;
  // Cuts off the address lines, leaving just the transaction JSON for Printed to read.
  printed_.resize(printed_.size() - tail.size());
  auto m = Printed<types::MsgVelmor>();
  ASSERT_NE(m, nullptr);
  // A missing recipient is what makes the message a contract creation.
  EXPECT_FALSE(m->Recipient);
  EXPECT_TRUE(m->Amount.IsZero());
  EXPECT_EQ(m->Payload, (std::vector<uint8_t>{0x60, 0x80}));
}

// Takes the path that signs with a stored key instead of printing the transaction, and answers no
// when asked to confirm. The address must still be printed, and nothing may reach the node as a
// broadcast.
TEST_F(EVMModuleTest, CreatePrintsTheAddressAlsoWhenDeclined) {
  testsupport::TempDir home;
  std::istringstream none;
  // The keyring wants an input reader; this one has nothing to give, so setting up the key cannot
  // depend on typed input.
  sdk::client::input::Reader in(none);
  auto kb = errors::Must(sdk::crypto::keys::NewKeyring("zyx", "test", home.path(), in));
  const auto alice =
      errors::Must(
          kb->CreateAccount(
              "alice", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
              "", "", "44'/118'/0'/0/0", "secp256k1"))
          ->GetAddress();
  // Closed before the command runs, because the command opens its own keyring over the same
  // directory.
  kb->CloseDB();
  // Sequence 5 here, so the contract address below is derived with nonce 5 and not the fixture's
  // 9.
  app_->SetAccount(alice, 2, 5, {});
  // Run sets other keys and does not reset the configuration, so this value is still there when
  // the command looks for "alice".
  zcli::Config().Set("home", home.path());
  ::testing::internal::CaptureStderr();
  auto err = Run("tx", {"create", "6080", "--from", "alice", "--keyring-backend", "test"}, false, "n\n");
  const std::string errout = ::testing::internal::GetCapturedStderr();
  // Declining is a normal end of the command, not an error; the notice goes to standard error.
  ASSERT_FALSE(err) << err.what();
  EXPECT_NE(errout.find("cancelled transaction"), std::string::npos) << errout;
  EXPECT_TRUE(app_->Broadcasts().empty());
  const auto contract = ethereum::CreateAddress(ethereum::BytesToAddress(alice.Bytes()), 5);
  EXPECT_NE(
      printed_.find("Contract will be deployed to: \nHex: " + ethereum::AddressHex(contract) + "\n"), std::string::npos)
      << printed_;
}

TEST_F(EVMModuleTest, SetNameCountsBytes) {
  // One byte too few and one too many, so the length is pinned from both sides.
  for (const std::string name : {"abcdefghi", "abcdefghijk"}) {
    auto err = Run("tx", {"setname", name});
    ASSERT_TRUE(err) << name;
    EXPECT_EQ(std::string(err.what()), "invalid request: name length must be 10") << name;
  }
  auto err = Run("tx", {"setname", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"});  // five characters, ten bytes
  ASSERT_FALSE(err) << err.what();
  auto m = Printed<types::MsgSetAccName>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->AccountNonce, 9u);
  EXPECT_EQ(m->Owner, from_);
}

TEST_F(EVMModuleTest, QueriesSendTheirPaths) {
  const std::string hex = ethereum::AddressHex(ethereum::BytesToAddress(to_.Bytes()));
  // 62 zeros and "07" make 64 digits, a full 32-byte storage key. The short key "07" in the first
  // query must be padded on the left to this same text.
  const std::string key = "0x" + std::string(62, '0') + "07";
  const std::string path = "custom/evm/storage/" + hex + "/" + key;
  app_->AnswerQuery(
      path, [](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes(R"({"value":"AQ=="})")); });
  // The account as a chain address with a short key, then in hex with the full key: both must
  // arrive at one path, hence the two recorded queries.
  ASSERT_FALSE(Run("query", {"storage", to_.String(), "07"})) << printed_;
  ASSERT_FALSE(Run("query", {"storage", hex, key})) << printed_;
  EXPECT_EQ(app_->Queries(path).size(), 2u);
  EXPECT_EQ(printed_, "{\"value\":\"AQ==\"}\n");

  app_->AnswerQuery("custom/evm/name/" + hex, [](const appnode::Query&) {
    return appnode::QueryAnswer::Value(Bytes(R"({"name":"abcdefghij"})"));
  });
  // The hex address is also accepted without its "0x", while the path sent still has it.
  ASSERT_FALSE(Run("query", {"name", hex.substr(2)}));
  EXPECT_NE(printed_.find("abcdefghij"), std::string::npos);

  // With the records cleared, the empty list below shows that a bad address stops the command
  // before any query is sent.
  app_->ClearRecords();
  auto bad = Run("query", {"code", "nothing"});
  ASSERT_TRUE(bad);
  EXPECT_NE(std::string(bad.what()).find("could not parse account address"), std::string::npos) << bad.what();
  EXPECT_TRUE(app_->Queries().empty());

  app_->AnswerQuery(
      "custom/evm/code/" + hex, [](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes("{")); });
  EXPECT_TRUE(Run("query", {"code", hex}));  // an answer that does not decode
  // No answer was set up for this path, so the node's refusal comes back behind the command's own
  // prefix.
  auto unresolved = Run("query", {"subaddr", hex});
  ASSERT_TRUE(unresolved);
  EXPECT_EQ(std::string(unresolved.what()).rfind("could not resolve: ", 0), 0u);
}

TEST_F(EVMModuleTest, Routes) {
  sdk::client::router::Router router;
  auto ctx = sdk::client::context::CLIContext{}.WithNodeURI(app_->Remote()).WithCodec(Codec()).WithTrustNode(true);
  // As the server wiring does: once directly, once through the module basic.
  client::rest::RegisterRoutes(ctx, router, "evm");
  // Registers the same paths a second time on the same router, which must neither fail nor answer
  // a request twice.
  AppModuleBasic().RegisterRESTRoutes(ctx, router);
  rt::TestServer server(router.AsHandler());

  // Posts a request whose fixed part is the sender and chain id. The extra fields are raw JSON
  // pasted after "from", so they must begin with a comma.
  const auto post = [&](const std::string& route, const std::string& fields) {
    const std::string body = "{\"base_req\":{\"from\":\"" + from_.String() +
                             "\",\"chain_id\":\"test-chain\"},\"from\":\"" + from_.String() + "\"" + fields + "}";
    return rt::Do(server.Port(), "POST", route, {{"Content-Type", "application/json"}}, body);
  };
  auto a = post("/evm/create", R"(,"to":"","value":"0","data":"6080")");
  ASSERT_EQ(a.status, 200) << a.body;
  // "YIA=" is the base64 of the bytes 0x60 0x80, which shows that the hex data was decoded and not
  // passed on as text.
  EXPECT_NE(a.body.find("\"input\":\"YIA=\""), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("\"gas\":\"10000000\""), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("\"gasPrice\":\"1000000000\""), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("\"nonce\":\"9\""), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("\"to\":\"zyx"), std::string::npos) << a.body;
  // Comparing whole bodies shows that the "0x" prefix on the data makes no difference anywhere in
  // the transaction.
  EXPECT_EQ(a.body, post("/evm/create", R"(,"to":"","value":"0","data":"0x6080")").body);

  a = post("/evm/send", R"(,"to":")" + to_.String() + R"(","value":"0x10","data":"")");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find("\"value\":\"16\""), std::string::npos) << a.body;

  // The upper-case prefix is refused here just as on the command line.
  EXPECT_EQ(post("/evm/create", R"(,"to":"","value":"0","data":"0X6080")").status, 400);
  // An empty value is an error and is not read as zero.
  a = post("/evm/send", R"(,"to":"","value":"","data":"")");
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find("invalid value"), std::string::npos) << a.body;

  for (const std::string name : {"abcdefghi", "abcdefghijk"}) {
    a = post("/evm/setname", R"(,"name":")" + name + "\"");
    EXPECT_EQ(a.status, 400) << name;
    EXPECT_NE(a.body.find("invalid request: name length must be 10"), std::string::npos) << a.body;
  }
  EXPECT_EQ(post("/evm/setname", R"(,"name":"abcdefghij")").status, 200);

  // The segment goes to the node as it is; the node's refusal is a 404.
  app_->ClearRecords();
  // Unlike the query command, which refuses an unreadable address itself, the route asks the node.
  a = rt::Do(server.Port(), "GET", "/evm/subaddr/notanaddress");
  EXPECT_EQ(a.status, 404);
  EXPECT_NE(a.body.find("unknown query path: custom/evm/subaddr/notanaddress"), std::string::npos) << a.body;
  EXPECT_EQ(app_->Queries("custom/evm/subaddr/notanaddress").size(), 1u);  // one answer for two registrations
  app_->AnswerQuery("custom/evm/name/x",
                    [](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes("{\"name\":\"n\"}")); });
  a = rt::Do(server.Port(), "GET", "/evm/name/x");
  EXPECT_EQ(a.status, 200);
  // The node's JSON is placed under "result" as an object, not as quoted text.
  EXPECT_NE(a.body.find("\"result\":{\"name\":\"n\"}"), std::string::npos) << a.body;
}

}  // namespace
}  // namespace zyx::chain::evm
