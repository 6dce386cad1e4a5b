/*
 * Runs the crisis module basic as a command-line client would: it builds the transaction command
 * group, executes it through the appnode helper and reads the printed transaction back into a
 * typed message. The second test takes the module object through its name, default genesis,
 * genesis checks and command getters. Both share one sealed codec, and because command settings
 * live in a global Config, the first test resets that around its runs.
 */
#include "framework/chain-app/x/crisis/module.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/chain-app/testutil/appnode/run_command.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/crisis/types/types.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::crisis {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;

// The static initializer runs once, on the first call, so registration comes before the codec is
// built and later calls hand out the same pointer.
std::shared_ptr<const amino::Codec> Codec() {
  static std::shared_ptr<const amino::Codec> cdc = [] {
    appnode::RegisterForTests();
    return appnode::SealedAppCodec(&types::RegisterCodec);
  }();
  return cdc;
}

TEST(CrisisModule, InvariantBrokenGenerateOnlyPrintsTheReport) {
  ::zyx::cli::Config().Reset();
  ::zyx::cli::Config().Set("chain-id", "c");
  const sdk::types::AccAddress from(std::vector<uint8_t>(20, 7));
  auto run = appnode::RunCommand(
      "tx", AppModuleBasic().GetTxCmd(Codec()),
      {"crisis", "invariant-broken", "bank", "total supply", "--generate-only", "--from", from.String()});
  ASSERT_FALSE(run.err) << run.err.Text();
  std::istringstream text(run.out);
  auto tx = auth::client::utils::ReadStdTxFromStream(*Codec(), text);
  ASSERT_FALSE(tx.err) << tx.err.Text() << "\n" << run.out;
  ASSERT_EQ(tx.value.Msgs.size(), 1u);
  const auto* m = dynamic_cast<const types::MsgVerifyInvariant*>(tx.value.Msgs[0].get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Sender, from);
  EXPECT_EQ(m->InvariantModuleName, "bank");
  EXPECT_EQ(m->InvariantRoute, "total supply");

  ::zyx::cli::Config().Reset();
  // One argument short: the route is missing, so the run ends with the argument-count error.
  run = appnode::RunCommand("tx", AppModuleBasic().GetTxCmd(Codec()), {"crisis", "invariant-broken", "bank"});
  EXPECT_EQ(run.err.Text(), "accepts 2 arg(s), received 1");
  ::zyx::cli::Config().Reset();
}

TEST(CrisisModule, Basics) {
  AppModuleBasic m;
  EXPECT_EQ(m.Name(), "crisis");
  EXPECT_EQ(m.DefaultGenesis(), R"({"constant_fee":{"denom":"zyx","amount":"1000"}})");
  EXPECT_FALSE(m.ValidateGenesis(m.DefaultGenesis()));
  EXPECT_EQ(m.ValidateGenesis(R"({"constant_fee":{"denom":"zyx","amount":"0"}})").Text(),
            "constant fee must be positive: 0zyx");
  auto err = m.ValidateGenesis("{");
  ASSERT_TRUE(err);
  // rfind with position 0 can match only at the start, so this pins the prefix and leaves the
  // decoder's own wording open.
  EXPECT_EQ(err.Text().rfind("failed to unmarshal crisis genesis state: ", 0), 0u) << err.Text();
  EXPECT_EQ(m.GetQueryCmd(Codec()), nullptr);
  EXPECT_EQ(m.GetTxCmd(Codec())->Name(), "crisis");
}

}  // namespace
}  // namespace zyx::sdk::crisis
