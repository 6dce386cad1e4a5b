/*
 * Checks net_version against a fake node whose status answer carries a chosen network name. Tests
 * set that answer first and construct the API afterwards, because the name is read during
 * construction; failures therefore appear in the result of NewAPI.
 */
#include "chain/gateway/ethereum/rpc/namespaces/net/api.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "libs/amino/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::net {
namespace {

using vestragraph::rpc::client::testnode::FakeNode;

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node = FakeNode::Start();
    ctx = sdk::client::context::CLIContext{}.WithNodeURI(node->Remote()).WithTrustNode(true);
  }
  // Replaces the fake node's status answer with one where only the network name is filled in,
  // encoded with the codec for consensus types.
  void Network(const std::string& name) {
    vestragraph::rpc::core::types::ResultStatus st;
    st.NodeInfo.Network = name;
    node->Answer("status", errors::Must(amino::json::MarshalJSON(vestragraph::types::Cdc(), st)));
  }
  std::unique_ptr<FakeNode> node;
  sdk::client::context::CLIContext ctx;
};

TEST_F(NetTest, VersionIsTheNetworkNumber) {
  struct Case {
    // Surrounding spaces and leading zeros vanish, the minus sign is dropped, and 4294967296,
    // which is 2^32, shows that the number is not cut to 32 bits.
    std::string network, want;
  } cases[] = {{"1234", "1234"}, {"  0042 ", "42"}, {"-7", "7"}, {"4294967296", "4294967296"}};
  for (const auto& c : cases) {
    Network(c.network);
    auto api = PublicNetAPI::NewAPI(ctx);
    ASSERT_FALSE(api.err) << c.network << ": " << api.err.Text();
    EXPECT_EQ(api.value->Version(), c.want) << c.network;
  }
}

TEST_F(NetTest, AnswersOverTheServer) {
  Network("1234");
  auto api = PublicNetAPI::NewAPI(ctx);
  ASSERT_FALSE(api.err) << api.err.Text();
  Server srv;
  ASSERT_FALSE(srv.RegisterName("net", api.value->Methods()));
  CallContext c;
  // The number comes back as a JSON string, "1234", and the request's id 3 is echoed.
  auto answer = srv.Handle(R"({"jsonrpc":"2.0","id":3,"method":"net_version","params":[]})", c);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"jsonrpc":"2.0","id":3,"result":"1234"})");
}

TEST_F(NetTest, ANameThatIsNoChainNumberFailsConstruction) {
  struct Case {
    // "zyx-1" is short enough and fails on its digits; the second name is all digits but has 11
    // characters, one over the limit.
    std::string network, error;
  } cases[] = {
      {"zyx-1", "chainId zyx-1 must be base-10 integer format"},
      {"12345678901", "chain-id '12345678901' cannot exceed 10 chars"},
  };
  for (const auto& c : cases) {
    Network(c.network);
    auto api = PublicNetAPI::NewAPI(ctx);
    ASSERT_TRUE(api.err) << c.network;
    EXPECT_NE(api.err.Text().find(c.error), std::string::npos) << api.err.Text();
  }
}

TEST_F(NetTest, ANodeThatFailsTheStatusFailsConstruction) {
  node->AnswerError("status", -32603, "Internal error", "down");
  EXPECT_TRUE(PublicNetAPI::NewAPI(ctx).err);
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::net
