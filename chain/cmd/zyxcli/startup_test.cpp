#include "chain/cmd/zyxcli/startup.h"

#include <gtest/gtest.h>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/config.h"
#include "libs/errors/errors.h"

namespace zyx::zyxcli {
namespace {

TEST(Startup, RunsEveryStepOnceAndSealsTheFrameworkCodec) {
  Startup();
  Startup();  // idempotent: a second run registers nothing twice
  // The framework codec is sealed by start-up: a later registration is a
  // broken invariant.
  EXPECT_TRUE(sdk::codec::Cdc().Sealed());
  // The address configuration is filled and sealed last.
  EXPECT_THROW(sdk::types::GetConfig().SetCoinType(1), errors::Panic);
}

}  // namespace
}  // namespace zyx::zyxcli
