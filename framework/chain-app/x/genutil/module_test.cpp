/*
 * Tests the genutil module basic: its default genesis, the errors its genesis check returns, and
 * that it adds no command, type or route. Expected decoder errors are taken from the codec itself,
 * so the tests do not depend on its wording.
 */
#include "framework/chain-app/x/genutil/module.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::genutil {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;

class GenutilModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { appnode::RegisterForTests(); }
  AppModuleBasic basic_;
};

TEST_F(GenutilModuleTest, NameAndDefaultGenesisPassingItsOwnCheck) {
  EXPECT_EQ(basic_.Name(), "genutil");
  EXPECT_EQ(basic_.DefaultGenesis(), R"({"gentxs":[]})");
  EXPECT_FALSE(basic_.ValidateGenesis(basic_.DefaultGenesis()));
}

TEST_F(GenutilModuleTest, GenesisThatDoesNotDecode) {
  // Text that is not JSON, empty text, and a well-formed object whose member has the wrong type.
  for (const std::string text : {"not json", "", R"({"gentxs":5})"}) {
    types::GenesisState probe;
    const errors::Error decoder = amino::json::UnmarshalJSON(types::ModuleCdc(), text, &probe);
    ASSERT_TRUE(decoder) << text;
    const errors::Error err = basic_.ValidateGenesis(text);
    EXPECT_EQ(err.Text(), "failed to unmarshal genutil genesis state: " + decoder.Text()) << text;
    // The decoder's error stays reachable as the cause, beneath the prefixed text.
    EXPECT_EQ(err.Cause().Text(), decoder.Text()) << text;
  }
  // A decoded state goes on to the transactions' check.
  EXPECT_EQ(basic_.ValidateGenesis(R"({"gentxs":[{"msg":[]}]})").Text(), [] {
    // Decoding the same transaction directly gives the expected text, which shows that this error
    // arrives without the "failed to unmarshal" prefix.
    auth::types::StdTx tx;
    return amino::json::UnmarshalJSON(types::ModuleCdc(), R"({"msg":[]})", &tx).Text();
  }());
}

TEST_F(GenutilModuleTest, AddsNoCommandRouteOrType) {
  EXPECT_EQ(basic_.GetQueryCmd(appnode::TestCodec()), nullptr);
  EXPECT_EQ(basic_.GetTxCmd(appnode::TestCodec()), nullptr);

  auto cdc = sdk::codec::New();
  basic_.RegisterCodec(*cdc);
  // Had the module registered StdTx, the JSON would open with a "type" envelope. Starting at "msg"
  // shows that the codec does not know the type.
  EXPECT_TRUE(amino::json::MarshalJSON(*cdc, auth::types::StdTx{}).value.rfind("{\"msg\":", 0) == 0);

  ::zyx::sdk::client::router::Router r;
  basic_.RegisterRESTRoutes(::zyx::sdk::client::context::CLIContext{}, r);
  rt::TestServer server(r.AsHandler());
  EXPECT_EQ(rt::Do(server.Port(), "GET", "/txs").status, 404);
}

}  // namespace
}  // namespace zyx::sdk::genutil
