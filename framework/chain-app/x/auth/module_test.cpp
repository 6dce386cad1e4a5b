/*
 * Checks the auth module from the outside through AppModuleBasic: the default genesis text, the
 * errors of its genesis check, the command trees, the type names put on a codec and the REST
 * route. The fixture calls appnode::RegisterForTests before each test. The genesis tests compare
 * whole error texts, so the wording is pinned as well as the outcome. The REST test sends requests
 * over a local port to a server that wraps the router, with a test node behind it.
 */
#include "framework/chain-app/x/auth/module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/types/account.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::auth {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;

// Goes one level deep and keeps the order of Commands(), so a comparison with a list pins the
// order of the subcommands too.
std::vector<std::string> Names(const ::zyx::cli::CommandPtr& cmd) {
  std::vector<std::string> out;
  for (const auto& c : cmd->Commands()) out.push_back(c->Name());
  return out;
}

class AuthModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { appnode::RegisterForTests(); }
  AppModuleBasic basic_;
};

TEST_F(AuthModuleTest, NameAndDefaultGenesisPassingItsOwnCheck) {
  EXPECT_EQ(basic_.Name(), "auth");
  // The whole text is compared, so member order and the lack of spaces count. The parameters are
  // quoted because amino JSON writes 64-bit integers as strings.
  EXPECT_EQ(basic_.DefaultGenesis(),
            R"({"params":{"max_memo_characters":"256","tx_sig_limit":"7","tx_size_cost_per_byte":"0",)"
            R"("sig_verify_cost_ed25519":"590","sig_verify_cost_secp256k1":"1000"},"accounts":[]})");
  EXPECT_FALSE(basic_.ValidateGenesis(basic_.DefaultGenesis()));
}

TEST_F(AuthModuleTest, GenesisChecks) {
  for (const std::string text : {"not json", ""}) {
    types::GenesisState probe;
    // The same text is decoded directly first, so the expected message is built from the decoder's
    // own words and only the prefix is fixed here.
    const errors::Error decoder = amino::json::UnmarshalJSON(types::ModuleCdc(), text, &probe);
    ASSERT_TRUE(decoder) << text;
    const errors::Error err = basic_.ValidateGenesis(text);
    EXPECT_EQ(err.Text(), "failed to unmarshal auth genesis state: " + decoder.Text()) << text;
    // The prefixed error must still hand back the decoder's error as its cause.
    EXPECT_EQ(err.Cause().Text(), decoder.Text()) << text;
  }
  // Decoded, the parameters are checked, then the accounts.
  std::string zero_memo = basic_.DefaultGenesis();
  // The search text with its two quotes is 5 characters long, hence the length. The new value
  // stays quoted so that decoding succeeds and the parameter check is what fails.
  zero_memo.replace(zero_memo.find("\"256\""), 5, "\"0\"");
  EXPECT_EQ(basic_.ValidateGenesis(zero_memo).Text(), "invalid max memo characters: 0");

  types::BaseAccount acc;
  acc.Address = sdk::types::AccAddress(std::vector<uint8_t>(20, 7));
  auto state = types::DefaultGenesisState();
  // Two separate objects with one address. Neither has a key, so each would pass its own Validate
  // and the repeated address is the one fault.
  state.Accounts = {std::make_shared<types::BaseAccount>(acc), std::make_shared<types::BaseAccount>(acc)};
  EXPECT_EQ(basic_.ValidateGenesis(amino::json::MustMarshalJSON(types::ModuleCdc(), state)).Text(),
            "duplicate account found in genesis state; address: " + acc.Address.String());
}

TEST_F(AuthModuleTest, CommandGroups) {
  auto query = basic_.GetQueryCmd(appnode::TestCodec());
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->Name(), "auth");
  EXPECT_EQ(Names(query), std::vector<std::string>{"account"});

  auto tx = basic_.GetTxCmd(appnode::TestCodec());
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(tx->Name(), "auth");
  // The extra parentheses keep the macro from splitting its arguments at the comma between the two
  // names.
  EXPECT_EQ(Names(tx), (std::vector<std::string>{"multisign", "sign"}));
}

TEST_F(AuthModuleTest, RegisterCodecKnowsAccountsAndStdTx) {
  auto cdc = sdk::codec::New();
  basic_.RegisterCodec(*cdc);
  sdk::codec::RegisterCrypto(*cdc);
  // Held as an interface pointer, so encoding needs both the interface and the concrete type on
  // the codec.
  types::AccountPtr acc = std::make_shared<types::BaseAccount>();
  // rfind with position 0 can match at the start alone, which makes this a prefix test. The value
  // after the wrapper is left open.
  EXPECT_EQ(amino::json::MustMarshalJSON(*cdc, acc).rfind(R"({"type":"halden-sdk/Account","value":)", 0), 0u);
  EXPECT_EQ(amino::json::MustMarshalJSON(*cdc, types::StdTx{}).rfind(R"({"type":"halden-sdk/StdTx","value":)", 0), 0u);
}

TEST_F(AuthModuleTest, RESTRoutesHoldOnlyTheAccountRoute) {
  auto app = appnode::AppNode::Start();
  const sdk::types::AccAddress addr(std::vector<uint8_t>(20, 3));
  app->SetAccount(addr, 1, 2);
  ::zyx::sdk::client::router::Router r;
  basic_.RegisterRESTRoutes(
      ::zyx::sdk::client::context::CLIContext{}
          .WithNodeURI(app->Remote())
          .WithCodec(appnode::TestCodec())
          .WithTrustNode(true),
      r);
  rt::TestServer server(r.AsHandler());
  EXPECT_EQ(rt::Do(server.Port(), "GET", "/auth/accounts/" + addr.String()).status, 200);
  for (const char* target : {"/txs", "/txs/0A0B"}) {
    auto a = rt::Do(server.Port(), "GET", target);
    EXPECT_EQ(a.status, 404) << target;
    // A handler could answer 404 for a transaction it does not find, so the status alone would not
    // show that the path has no route. The body is compared as well.
    EXPECT_EQ(a.body, "404 page not found\n") << target;
  }
}

}  // namespace
}  // namespace zyx::sdk::auth
