/*
 * Serves the proposal route on a real local server and checks the answers over HTTP. The fixture
 * mounts the handler the way governance does, Body and BaseReq assemble the JSON request, and Post
 * sends it. One test decodes the unsigned transaction from a successful answer; the other walks
 * through requests that must be refused, comparing status and error text.
 */
#include "framework/chain-app/x/params/client/rest/rest.h"

#include <gtest/gtest.h>

#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/params/types/codec.h"
#include "framework/chain-app/x/params/types/proposal.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::params::client::rest {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;
namespace authtypes = ::zyx::sdk::auth::types;
using sdk::types::AccAddress;
using ::zyx::sdk::client::context::CLIContext;
using ::zyx::sdk::client::context::CodecPtr;

// Built once and shared, since registration is process-wide; the callback adds the governance and
// proposal types before the codec is sealed.
CodecPtr AppCodec() {
  static CodecPtr cdc = [] {
    appnode::RegisterForTests();
    params::types::RegisterModule();
    return appnode::SealedAppCodec([](amino::Codec& c) {
      gov::types::RegisterCodec(c);
      params::types::RegisterCodec(c);
    });
  }();
  return cdc;
}

class ParamChangeRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto handler = ProposalRESTHandler(CLIContext{}.WithCodec(AppCodec()));
    EXPECT_EQ(handler.SubRoute, "param_change");
    // As governance mounts it.
    router_.HandleFunc("/gov/proposals/" + handler.SubRoute, handler.Handler).Methods("POST");
    // Created after the route is mounted, because the server is given the router's finished
    // handler.
    server_ = std::make_unique<rt::TestServer>(router_.AsHandler());
  }

  rt::Answer Post(const std::string& body) {
    return rt::Do(server_->Port(), "POST", "/gov/proposals/param_change", {{"Content-Type", "application/json"}}, body);
  }

  // The base request and the changes are spliced in as raw JSON, so a test can pass malformed or
  // incomplete pieces; the other fields stay valid.
  std::string Body(const std::string& base_req, const std::string& changes) const {
    return R"({"base_req":)" + base_req + R"(,"title":"t","description":"d","changes":)" + changes +
           R"(,"proposer":")" + proposer_.String() + R"(","deposit":[{"denom":"stake","amount":"10"}]})";
  }
  // The chain id carries spaces on both sides on purpose, so the successful test also covers the
  // tidying of the base request.
  std::string BaseReq() const { return R"({"from":")" + from_.String() + R"(","chain_id":" chain-1 "})"; }

  sdk::client::router::Router router_;
  std::unique_ptr<rt::TestServer> server_;
  // Differs from the proposer below, so a handler that took the wrong one of the two would be
  // noticed.
  const AccAddress from_{std::vector<uint8_t>(20, 1)};
  const AccAddress proposer_{std::vector<uint8_t>(20, 2)};
};

TEST_F(ParamChangeRestTest, AnswersTheUnsignedProposalOfTheBodysProposer) {
  // The same digits are sent as a number and as a string, to show that the quotation marks survive
  // in the second value.
  auto answer = Post(Body(BaseReq(), R"([{"subspace":"staking","key":"MaxValidators","value":105},)"
                                     R"({"subspace":"staking","key":"MaxValidators","value":"105"}])"));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  authtypes::StdTx tx;
  ASSERT_FALSE(amino::json::UnmarshalJSON(*AppCodec(), answer.body, &tx)) << answer.body;
  ASSERT_EQ(tx.Msgs.size(), 1u);
  const auto* msg = dynamic_cast<const gov::types::MsgSubmitProposal*>(tx.Msgs[0].get());
  ASSERT_NE(msg, nullptr);
  // The proposer of the body, not base_req's from.
  EXPECT_EQ(msg->Proposer, proposer_);
  EXPECT_EQ(msg->InitialDeposit[0].String(), "10stake");
  const auto* content = dynamic_cast<const params::types::ParameterChangeProposal*>(msg->Content.get());
  ASSERT_NE(content, nullptr);
  ASSERT_EQ(content->Changes.size(), 2u);
  EXPECT_EQ(content->Changes[0].Value, "105");
  EXPECT_EQ(content->Changes[1].Value, "\"105\"");
  // An absent signature list, not merely an empty one, marks the transaction as unsigned.
  EXPECT_FALSE(tx.Signatures.has_value());
}

TEST_F(ParamChangeRestTest, Refusals) {
  struct Case {
    std::string name, body;
    int status;
    std::string error;
  };
  // A well-formed change for the cases whose fault lies in the base request, so that nothing else
  // can cause the refusal.
  const std::string one = R"([{"subspace":"s","key":"k","value":1}])";
  // Base request faults answer 401, while an undecodable body or a message that fails its checks
  // answers 400. Some texts end in a colon because the detail after it is not compared.
  const std::vector<Case> cases = {
      {"not JSON", "{", 400, "failed to decode JSON payload: "},
      {"no chain id", Body(R"({"from":")" + from_.String() + R"("})", one), 401, "chain-id required but not specified"},
      {"bad from", Body(R"({"from":"nobody","chain_id":"c"})", one), 401, "invalid from address: "},
      {"no changes", Body(BaseReq(), "[]"), 400, "submitted parameter changes are empty"},
      {"null value", Body(BaseReq(), R"([{"subspace":"s","key":"k","value":null}])"), 400, "parameter value is empty"},
      {"no subspace", Body(BaseReq(), R"([{"key":"k","value":1}])"), 400, "parameter subspace is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = Post(c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    // The pattern leaves out the closing quotation mark, so the expected text has to match only
    // the beginning of the error.
    EXPECT_NE(answer.body.find(R"({"error":")" + c.error), std::string::npos) << answer.body;
  }
}

}  // namespace
}  // namespace zyx::sdk::params::client::rest
