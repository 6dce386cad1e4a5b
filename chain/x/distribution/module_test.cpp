/*
 * Exercises the chain's distribution wrapper from the outside: module name and default genesis,
 * the reward message, the fund message on both codecs, and the proposal command.
 */
#include "chain/x/distribution/module.h"

#include <gtest/gtest.h>

#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "libs/amino/json/json.h"

namespace zyx::chain::distribution {
namespace {

using sdk::types::AccAddress;
using sdk::types::ValAddress;

TEST(ChainDistribution, TheChainCopyNamesItsFundMessage) {
  sdk::testutil::appnode::RegisterForTests();
  sdk::distribution::types::RegisterModule();
  const AppModuleBasic m;
  EXPECT_EQ(m.Name(), "distribution");
  // ValidateGenesis gives back an error value, so false here means the default genesis was
  // accepted.
  EXPECT_FALSE(m.ValidateGenesis(m.DefaultGenesis()));

  // The two addresses differ in every byte, so the signer check below would notice the validator
  // standing in for the delegator.
  const AccAddress del(std::vector<uint8_t>(20, 1));
  const ValAddress val(std::vector<uint8_t>(20, 2));
  auto reward = NewMsgWithdrawDelegatorReward(del, val);
  EXPECT_FALSE(reward.ValidateBasic());
  EXPECT_EQ(reward.GetSigners(), std::vector<AccAddress>{del});

  // The chain copy's fund message travels in transactions on its codecs.
  const auto concrete =
      sdk::distribution::types::NewMsgFundCommunityPool({}, del, sdk::distribution::types::Copy::kChain);
  // Held as the base Msg, so the application codec has to find the concrete type through its
  // registration.
  std::shared_ptr<sdk::types::Msg> fund = std::make_shared<sdk::distribution::types::MsgFundCommunityPool>(concrete);
  auto json = amino::json::MarshalJSON(ModuleCdc(), concrete);
  ASSERT_FALSE(json.err) << json.err.Text();
  // Searching backwards from position 0 can match only at the start, so 0 means the JSON begins
  // with this type name.
  EXPECT_EQ(json.value.rfind(R"({"type":"halden-sdk/MsgFundCommunityPool")", 0), 0u) << json.value;
  auto app = sdk::testutil::appnode::NewAppCodec();
  RegisterCodec(*app);
  EXPECT_FALSE(amino::json::MarshalJSON(*app, fund).err);
  EXPECT_EQ(ProposalHandler().CLIHandler(nullptr)->Name(), "community-pool-spend");
}

}  // namespace
}  // namespace zyx::chain::distribution
