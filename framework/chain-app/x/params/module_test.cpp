/*
 * Checks that the params module basic offers nothing but its name and its codec registration, and
 * that the names it re-exports are those of the types package.
 */
#include "framework/chain-app/x/params/module.h"

#include <gtest/gtest.h>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/x/params/types/proposal.h"

namespace zyx::sdk::params {
namespace {

TEST(ParamsModuleTest, BasicHasNoGenesisCommandsOrRoutes) {
  AppModuleBasic m;
  EXPECT_EQ(m.Name(), "params");
  EXPECT_EQ(m.DefaultGenesis(), "");
  EXPECT_FALSE(m.ValidateGenesis(""));
  // Even text that is not JSON gives no error, as the input is never looked at.
  EXPECT_FALSE(m.ValidateGenesis("not json at all"));
  EXPECT_EQ(m.GetTxCmd(nullptr), nullptr);
  EXPECT_EQ(m.GetQueryCmd(nullptr), nullptr);
  sdk::client::router::Router r;
  m.RegisterRESTRoutes({}, r);

  auto cdc = sdk::codec::New();
  m.RegisterCodec(*cdc);
  // Looked up by C++ type, then compared by registered name, so both halves of the registration
  // are covered.
  const auto* reg = cdc->ConcreteByType(typeid(types::ParameterChangeProposal));
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->reg_name, "halden-sdk/ParameterChangeProposal");
}

TEST(ParamsModuleTest, TopLevelNamesAreTheTypesOnes) {
  EXPECT_TRUE(ErrEmptyValue().Is(types::ErrEmptyValue()));
  EXPECT_EQ(ErrUnknownSubspace().Text(), "unknown subspace");
  // Equal addresses show one shared codec, not two alike.
  EXPECT_EQ(&ModuleCdc(), &types::ModuleCdc());
}

}  // namespace
}  // namespace zyx::sdk::params
