/*
 * Checks that the shared handler yields both a working command and a REST route.
 */
#include "framework/chain-app/x/params/client/proposal_handler.h"

#include <gtest/gtest.h>

#include "framework/chain-app/testutil/appnode/test_msg.h"

namespace zyx::sdk::params::client {
namespace {

TEST(ParamsProposalHandlerTest, PairsTheCommandAndTheRESTSubRoute) {
  const auto& h = ProposalHandler();
  // Equal addresses prove that repeated calls return one object instead of building another.
  EXPECT_EQ(&h, &ProposalHandler());
  ASSERT_TRUE(h.CLIHandler);
  ASSERT_TRUE(h.RESTHandler);
  auto cmd = h.CLIHandler(testutil::appnode::TestCodec());
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->use, "param-change [proposal-file]");
  // An empty context is enough here, because the route is built but not served.
  auto rest = h.RESTHandler(gov::client::CLIContext{});
  EXPECT_EQ(rest.SubRoute, "param_change");
  EXPECT_TRUE(rest.Handler);
}

}  // namespace
}  // namespace zyx::sdk::params::client
