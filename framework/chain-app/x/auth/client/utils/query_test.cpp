/*
 * Tests the transaction queries against nodes that give scripted answers. One fixture uses bare
 * results without proofs and checks the requests sent, the paging figures and the error paths. The
 * other builds a small signed chain and a real verifier, then serves results whose proofs are
 * honest, altered or of another transaction. In both, a test first sets the node's answers, then
 * runs a query and compares the response, the error text or the recorded requests.
 */
#include "framework/chain-app/x/auth/client/utils/query.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/consensus/vestragraph/lite/client/testnode/chain_node.h"
#include "core/consensus/vestragraph/lite/testchain/chain.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/testsupport/testsupport.h"
#include "libs/testsupport/json/json.h"

namespace zyx::sdk::auth::client::utils {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace authtypes = ::zyx::sdk::auth::types;
using ::zyx::vestragraph::rpc::client::testnode::FakeNode;
using ::zyx::vestragraph::rpc::client::testnode::Reply;
using CLIContext = ::zyx::sdk::client::context::CLIContext;
namespace lite_testing = ::zyx::vestragraph::lite::testing;
namespace cvtypes = ::zyx::vestragraph::types;
namespace ctypes = ::zyx::vestragraph::rpc::core::types;

// The 64-bit gas figures are written as strings, the form amino's JSON uses for such integers. The
// paging test expects the 7 back as GasWanted.
const std::string kTxResult =
    R"({"code":0,"data":null,"log":"[]","info":"","gasWanted":"7","gasUsed":"5","events":[],"codespace":""})";

// Results made here carry a fixed hash and no proof, so a query succeeds on them only with a
// trusting context.
class TxQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appnode::RegisterForTests();
    node_ = FakeNode::Start();
    auto tx = authtypes::NewStdTx({}, authtypes::NewStdFee(200000, {}), std::nullopt, "memo");
    auto bz = authtypes::DefaultTxEncoder(*appnode::TestCodec())(tx);
    ASSERT_FALSE(bz.err) << bz.err.Text();
    tx_bytes_ = bz.value;
    // A standing answer for block requests, so a test that expects success scripts only its
    // transactions. A null block is enough for the fetch to succeed.
    node_->AnswerWith("block", [](const std::string&) { return Reply::Result(R"({"block_hash":"","block":null})"); });
  }

  // No verifier is set, so with trust off a query that reaches validation must fail there.
  CLIContext Ctx(bool trust) const {
    return CLIContext{}.WithNodeURI(node_->Remote()).WithCodec(appnode::TestCodec()).WithTrustNode(trust);
  }

  // One node result at `height` carrying `tx`.
  std::string Result(int64_t height, const std::vector<uint8_t>& tx) const {
    // The hash is fixed at 0A0B whatever the transaction, which lets lookups use a short known
    // input. The transaction bytes travel as base64.
    return format::Sprintf(R"({"hash":"0A0B","height":"%d","index":0,"tx_result":%s,"tx":"%s"})", height, kTxResult,
                           encoding::Base64::Std().Encode(tx));
  }
  // The total is given apart from the heights, so a test can claim more matches than the page
  // holds.
  std::string Search(int64_t total, const std::vector<int64_t>& heights) const {
    std::string txs;
    for (size_t i = 0; i < heights.size(); ++i) txs += (i ? "," : "") + Result(heights[i], tx_bytes_);
    return format::Sprintf(R"({"txs":[%s],"total_count":"%d"})", txs, total);
  }

  std::unique_ptr<FakeNode> node_;
  std::vector<uint8_t> tx_bytes_;
};

TEST_F(TxQueryTest, SearchSendsQueryAndPages) {
  // The fake returns these 11 results whatever page is asked for. The total of 31 is chosen to be
  // one over the limit of 30, so PageTotal must round up to 2.
  node_->Answer("tx_search", Search(31, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6}));
  auto res = QueryTxsByEvents(Ctx(true), {"message.action='send'", "tx.height=5"}, 2, 30);
  ASSERT_FALSE(res.err) << res.err.Text();

  auto reqs = node_->Requests("tx_search");
  ASSERT_EQ(reqs.size(), 1u);
  auto params = ::zyx::testsupport::Json::parse(reqs[0].params);
  EXPECT_EQ(params["query"], "message.action='send' AND tx.height=5");
  EXPECT_EQ(params["prove"], false);
  // Page and per_page are integers in the call but strings in the JSON parameters.
  EXPECT_EQ(params["page"], "2");
  EXPECT_EQ(params["per_page"], "30");
  EXPECT_EQ(params["order_by"], "asc");

  EXPECT_EQ(res.value.TotalCount, 31);
  EXPECT_EQ(res.value.Count, 11);
  EXPECT_EQ(res.value.PageNumber, 2);
  EXPECT_EQ(res.value.PageTotal, 2);
  EXPECT_EQ(res.value.Limit, 30);
  ASSERT_EQ(res.value.Txs.size(), 11u);
  EXPECT_EQ(res.value.Txs[0].Height, 5);
  EXPECT_EQ(res.value.Txs[0].GasWanted, 7);
  // The response holds the transaction through its base type, so the cast shows that a StdTx was
  // decoded before the memo is read.
  auto* stdtx = dynamic_cast<const authtypes::StdTx*>(res.value.Txs[0].Tx.get());
  ASSERT_NE(stdtx, nullptr);
  EXPECT_EQ(stdtx->Memo, "memo");

  // Ten results at height 5 and one at 6: two block requests, in order.
  auto blocks = node_->Requests("block");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(::zyx::testsupport::Json::parse(blocks[0].params)["height"], "5");
  EXPECT_EQ(::zyx::testsupport::Json::parse(blocks[1].params)["height"], "6");

  // A result's JSON carries no block field such as a timestamp.
  auto json = ::zyx::testsupport::Json::parse(amino::json::MustMarshalJSON(*appnode::TestCodec(), res.value.Txs[0]));
  EXPECT_FALSE(json.contains("timestamp"));
}

TEST_F(TxQueryTest, SingleConditionAndEmptyPage) {
  node_->Answer("tx_search", Search(0, {}));
  auto res = QueryTxsByEvents(Ctx(true), {"tx.height=5"}, 1, 30);
  ASSERT_FALSE(res.err) << res.err.Text();
  EXPECT_EQ(::zyx::testsupport::Json::parse(node_->Requests("tx_search")[0].params)["query"], "tx.height=5");
  // Zero results over a limit of 30 is zero pages, not one. With no heights to visit, no block is
  // requested either.
  EXPECT_EQ(res.value.PageTotal, 0);
  EXPECT_EQ(res.value.Count, 0);
  EXPECT_TRUE(res.value.Txs.empty());
  EXPECT_TRUE(node_->Requests("block").empty());
}

// In the first case all three arguments are bad, and the message about events shows that they are
// checked first. Page and limit then each fail alone, with a negative page treated like zero.
TEST_F(TxQueryTest, ArgumentErrorsBeforeAnyNodeCall) {
  struct Case {
    std::vector<std::string> events;
    int page, limit;
    std::string want;
  } cases[] = {
      {{}, 0, 0, "must declare at least one event to search"},
      {{"a.b='c'"}, 0, 30, "page must greater than 0"},
      {{"a.b='c'"}, 1, 0, "limit must greater than 0"},
      {{"a.b='c'"}, -3, 30, "page must greater than 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryTxsByEvents(Ctx(true), c.events, c.page, c.limit).err.Text(), c.want);
  }
  // These arguments are valid, so the call gets past the checks and fails at GetNode, because this
  // context has no client.
  EXPECT_EQ(QueryTxsByEvents(CLIContext{}.WithTrustNode(true), {"a.b='c'"}, 1, 1).err.Text(), "no RPC client defined");
  // One hash has an odd number of digits, the other a character that is not hexadecimal.
  for (const char* hash : {"ABC", "0G"}) {
    EXPECT_TRUE(QueryTx(Ctx(true), hash).err) << hash;
  }
  EXPECT_EQ(QueryTx(Ctx(true), "ABC").err.Text(), "encoding/hex: odd length hex string");
  // The node was reachable through Ctx, so an empty request log shows that the failures above came
  // before any call.
  EXPECT_TRUE(node_->Requests().empty());
}

TEST_F(TxQueryTest, UntrustedNodeProofFailure) {
  // Without a verifier an untrusted node's results cannot be certified:
  // the search and the lookup both fail before any block fetch.
  node_->Answer("tx_search", Search(1, {5}));
  node_->Answer("tx", Result(5, tx_bytes_));
  auto search = QueryTxsByEvents(Ctx(false), {"tx.height=5"}, 1, 30);
  EXPECT_EQ(search.err.Text(), "missing valid certifier to verify data from distrusted node");
  EXPECT_EQ(::zyx::testsupport::Json::parse(node_->Requests("tx_search")[0].params)["prove"], true);
  auto one = QueryTx(Ctx(false), "0a0b");
  EXPECT_EQ(one.err.Text(), "missing valid certifier to verify data from distrusted node");
  EXPECT_EQ(::zyx::testsupport::Json::parse(node_->Requests("tx")[0].params)["prove"], true);
  // Validation runs ahead of the block fetch, so a result that cannot be certified leaves no block
  // request behind.
  EXPECT_TRUE(node_->Requests("block").empty());
}

TEST_F(TxQueryTest, LookupByHash) {
  node_->Answer("tx", Result(9, tx_bytes_));
  // Mixed case on purpose: the input is decoded to bytes, and the response prints the hash in
  // upper case.
  auto res = QueryTx(Ctx(true), "0a0B");
  ASSERT_FALSE(res.err) << res.err.Text();
  EXPECT_EQ(res.value.Height, 9);
  EXPECT_EQ(res.value.TxHash, "0A0B");
  auto reqs = node_->Requests("tx");
  ASSERT_EQ(reqs.size(), 1u);
  // The hash is sent as base64 of its bytes, not as hexadecimal: 0x0A 0x0B becomes "Cgs=".
  EXPECT_EQ(::zyx::testsupport::Json::parse(reqs[0].params)["hash"], "Cgs=");
  EXPECT_EQ(::zyx::testsupport::Json::parse(reqs[0].params)["prove"], false);
  EXPECT_EQ(node_->Requests("block").size(), 1u);
}

TEST_F(TxQueryTest, FailuresFailTheWholeCall) {
  // A transaction that is not a StdTx fails the search.
  node_->Answer(
      "tx_search", format::Sprintf(R"({"txs":[%s,%s],"total_count":"2"})", Result(5, tx_bytes_), Result(6, {1, 2, 3})));
  // The first result is a valid StdTx, yet the call returns an error and no partial page.
  EXPECT_TRUE(QueryTxsByEvents(Ctx(true), {"tx.height=5"}, 1, 30).err);

  // A block that cannot be fetched fails it too.
  node_->Answer("tx_search", Search(1, {5}));
  // Replaces the fixture's standing block answer for the rest of this test. The lookup further
  // down is not affected, since it fails at the transaction request before it gets to blocks.
  node_->AnswerError("block", -32603, "Internal error", "height 5 is not available");
  auto res = QueryTxsByEvents(Ctx(true), {"tx.height=5"}, 1, 30);
  ASSERT_TRUE(res.err);
  // Only part of the text is matched, so the test does not depend on how the client words the rest
  // of a node error.
  EXPECT_NE(res.err.Text().find("height 5 is not available"), std::string::npos) << res.err.Text();

  // The node's own error is returned.
  node_->AnswerError("tx", -32603, "Internal error", "tx (0A0B) not found");
  auto one = QueryTx(Ctx(true), "0A0B");
  ASSERT_TRUE(one.err);
  EXPECT_NE(one.err.Text().find("tx (0A0B) not found"), std::string::npos) << one.err.Text();
}

// Proofs checked for real: a signed chain whose top block holds two
// transactions, a light-client verifier seeded from the node, and the
// node's "tx" and "tx_search" answers written with proofs a test picks.
class TxProofTest : public ::testing::Test {
 protected:
  // The searches in this fixture spell the height out as "tx.height=3", so a change here has to be
  // made there as well.
  static constexpr int64_t kTop = 3;
  static inline const std::string kChainID = "proof-chain";

  // The order matters. Types are registered before anything is encoded, txs_ is filled before
  // MakeChain reads it, and the node must exist before the context takes its client. The verifier
  // is created from that finished context and added last.
  void SetUp() override {
    appnode::RegisterForTests();
    lite_testing::RegisterCodecs();
    cdc_ = std::make_shared<amino::Codec>();
    ctypes::RegisterAmino(*cdc_);
    // The memos differ so that the two transactions have different bytes and so different hashes.
    txs_ = {Encode("first"), Encode("second")};
    node_ = std::make_unique<lite_testing::ChainNode>(MakeChain());
    ctx_ = CLIContext{}.WithClient(node_->Client()).WithChainID(kChainID).WithCodec(appnode::TestCodec());
    ctx_.HomeDir = home_.path();
    auto verifier = ::zyx::sdk::client::context::CreateVerifier(ctx_, 10);
    ASSERT_FALSE(verifier.err) << verifier.err.Text();
    ASSERT_TRUE(verifier.value);
    ctx_ = ctx_.WithVerifier(verifier.value);
  }

  static std::vector<uint8_t> Encode(const std::string& memo) {
    auto tx = authtypes::NewStdTx({}, authtypes::NewStdFee(200000, {}), std::nullopt, memo);
    return errors::Must(authtypes::DefaultTxEncoder(*appnode::TestCodec())(tx));
  }

  // Heights 1 and 2 as the fixtures make them; the top block carries txs_.
  lite_testing::Chain MakeChain() const {
    lite_testing::Chain chain(kChainID);
    auto keys = lite_testing::Keys(1, 4);
    auto set = lite_testing::SetOf(keys);
    for (int64_t h = 1; h < kTop; ++h) chain.Add(set, keys);
    cvtypes::Txs txs;
    for (const auto& bz : txs_) txs.items.push_back(cvtypes::Tx(bz));
    // Links the top block to the one below it by hash, so heights 1 and 2 have to be in the chain
    // already.
    cvtypes::BlockID last;
    last.Hash = chain.At(kTop - 1).block->Hash();
    auto block = cvtypes::NewBlock(
        ::zyx::vestragraph::version::Consensus{{10}, {1}}, kChainID, kTop, kTop, last,
        time::FromUnix(1700000000 + kTop), set->Hash(), lite_testing::QueueHash({set, set, set}), {}, {}, {},
        cvtypes::HexBytes(std::vector<uint8_t>{'a', 'p', 'p'}), txs, {});
    // Signing comes once the block is complete. The commit below records the block's hash, and a
    // later change to the header would make the two disagree.
    lite_testing::SignBlock(*block, keys);
    lite_testing::Height top;
    top.block = block;
    top.vals = set;
    top.shdr.Header = block->Header;
    top.shdr.Commit = std::make_shared<cvtypes::Commit>(cvtypes::Commit{kTop, 0, block->Hash()});
    chain.Put(kTop, std::move(top));
    return chain;
  }

  // The node's result for `tx` at the top height, with `proof`.
  ctypes::ResultTx Result(const std::vector<uint8_t>& tx, const cvtypes::TxProof& proof) const {
    ctypes::ResultTx r;
    r.Hash = cvtypes::HexBytes(cvtypes::Tx(tx).Hash());
    r.Height = kTop;
    r.Index = static_cast<uint32_t>(proof.Proof.Index);
    r.Tx = cvtypes::Tx(tx);
    r.Proof = proof;
    return r;
  }
  // Proof of the i-th transaction, made from the same list in the same order as in MakeChain. A
  // different order would give another root, and the proof would no longer match the top block's
  // header.
  cvtypes::TxProof Honest(int64_t i) const {
    cvtypes::Txs txs;
    for (const auto& bz : txs_) txs.items.push_back(cvtypes::Tx(bz));
    return txs.Proof(i);
  }

  // Sets the same result as the answer to both the lookup and the search, replacing the previous
  // one. Because asked_ is the hash of the served transaction, a lookup with it passes QueryTx's
  // final comparison, and any failure comes from the proof.
  void Serve(const ctypes::ResultTx& r) {
    asked_ = encoding::HexEncode(r.Tx.Hash());
    // Written with the codec that has the RPC types registered, not the application's codec that
    // decodes the transactions themselves.
    node_->Node().Answer("tx", errors::Must(amino::json::MarshalJSON(*cdc_, r)));
    ctypes::ResultTxSearch search;
    search.Txs = {std::make_shared<ctypes::ResultTx>(r)};
    search.TotalCount = 1;
    node_->Node().Answer("tx_search", errors::Must(amino::json::MarshalJSON(*cdc_, search)));
  }

  // The lookup's and the search's error texts ("" for none).
  std::pair<std::string, std::string> Check() const {
    auto one = QueryTx(ctx_, asked_);
    auto page = QueryTxsByEvents(ctx_, {"tx.height=3"}, 1, 30);
    return {one.err ? one.err.Text() : "", page.err ? page.err.Text() : ""};
  }

  // Declared first and so destroyed last: the directory outlives the context and the node that are
  // set up after it.
  lite_testing::TempDir home_;
  std::shared_ptr<amino::Codec> cdc_;
  std::vector<std::vector<uint8_t>> txs_;
  std::unique_ptr<lite_testing::ChainNode> node_;
  CLIContext ctx_;
  std::string asked_;  // the hash the lookup asks for: the served result's
};

TEST_F(TxProofTest, HonestProofPasses) {
  // Uses the second transaction, so the proof has index 1 and a default of 0 would not pass
  // unnoticed. The memo read back shows which of the two was returned.
  Serve(Result(txs_[1], Honest(1)));
  auto one = QueryTx(ctx_, asked_);
  ASSERT_FALSE(one.err) << one.err.Text();
  auto* stdtx = dynamic_cast<const authtypes::StdTx*>(one.value.Tx.get());
  ASSERT_NE(stdtx, nullptr);
  EXPECT_EQ(stdtx->Memo, "second");
  auto page = QueryTxsByEvents(ctx_, {"tx.height=3"}, 1, 30);
  ASSERT_FALSE(page.err) << page.err.Text();
  ASSERT_EQ(page.value.Txs.size(), 1u);
  EXPECT_EQ(page.value.Txs[0].Height, kTop);
  EXPECT_EQ(::zyx::testsupport::Json::parse(node_->Node().Requests("tx")[0].params)["prove"], true);
  EXPECT_EQ(::zyx::testsupport::Json::parse(node_->Node().Requests("tx_search")[0].params)["prove"], true);
}

TEST_F(TxProofTest, DishonestProofsFail) {
  // A proof from another block: its root is not the header's data hash.
  cvtypes::Txs other{cvtypes::Tx(txs_[0]), cvtypes::Tx(Encode("elsewhere"))};
  cvtypes::TxProof tampered = Honest(0);
  // Two transactions make a tree with one sibling hash per proof, so the first aunt exists.
  // Flipping one of its bits leaves the stated root matching the header but changes the recomputed
  // one, which is why the expected error is about consistency and not the data hash.
  tampered.Proof.Aunts[0][0] ^= 0x01;
  cvtypes::TxProof negative = Honest(0);
  // Result casts the index to 32 unsigned bits, so its own Index becomes 4294967295. The proof
  // keeps the -1 that validation rejects.
  negative.Proof.Index = -1;
  cvtypes::TxProof no_total = Honest(0);
  no_total.Proof.Total = 0;
  struct Case {
    std::string name;
    ctypes::ResultTx result;
    std::string want;
  } cases[] = {
      {"other block", Result(txs_[0], other.Proof(0)), "proof matches different data hash"},
      {"no proof", Result(txs_[0], cvtypes::TxProof{}), "proof matches different data hash"},
      {"tampered aunt", Result(txs_[0], tampered), "proof is not internally consistent"},
      {"negative index", Result(txs_[0], negative), "proof index cannot be negative"},
      {"no total", Result(txs_[0], no_total), "proof total must be positive"},
  };
  // The search and the lookup share ValidateTxResult, so the same text is expected from both.
  for (const auto& c : cases) {
    Serve(c.result);
    auto [one, page] = Check();
    EXPECT_EQ(one, c.want) << c.name;
    EXPECT_EQ(page, c.want) << c.name;
  }

  // With the node trusted the same answers pass unchecked.
  ctx_ = ctx_.WithTrustNode(true);
  // The first case again, the proof from another block, which failed above with the same verifier.
  Serve(cases[0].result);
  auto [one, page] = Check();
  EXPECT_EQ(one, "");
  EXPECT_EQ(page, "");
}

TEST_F(TxProofTest, ProofMustBeOfTheServedAndAskedTransaction) {
  // An honest proof of the block's first transaction beside a transaction
  // that is in no block: the proof says nothing about what is served.
  Serve(Result(Encode("forged"), Honest(0)));
  // The proof itself is valid for the top block, so what fails is the comparison of its data with
  // the served transaction.
  auto [one, page] = Check();
  EXPECT_EQ(one, "proof is of another transaction than the result's");
  EXPECT_EQ(page, one);

  // A proven transaction, but not the one the lookup asked for.
  Serve(Result(txs_[0], Honest(0)));
  // The hash of the block's second transaction, while the node goes on serving the first.
  const std::string other = encoding::HexEncode(cvtypes::Tx(txs_[1]).Hash());
  // Validation passes here, since the proof matches both the header and the served bytes. What
  // catches the swap is the comparison with the requested hash, which the search has no
  // counterpart for.
  auto wrong = QueryTx(ctx_, other);
  EXPECT_EQ(wrong.err.Text(), format::Sprintf("node answered with transaction %X, not the one asked for %X",
                                              cvtypes::Tx(txs_[0]).Hash(), cvtypes::Tx(txs_[1]).Hash()));
  // Trusting the node, neither is checked.
  EXPECT_FALSE(QueryTx(ctx_.WithTrustNode(true), other).err);
}

}  // namespace
}  // namespace zyx::sdk::auth::client::utils
