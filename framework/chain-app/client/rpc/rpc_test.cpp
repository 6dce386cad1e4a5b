/*
 * Runs the REST routes end to end: an HTTP client calls a real listener on a free local port,
 * whose handlers query a fake node. A test usually installs a FakeChain on that node, calls Serve
 * with a trusted or an untrusted context, and compares statuses and bodies. The chain's switches
 * and the node's request log work while the server is running, so one test can spoil an answer,
 * look at the refusal and restore it. TearDown stops the server thread. Two plain tests at the end
 * cover the text layout and the conversion of a single validator without a server.
 */
#include "framework/chain-app/client/rpc/rpc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "framework/chain-app/client/lcd/testclient/testclient.h"
#include "framework/chain-app/client/rpc/testchain/testchain.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/config.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/log/logger.h"

namespace zyx::sdk::client::rpc {
namespace {

namespace server = vestragraph::rpc::lib::server;
using testchain::FakeChain;
using vestragraph::rpc::client::testnode::FakeNode;

// Runs before every fixture test and in the plain tests, so the registrations are repeated within
// one process and must tolerate that.
void Startup() {
  ::zyx::crypto::ed25519::RegisterCodec();
  ::zyx::crypto::encoding::amino::RegisterCodec();
  codec::RegisterCodec();
  types::RegisterAddressConfig();
}

// The node routes on a real listener in front of a fake node.
class NodeRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    Startup();
    node_ = FakeNode::Start();
  }
  // A std::thread destroyed while still joinable ends the process, so the server is stopped before
  // the members go away.
  void TearDown() override { Stop(); }

  context::CLIContext Trusted() const {
    auto ctx = context::CLIContext{}.WithNodeURI(node_->Remote());
    // The codec is a shared object that the context must not free, hence the deleter that does
    // nothing.
    ctx.Codec = std::shared_ptr<const amino::Codec>(&codec::Cdc(), [](const amino::Codec*) {});
    ctx.TrustNode = true;
    return ctx;
  }
  context::CLIContext Untrusted() const {
    auto ctx = Trusted();
    ctx.TrustNode = false;
    // Kept in the fixture so that a test can count the calls. It is set from a const method, which
    // is why the member is mutable; each call to Untrusted replaces it.
    verifier_ = std::make_shared<testchain::AcceptingVerifier>();
    return ctx.WithVerifier(verifier_);
  }

  void Serve(const context::CLIContext& ctx) {
    router_ = std::make_unique<router::Router>();
    // The handlers copy ctx here, so later changes to the caller's context do not reach a running
    // server.
    RegisterRPCRoutes(ctx, *router_);
    auto ln = server::Listen("tcp://127.0.0.1:0", server::DefaultConfig());
    // A fatal assertion leaves only this function; the calling test carries on without a server.
    ASSERT_FALSE(ln.err) << ln.err.Text();
    listener_ = std::move(ln.value);
    base_ = "http://" + listener_->Addr();
    // The thread uses listener_ and router_ through this, so Stop must join it before either is
    // replaced.
    thread_ = std::thread([this] {
      (void)server::StartHTTPServer(*listener_, router_->AsHandler(), log::Logger(), server::DefaultConfig());
    });
  }
  // Works without a running server and when called twice, as happens when a test stops its server
  // and TearDown follows. The listener is closed first so that join can return, and freed only
  // once the thread no longer uses it.
  void Stop() {
    if (listener_) listener_->Close();
    if (thread_.joinable()) thread_.join();
    listener_.reset();
  }

  lcd::testclient::Response Get(const std::string& path) {
    auto res = client_.Do("GET", base_ + path);
    // A transport failure is recorded but does not stop the test, which then compares whatever
    // response value came back.
    EXPECT_FALSE(res.err) << res.err.Text();
    return res.value;
  }
  void ExpectError(const std::string& path, int status, const std::string& text) {
    SCOPED_TRACE(path);
    auto res = Get(path);
    EXPECT_EQ(res.status, status);
    EXPECT_EQ(res.Header("Content-Type"), "application/json");
    // The text is inserted without JSON escaping, so it must hold no quote or backslash. The body
    // has to match exactly, not just contain the text.
    EXPECT_EQ(res.body, R"({"error":")" + text + R"("})");
  }

  std::unique_ptr<FakeNode> node_;
  mutable std::shared_ptr<testchain::AcceptingVerifier> verifier_;
  std::unique_ptr<router::Router> router_;
  std::unique_ptr<server::Listener> listener_;
  std::thread thread_;
  std::string base_;
  lcd::testclient::Client client_;
};

TEST_F(NodeRoutes, TrustedAnswers) {
  // Three validators; the fake chain's latest height is 10, which the height checks in these tests
  // rely on.
  FakeChain chain(3);
  chain.Install(*node_);
  Serve(Trusted());

  auto info = Get("/node_info");
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.Header("Content-Type"), "application/json");
  EXPECT_NE(info.body.find(R"({"node_info":{)"), std::string::npos) << info.body;
  EXPECT_NE(info.body.find(R"("network":"test-chain")"), std::string::npos);
  EXPECT_NE(info.body.find(R"(,"application_version":{"name":"zyx",)"), std::string::npos) << info.body;

  EXPECT_EQ(Get("/syncing").body, R"({"syncing":false})");
  // Switched while the server runs: the second answer differs because the handler asks the node
  // again for each request.
  chain.SetCatchingUp(true);
  EXPECT_EQ(Get("/syncing").body, R"({"syncing":true})");

  // Blocks: the node's whole answer, bare.
  auto latest = Get("/blocks/latest");
  EXPECT_EQ(latest.status, 200);
  EXPECT_EQ(latest.body, chain.BlockJSON(10));
  EXPECT_EQ(Get("/blocks/10").body, chain.BlockJSON(10));  // the chain height itself is served
  EXPECT_EQ(Get("/blocks/4").body, chain.BlockJSON(4));

  // Validator sets: wrapped with the serving context's height (0 here).
  auto vals = Get("/validatorsets/latest");
  EXPECT_EQ(vals.status, 200);
  // Finding the text with rfind from position 0 and getting 0 means that the body starts with it.
  EXPECT_EQ(
      vals.body.rfind(R"({"height":"0","result":{"block_height":"10","validators":[{"address":"zyxvalcons1)", 0), 0u)
      << vals.body;
  EXPECT_NE(vals.body.find(R"("pub_key":"zyxvalconspub1)"), std::string::npos);
  EXPECT_NE(vals.body.find(R"("proposer_priority":")"), std::string::npos);
  auto at5 = Get("/validatorsets/5?page=1&limit=2");
  EXPECT_EQ(at5.body.rfind(R"({"height":"0","result":{"block_height":"5",)", 0), 0u) << at5.body;
  // The trusted path passes page and limit to the node as they are.
  auto reqs = node_->Requests("validators");
  ASSERT_FALSE(reqs.empty());
  // The query's limit of 2 shows up as per_page, where the checked path would ask for 100.
  EXPECT_NE(reqs.back().params.find(R"("per_page":"2")"), std::string::npos) << reqs.back().params;
}

TEST_F(NodeRoutes, ErrorTexts) {
  FakeChain chain(2);
  chain.Install(*node_);
  Serve(Trusted());

  const std::string bad_height = "couldn't parse block height. Assumed format is '/block/{height}'.";
  ExpectError("/blocks/abc", 400, bad_height);
  ExpectError("/blocks/0x5", 400, bad_height);
  // One above the chain height of 10, the lowest height that gets 404.
  ExpectError("/blocks/11", 404, "requested block height is bigger then the chain length");
  ExpectError("/validatorsets/11", 404, "requested block height is bigger then the chain length");
  ExpectError("/validatorsets/abc", 400, "failed to parse block height");
  // Page 0 is refused by the argument parser, so it does not reach the paging rule that would read
  // it as 1.
  ExpectError("/validatorsets/latest?page=0", 400, "failed to parse pagination parameters");
  ExpectError("/validatorsets/5?limit=-1", 400, "failed to parse pagination parameters");
  // Pagination is read before the height.
  ExpectError("/validatorsets/abc?page=0", 400, "failed to parse pagination parameters");

  // A negative height passes both checks and reaches the node unchanged.
  node_->ClearRequests();
  // -1 is a valid number and not above 10, so the node itself refuses it and its error comes back
  // as 500.
  auto neg = Get("/blocks/-1");
  EXPECT_EQ(neg.status, 500);
  EXPECT_EQ(neg.body.rfind(R"({"error":"Block: )", 0), 0u) << neg.body;
  auto reqs = node_->Requests("block");
  // The log was cleared just before, and the chain height lookup goes through "status", so the one
  // "block" request is the one for -1.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].params.find(R"("height":"-1")"), std::string::npos) << reqs[0].params;

  // The node failing its status.
  node_->AnswerError("status", -32603, "Internal error", "status is down");
  auto info = Get("/node_info");
  EXPECT_EQ(info.status, 500);
  EXPECT_EQ(info.body.rfind(R"({"error":"Status: )", 0), 0u) << info.body;
  EXPECT_NE(info.body.find("status is down"), std::string::npos);
  EXPECT_EQ(Get("/syncing").status, 500);
  ExpectError("/blocks/3", 500, "failed to parse chain height");
  ExpectError("/validatorsets/3", 500, "failed to parse chain height");
}

TEST_F(NodeRoutes, NoNodeClient) {
  // Without a node URI GetNode fails, so the queries end before any network call.
  context::CLIContext ctx;
  ctx.TrustNode = true;
  Serve(ctx);
  ExpectError("/node_info", 500, "no RPC client defined");
  ExpectError("/blocks/latest", 500, "no RPC client defined");
  ExpectError("/validatorsets/latest", 500, "no RPC client defined");
  // This route asks for the chain height first, and that step hides the missing client behind its
  // fixed text.
  ExpectError("/blocks/1", 500, "failed to parse chain height");
}

TEST_F(NodeRoutes, ServerHeightEnvelope) {
  FakeChain chain(1);
  chain.Install(*node_);
  // The context's height fills only the envelope; block_height still follows the path, 3 in the
  // first request and 10 for latest.
  Serve(Trusted().WithHeight(7));
  EXPECT_EQ(Get("/validatorsets/3").body.rfind(R"({"height":"7","result":{"block_height":"3",)", 0), 0u);
  EXPECT_EQ(Get("/validatorsets/latest").body.rfind(R"({"height":"7","result":{"block_height":"10",)", 0), 0u);
}

TEST_F(NodeRoutes, UntrustedChecksBlocksAndSets) {
  FakeChain chain(4);
  chain.Install(*node_);
  Serve(Untrusted());

  EXPECT_EQ(Get("/blocks/6").body, chain.BlockJSON(6));
  EXPECT_EQ(Get("/blocks/latest").status, 200);
  auto vals = Get("/validatorsets/6");
  EXPECT_EQ(vals.status, 200) << vals.body;
  // Matching bodies alone would also come from the trusted path; the call count shows that
  // certification took place.
  EXPECT_GT(verifier_->Calls(), 0);

  // The transactions change but the header does not, so the block fails on its data hash.
  chain.SetTamperBlockTxs(true);
  ExpectError("/blocks/6", 500, "data hash doesn't match header");
  ExpectError("/blocks/latest", 500, "data hash doesn't match header");
  chain.SetTamperBlockTxs(false);

  // These lists still form a set, but its hash differs from the header's, so the error is the bare
  // text with nothing after it.
  chain.SetTamperValidators(true);
  ExpectError("/validatorsets/6", 500, "received invalid validatorset");
  ExpectError("/validatorsets/latest", 500, "received invalid validatorset");
  chain.SetTamperValidators(false);

  // A list that forms no set is an answer, not the end of the server.
  chain.SetDuplicateValidators(true);
  auto dup = Get("/validatorsets/6");
  EXPECT_EQ(dup.status, 500);
  // The colon after the prefix tells this case from the hash mismatch: here building the set
  // failed, and its reason is appended.
  EXPECT_EQ(dup.body.rfind(R"({"error":"received invalid validatorset: )", 0), 0u) << dup.body;
  chain.SetDuplicateValidators(false);
  EXPECT_EQ(Get("/validatorsets/6").status, 200);

  // A node that answers another height than the one asked is refused, even
  // though what it sent certifies.
  chain.SetAnswerLatest(true);
  ExpectError("/blocks/6", 500, "height mismatch: asked for height 6, node answered at height 10");
  ExpectError("/validatorsets/6", 500, "height mismatch: asked for height 6, node answered at height 10");
  EXPECT_EQ(Get("/blocks/latest").status, 200);
  chain.SetAnswerLatest(false);
}

TEST_F(NodeRoutes, UntrustedWithoutCertifier) {
  FakeChain chain(2);
  chain.Install(*node_);
  auto ctx = Trusted();
  // Untrusted and with no verifier attached: the node's answers are fetched, but ctx.Verify has
  // nothing to certify them with.
  ctx.TrustNode = false;
  Serve(ctx);
  const std::string text = "missing valid certifier to verify data from distrusted node";
  ExpectError("/blocks/latest", 500, text);
  ExpectError("/blocks/3", 500, text);
  ExpectError("/validatorsets/latest", 500, text);
  ExpectError("/validatorsets/3", 500, text);
  // Node information needs no certification.
  EXPECT_EQ(Get("/node_info").status, 200);
}

// Sets larger than a page: the whole set is fetched and checked, the page
// asked for is cut from it.
TEST_F(NodeRoutes, UntrustedLargeSetsArePagedAndChecked) {
  // One set size and query, with the slice expected back and the number of validator requests the
  // node should see.
  struct Case {
    int validators;
    const char* query;
    size_t want_count;
    size_t want_first;  // index of the page's first validator in the set
    int pages_fetched;
  };
  // With 250 the fetch takes 100, 100 and 50, three requests. With 200 both pages are full and a
  // refused third request ends it. Page 7 at 30 of 200 skips 180 and leaves 20. A set of 30 fits
  // in the first request.
  const Case cases[] = {
      {250, "?page=2&limit=100", 100, 100, 3},
      {250, "?page=3&limit=100", 50, 200, 3},
      {250, "", 100, 0, 3},                     // default limit 100
      {200, "?page=2&limit=100", 100, 100, 3},  // full last page: the range error ends the fetch
      {200, "?limit=30&page=7", 20, 180, 3},
      {30, "?limit=10&page=2", 10, 10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.validators) + c.query);
    FakeChain chain(c.validators);
    chain.Install(*node_);
    Serve(Untrusted());
    // Cleared for each case, so that the count below covers this request alone.
    node_->ClearRequests();
    auto res = Get(std::string("/validatorsets/8") + c.query);
    ASSERT_EQ(res.status, 200) << res.body;
    auto vals = chain.Validators();
    std::string want = R"({"height":"0","result":{"block_height":"8","validators":[)";
    // The expected page is built from the chain's own list, so a wrong offset or order fails as
    // well as a wrong count.
    for (size_t i = c.want_first; i < c.want_first + c.want_count; ++i) {
      auto out = bech32ValidatorOutput(*vals[i]);
      ASSERT_FALSE(out.err);
      if (i != c.want_first) want += ",";
      want += R"({"address":")" + out.value.Address.String() + R"(","pub_key":")" + out.value.PubKey +
              R"(","proposer_priority":")" + std::to_string(out.value.ProposerPriority) + R"(","voting_power":")" +
              std::to_string(out.value.VotingPower) + R"("})";
    }
    want += "]}}";
    EXPECT_EQ(res.body, want);
    auto reqs = node_->Requests("validators");
    EXPECT_EQ(static_cast<int>(reqs.size()), c.pages_fetched);
    // The fetch uses pages of 100 whatever limit the query names; that limit matters only for the
    // final cut.
    for (const auto& r : reqs) EXPECT_NE(r.params.find(R"("per_page":"100")"), std::string::npos) << r.params;
    // The next Serve assigns a new thread to thread_, and assigning over one that is still
    // joinable would end the process.
    Stop();
  }
}

TEST_F(NodeRoutes, UntrustedPageOutOfRange) {
  FakeChain chain(5);
  chain.Install(*node_);
  Serve(Untrusted());
  // Five validators at 5 a page give 4 / 5 + 1 = 1 page. The refusal comes from the local cut
  // after the set was checked, since page 3 is not requested from the node.
  ExpectError("/validatorsets/8?page=3&limit=5", 500, "page should be within [0, 1] range, given 3");
}

TEST(ValidatorsText, Layout) {
  // There is no fixture here, so the address prefixes and codecs must be registered before a key
  // or address is printed.
  Startup();
  ResultValidatorsOutput empty;
  empty.BlockHeight = 5;
  EXPECT_EQ(empty.String(), "block height: 5\n");

  FakeChain chain(1);
  auto out = bech32ValidatorOutput(*chain.Validators()[0]);
  ASSERT_FALSE(out.err);
  ResultValidatorsOutput one;
  one.BlockHeight = 9;
  one.Validators.push_back(out.value);
  // Compares the complete text, so the column spaces and the trailing newline with two tabs are
  // part of the expected output.
  EXPECT_EQ(one.String(), "block height: 9\n\n  Address:          " + out.value.Address.String() +
                              "\n  Pubkey:           " + out.value.PubKey + "\n  ProposerPriority: " +
                              std::to_string(out.value.ProposerPriority) + "\n  VotingPower:      10\n\t\t");
}

TEST(ValidatorOutputs, KeyAndAddress) {
  Startup();
  FakeChain chain(1);
  auto v = chain.Validators()[0];
  auto out = bech32ValidatorOutput(*v);
  ASSERT_FALSE(out.err);
  // Compared as raw bytes first, so a wrong address is told apart from a wrong text encoding.
  EXPECT_EQ(out.value.Address.Bytes(), std::vector<uint8_t>(v->Address.begin(), v->Address.end()));
  EXPECT_EQ(out.value.Address.String().rfind("zyxvalcons1", 0), 0u);
  EXPECT_EQ(out.value.PubKey.rfind("zyxvalconspub1", 0), 0u);
  EXPECT_EQ(out.value.VotingPower, 10);

  vestragraph::types::Validator no_key;
  // A default validator has no key; the conversion must return an error and not dereference the
  // missing pointer.
  EXPECT_TRUE(bech32ValidatorOutput(no_key).err);
}

}  // namespace
}  // namespace zyx::sdk::client::rpc
