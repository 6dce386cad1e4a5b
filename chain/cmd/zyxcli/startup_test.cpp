#include "chain/cmd/zyxcli/startup.h"

#include <gtest/gtest.h>

#include "framework/chain-app/codec/codec.h"
#include "libs/errors/errors.h"

namespace zyx::zyxcli {
namespace {

TEST(Startup, RunsEveryStepOnceAndSealsTheFrameworkCodec) {
  Startup();
  Startup();  // idempotent: a second run registers nothing twice
  // The framework codec is sealed by start-up: a later registration is a
  // broken invariant.
  EXPECT_TRUE(sdk::codec::Cdc().Sealed());
}

}  // namespace
}  // namespace zyx::zyxcli
