/*
 * Drives QueryGenesisTxs over real HTTP: a fake node supplies canned genesis answers, a router on
 * a test server runs the handler, and the tests compare status, header and body. The fixture
 * prepares one encoded genesis transaction, which the tests embed in documents assembled by
 * Genesis. Context and handler share the codec from AppCodec, so what goes in can be compared as
 * text with what comes out.
 */
#include "framework/chain-app/x/genutil/client/rest/rest.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"

namespace zyx::sdk::genutil::client::rest {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;
namespace stypes = ::zyx::sdk::staking::types;
namespace authtypes = ::zyx::sdk::auth::types;
using ::zyx::sdk::client::router::Router;
using ::zyx::vestragraph::rpc::client::testnode::FakeNode;

// An application codec: Msg and Tx, the auth types, the key types and the
// staking messages.
std::shared_ptr<const amino::Codec> AppCodec() {
  static std::once_flag once;
  static std::shared_ptr<const amino::Codec> cdc;
  // Built once and shared by all tests. The codec is held through a non-const pointer while types
  // are added, sealed after the last registration, and only then published as const.
  std::call_once(once, [] {
    appnode::RegisterForTests();
    std::shared_ptr<amino::Codec> c = appnode::NewAppCodec();
    stypes::RegisterCodec(*c);
    c->Seal();
    cdc = std::move(c);
  });
  return cdc;
}

std::string Genesis(const std::string& app_state_member) {
  // The argument is spliced in after app_hash, inside the inner object, so a non-empty one has to
  // begin with its own comma. An empty argument still gives well-formed JSON, just without
  // app_state.
  return R"({"genesis":{"genesis_time":"2020-01-01T00:00:00Z","chain_id":"test-chain","app_hash":"")" +
         app_state_member + "}}";
}

class GenesisTxsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = FakeNode::Start();
    // A fixed seed gives the same key, and so the same transaction text, on every run.
    std::array<uint8_t, 32> seed{};
    seed[0] = 5;
    auto key = ::zyx::crypto::ed25519::PrivKeyEd25519(::zyx::crypto::ed25519::NewKeyFromSeed(seed)).PubKey();
    auto msg = std::make_shared<stypes::MsgCreateValidator>(stypes::NewMsgCreateValidator(
        sdk::types::ValAddress(std::vector<uint8_t>(20, 0x11)), key, sdk::types::NewInt64Coin("zyx", 10),
        stypes::NewDescription("node", "", "", "", ""),
        stypes::NewCommissionRates(sdk::types::MustNewDecFromStr("0.1"), sdk::types::MustNewDecFromStr("0.2"),
                                   sdk::types::MustNewDecFromStr("0.01")),
        sdk::types::NewInt(1)));
    // Encoded with the codec the handler decodes with, so the text can be embedded in a document
    // and later expected back byte for byte. The transaction carries no signatures, as this route
    // decodes it without verifying any.
    gentx_ = amino::json::MustMarshalJSON(
        *AppCodec(), authtypes::NewStdTx({msg}, authtypes::NewStdFee(200000, {}), std::nullopt, "gentx"));
  }

  rt::Answer Get(const CLIContext& ctx) {
    Router r;
    // The lambda captures the context by value, so the handler has its own copy while the server
    // runs it.
    r.HandleFunc(
        "/genesis_txs", [ctx](ResponseWriter& w, ::zyx::sdk::client::router::Request&) { QueryGenesisTxs(ctx, w); });
    rt::TestServer server(r.AsHandler());
    return rt::Do(server.Port(), "GET", "/genesis_txs");
  }
  CLIContext Ctx() const { return CLIContext{}.WithNodeURI(node_->Remote()).WithCodec(AppCodec()).WithTrustNode(true); }

  std::unique_ptr<FakeNode> node_;
  std::string gentx_;
};

TEST_F(GenesisTxsTest, AnswersTheGenesisTransactionsInTheirEnvelopes) {
  // The same transaction appears twice to show that duplicates are kept. The auth entry beside
  // genutil has no effect on the answer.
  node_->Answer("genesis", Genesis(R"(,"app_state":{"auth":{},"genutil":{"gentxs":[)" + gentx_ + "," + gentx_ + "]}}"));
  auto a = Get(Ctx());
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Header("Content-Type"), "application/json");
  EXPECT_EQ(a.body, "[" + gentx_ + "," + gentx_ + "]");
  // rfind with position 0 can match only at the start, so this is a prefix test. It shows a named
  // envelope around the transaction and another around the message inside it.
  EXPECT_EQ(
      gentx_.rfind(R"({"type":"halden-sdk/StdTx","value":{"msg":[{"type":"halden-sdk/MsgCreateValidator")", 0), 0u)
      << gentx_;

  // The indent setting travels in the context and changes only the layout of the answer.
  auto indented = Get(Ctx().WithIndent(true));
  EXPECT_EQ(indented.status, 200);
  EXPECT_EQ(indented.body.rfind("[\n  {\n    \"type\": \"halden-sdk/StdTx\",", 0), 0u) << indented.body;
}

TEST_F(GenesisTxsTest, NoGenutilEntryOrNoTransactionsAnswerAnEmptyList) {
  // Three ways to have no transactions: no genutil entry, an entry without gentxs, and an empty
  // gentxs. All have to give [] and status 200, not null or an error.
  for (const std::string state :
       {R"(,"app_state":{"auth":{}})", R"(,"app_state":{"genutil":{}})", R"(,"app_state":{"genutil":{"gentxs":[]}})"}) {
    node_->Answer("genesis", Genesis(state));
    auto a = Get(Ctx());
    EXPECT_EQ(a.status, 200) << state;
    EXPECT_EQ(a.body, "[]") << state;
  }
}

TEST_F(GenesisTxsTest, FailuresAnswer500) {
  struct Case {
    std::string name;
    std::string genesis;  // empty: the node answers an error
    // Left empty where the exact text comes from the codec; such a case checks only the status and
    // the content type.
    std::string want;
  };
  const std::vector<Case> cases = {
      {"node error", "",
       R"({"error":"failed to retrieve genesis from client: Genesis: RPC error -32603 - Internal error: boom"})"},
      {"no app_state", Genesis(""),
       R"({"error":"failed to decode genesis doc: UnmarshalJSON cannot decode empty bytes"})"},
      {"undecodable genutil entry", Genesis(R"(,"app_state":{"genutil":{"gentxs":5}})"), ""},
      {"undecodable transaction", Genesis(R"(,"app_state":{"genutil":{"gentxs":[{"msg":[]}]}})"), ""},
  };
  for (const auto& c : cases) {
    // An empty string is a switch here, not a document to serve: it makes the node itself fail. A
    // document merely lacking app_state is Genesis(""), which is not empty.
    if (c.genesis.empty()) {
      node_->AnswerError("genesis", -32603, "Internal error", "boom");
    } else {
      node_->Answer("genesis", c.genesis);
    }
    auto a = Get(Ctx());
    EXPECT_EQ(a.status, 500) << c.name << ": " << a.body;
    EXPECT_EQ(a.Header("Content-Type"), "application/json") << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(a.body, c.want) << c.name;
    }
  }
  node_->Answer("genesis", Genesis(R"(,"app_state":{"genutil":{"gentxs":[{"msg":[]}]}})"));
  // The table left this text unchecked. Only the prefix is compared, which tells this failure
  // apart from an undecodable genutil entry, since that one has no such prefix.
  EXPECT_EQ(Get(Ctx()).body.rfind(R"({"error":"failed to decode genesis transaction: )", 0), 0u);

  // Without a node client the lookup cannot start.
  auto a = Get(CLIContext{}.WithCodec(AppCodec()));
  EXPECT_EQ(a.status, 500);
  // The context has a codec but no node address, so the failure arises before any request is sent,
  // yet it carries the same prefix as an error answered by the node.
  EXPECT_EQ(a.body, R"({"error":"failed to retrieve genesis from client: no RPC client defined"})");
}

}  // namespace
}  // namespace zyx::sdk::genutil::client::rest
