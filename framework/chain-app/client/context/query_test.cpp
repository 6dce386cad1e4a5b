// Queries against a node on loopback that serves a signed chain: the node's
// log as the error, honest existence and absence proofs, and the answers an
// untrusted node must not get away with.
#include <gtest/gtest.h>

#include <atomic>

#include "framework/chain-app/client/context/testapp/app.h"
#include "framework/chain-app/client/context/node_querier.h"

#include "core/abci/types/responses.h"
#include "core/consensus/vestragraph/lite/db_provider.h"
#include "core/consensus/vestragraph/lite/client/provider.h"
#include "core/consensus/vestragraph/lite/verifier.h"
#include "core/consensus/vestragraph/lite/errors.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-iavl/proof_ops.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::client::context {
namespace {

using testapp::App;
using testapp::B;
using testapp::Bytes;
using testapp::QueryParams;
using testapp::ResponseQuery;
namespace lite = ::zyx::vestragraph::lite;
namespace rootmulti = ::zyx::sdk::store::rootmulti;

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    codec::RegisterCodec();
    cdc_ = std::shared_ptr<const amino::Codec>(codec::New());
    ctx_ = CLIContext{}.WithClient(node_.Client()).WithChainID(testapp::kChainID).WithCodec(cdc_);
    ctx_.HomeDir = home_.path();
  }
  // An untrusted context with the verifier construction makes.
  CLIContext Untrusted() {
    auto v = CreateVerifier(ctx_, kVerifierCacheSize);
    EXPECT_FALSE(v.err) << v.err;
    EXPECT_TRUE(v.value);
    return ctx_.WithVerifier(v.value);
  }
  // Answers every store query honestly at height h, changed by `edit`.
  void Serve(int64_t h, std::function<void(ResponseQuery&, const QueryParams&)> edit = nullptr) {
    node_.OnQuery([this, h, edit](const QueryParams& q) {
      ResponseQuery r = app_.Honest(q.data, h);
      if (edit) edit(r, q);
      seen_prove_ = q.prove;
      seen_height_ = q.height;
      return node_.Answer(r);
    });
  }

  lite::testing::TempDir home_;
  App app_{9};
  testapp::Node node_{app_};
  std::shared_ptr<const amino::Codec> cdc_;
  CLIContext ctx_;
  std::atomic<bool> seen_prove_{false};
  std::atomic<int64_t> seen_height_{-1};
};

TEST_F(QueryTest, HonestProofsOfPresenceAndAbsenceAreAccepted) {
  Serve(3);
  CLIContext ctx = Untrusted();
  auto got = ctx.QueryStore(B("k004"), "bank");
  ASSERT_FALSE(got.err) << got.err;
  EXPECT_EQ(got.value.value, B("balance 2"));
  EXPECT_EQ(got.value.height, 3);
  EXPECT_TRUE(seen_prove_);
  EXPECT_EQ(seen_height_, 0);
  // Below every key, in a gap and above every key.
  for (const char* key : {"a", "k005", "z"}) {
    auto absent = ctx.QueryStore(B(key), "bank");
    ASSERT_FALSE(absent.err) << key << ": " << absent.err;
    EXPECT_TRUE(absent.value.value.empty()) << key;
  }
  // At an asked height.
  auto at = ctx.WithHeight(3).QueryStore(B("k000"), "bank");
  ASSERT_FALSE(at.err) << at.err;
  EXPECT_EQ(seen_height_, 3);
  EXPECT_EQ(at.value.value, B("balance 0"));
}

TEST_F(QueryTest, ForgedAnswersAreRefused) {
  CLIContext ctx = Untrusted();
  struct Case {
    const char* name;
    const char* key;
    std::function<void(ResponseQuery&, const QueryParams&)> edit;
    std::string want_prefix;
  };
  const std::vector<Case> cases = {
      {"forged value", "k004", [](ResponseQuery& r, const QueryParams&) { r.Value = B("balance 1000000"); },
       "failed to prove merkle proof: "},
      {"value dropped (false absence)", "k004",
       [this](ResponseQuery& r, const QueryParams&) {
         r.Value.reset();
         r.Proof = app_.WithStore(
             iavl::AbsenceOp(B("k004"), std::make_shared<iavl::RangeProof>(app_.bank.ProveAbsent(B("k004")))));
       },
       "failed to prove merkle proof: "},
      {"invented value for an absent key", "k005",
       [](ResponseQuery& r, const QueryParams&) { r.Value = B("balance 5"); }, "failed to prove merkle proof: "},
      {"proof dropped", "k004", [](ResponseQuery& r, const QueryParams&) { r.Proof.reset(); },
       "failed to prove merkle proof: "},
      // Another key's honest value and proof: verifiable on its own, but not
      // an answer to the question asked.
      {"another key's proof", "k003", [this](ResponseQuery& r, const QueryParams&) { r = app_.Honest(B("k004"), 3); },
       "failed to prove merkle proof: answer is for key 6B303034, not the key asked 6B303033"},
      {"proof of another store", "k004",
       [this](ResponseQuery& r, const QueryParams&) {
         r.Proof->Ops[1] =
             rootmulti::MultiStoreProofOp(
                 B("acc"), std::make_shared<rootmulti::MultiStoreProof>(rootmulti::MultiStoreProof{app_.infos}))
                 .ProofOp();
       },
       "failed to prove merkle proof: "},
      {"garbage proof bytes", "k004",
       [](ResponseQuery& r, const QueryParams&) { r.Proof->Ops[0].Data = B("\x0a\xff\xff\xff"); },
       "failed to prove merkle proof: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(3, c.edit);
    auto got = ctx.QueryStore(B(c.key), "bank");
    ASSERT_TRUE(got.err);
    EXPECT_EQ(got.err.Text().rfind(c.want_prefix, 0), 0u) << got.err.Text();
    EXPECT_TRUE(got.value.value.empty());
    EXPECT_FALSE(IsNodeAnswerError(got.err));
  }
}

TEST_F(QueryTest, AnswersAtAnotherHeightThanAskedAreRefused) {
  CLIContext ctx = Untrusted().WithHeight(3);
  // Every header carries the same application hash, so the proof itself
  // would verify one height off: only the height check refuses it.
  Serve(2);
  auto got = ctx.QueryStore(B("k004"), "bank");
  EXPECT_EQ(
      got.err.Text(), "failed to prove merkle proof: height mismatch: asked for height 3, node answered at height 2");
  EXPECT_EQ(got.value.height, 2);
  Serve(-7);
  EXPECT_TRUE(ctx.WithHeight(0).QueryStore(B("k004"), "bank").err);
  EXPECT_FALSE(CheckAnswerHeight(0, 9));
  EXPECT_FALSE(CheckAnswerHeight(4, 4));
  EXPECT_EQ(CheckAnswerHeight(4, 5).Text(), "height mismatch: asked for height 4, node answered at height 5");
}

TEST_F(QueryTest, TheNodesLogIsTheWholeError) {
  node_.OnQuery([this](const QueryParams&) {
    ResponseQuery r;
    r.Code = 9;
    r.Codespace = "sdk";
    r.Log = "account zyx1abc does not exist";
    r.Height = 4;
    return node_.Answer(r);
  });
  for (const CLIContext& ctx : {ctx_.WithTrustNode(true), Untrusted()}) {
    auto got = ctx.QueryWithData("custom/acc/account", B("{}"));
    ASSERT_TRUE(got.err);
    EXPECT_EQ(got.err.Text(), "account zyx1abc does not exist");
    EXPECT_TRUE(got.err.HasStack());
    EXPECT_TRUE(IsNodeAnswerError(got.err));
    EXPECT_EQ(got.value.code, 9u);
    EXPECT_EQ(got.value.codespace, "sdk");
    EXPECT_EQ(got.value.height, 4);
    EXPECT_TRUE(got.value.value.empty());
  }
  // A transport failure is not the node's refusal.
  node_.Chain().Node().AnswerError("abci_query", -32603, "Internal error", "boom");
  auto failed = ctx_.Query("custom/acc/account");
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err.Text().rfind("ABCIQuery: ", 0), 0u) << failed.err.Text();
  EXPECT_FALSE(IsNodeAnswerError(failed.err));
}

TEST_F(QueryTest, ServesAuthsNodeQuerier) {
  node_.OnQuery([this](const QueryParams& q) {
    ResponseQuery r;
    r.Height = 8;
    if (q.path == "custom/acc/account") {
      r.Value = B("account bytes");
    } else {
      r.Code = 9;
      r.Log = "unknown query path";
    }
    return node_.Answer(r);
  });
  ContextNodeQuerier querier(ctx_.WithTrustNode(true));
  const auth::types::NodeQuerier& as_interface = querier;
  auto got = as_interface.QueryWithData("custom/acc/account", B("{}"));
  ASSERT_FALSE(got.err) << got.err;
  EXPECT_EQ(got.value.result, B("account bytes"));
  EXPECT_EQ(got.value.height, 8);
  auto refused = as_interface.QueryWithData("custom/acc/nope", {});
  EXPECT_EQ(refused.err.Text(), "unknown query path");
  EXPECT_TRUE(IsNodeAnswerError(refused.err));
  EXPECT_EQ(refused.value.height, 8);
  // The gas estimate's bound form.
  auto bound = ctx_.WithTrustNode(true).QueryWithDataFunc();
  EXPECT_EQ(bound("custom/acc/account", {}).value.value, B("account bytes"));
}

TEST_F(QueryTest, OnlyDirectStoreKeyQueriesAreChecked) {
  // An answer no proof could back: taken as it is where no proof applies.
  Serve(3, [](ResponseQuery& r, const QueryParams&) {
    r.Value = B("unchecked");
    r.Proof.reset();
  });
  CLIContext untrusted_without_verifier = ctx_;
  for (const char* path : {"custom/acc/account", "/app/simulate", "/store/bank/key/extra", "/store/a/b/key"}) {
    auto got = untrusted_without_verifier.QueryWithData(path, B("k"));
    ASSERT_FALSE(got.err) << path << ": " << got.err;
    EXPECT_EQ(got.value.value, B("unchecked")) << path;
    EXPECT_TRUE(seen_prove_);
  }
  auto trusted = ctx_.WithTrustNode(true).QueryStore(B("k"), "bank");
  ASSERT_FALSE(trusted.err) << trusted.err;
  EXPECT_FALSE(seen_prove_);
  EXPECT_EQ(ctx_.QueryStore(B("k"), "bank").err.Text(), "missing valid certifier to verify data from distrusted node");
  EXPECT_EQ(CLIContext{}.Query("custom/x").err.Text(), "no RPC client defined");
}

TEST_F(QueryTest, WaitsForTheNextBlockWhenTheAnswerIsAtTheTop) {
  node_.AdvanceOnStatus();
  CLIContext ctx = Untrusted();
  auto status = node_.Client()->Status();  // adds a height too
  ASSERT_FALSE(status.err) << status.err;
  const int64_t top = status.value.SyncInfo.LatestBlockHeight;
  Serve(top);
  auto got = ctx.QueryStore(B("k002"), "bank");
  ASSERT_FALSE(got.err) << got.err;
  EXPECT_EQ(got.value.value, B("balance 1"));
}

TEST_F(QueryTest, VerifyBelowTheTrustedBase) {
  // A trusted store whose oldest commit is at height 4.
  auto trusted = lite::NewDBProvider("trusted.mem", state_db::cv_db::NewMemDB());
  lite::testing::Chain chain(testapp::kChainID);
  auto keys = lite::testing::Keys(1, 4);
  auto set = lite::testing::SetOf(keys);
  const std::string app(app_.app_hash.begin(), app_.app_hash.end());
  for (int i = 0; i < 5; ++i) chain.Add(set, keys, app);
  ASSERT_FALSE(trusted->SaveFullCommit(lite::NewFullCommit(chain.At(4).shdr, set, set)));
  auto source = lite::client::NewProvider(testapp::kChainID, node_.Client());
  auto verifier = std::make_shared<lite::DynamicVerifier>(testapp::kChainID, trusted, source);
  CLIContext ctx = ctx_.WithVerifier(verifier);

  auto below = ctx.Verify(2);
  EXPECT_EQ(below.err.Text(),
            "the height of base truststore in the light client is higher than height 2. \nCan't verify blockchain "
            "proof at this height. Please set --trust-node to true and try again");
  auto ok = ctx.Verify(5);
  ASSERT_FALSE(ok.err) << ok.err;
  ASSERT_TRUE(ok.value.Header);
  EXPECT_EQ(ok.value.Header->Height, 5);
  EXPECT_EQ(CLIContext{}.Verify(3).err.Text(), "missing valid certifier to verify data from distrusted node");
  // The same message through a store query answered at height 1.
  Serve(1);
  EXPECT_EQ(ctx.QueryStore(B("k002"), "bank").err.Text(), below.err.Text());
}

TEST_F(QueryTest, Subspace) {
  std::vector<KVPair> pairs(2);
  pairs[0].Key = B("k1");
  pairs[0].Value = B("v1");
  pairs[1].Key = B("k2");
  pairs[1].Value = B("v2");
  const Bytes encoded = errors::Must(cdc_->MarshalBinaryLengthPrefixed(pairs));
  std::string value_mode = "good";
  std::mutex mu;
  node_.OnQuery([&](const QueryParams& q) {
    EXPECT_EQ(q.path, "/store/bank/subspace");
    EXPECT_EQ(q.data, B("k"));
    ResponseQuery r;
    r.Height = 6;
    std::lock_guard<std::mutex> lk(mu);
    if (value_mode == "good") r.Value = encoded;
    if (value_mode == "garbage") r.Value = B("\x05\x01\x02");
    if (value_mode == "code") {
      r.Code = 1;
      r.Log = "no such store";
    }
    return node_.Answer(r);
  });
  // Untrusted and without a verifier: subspace answers are never checked.
  auto got = ctx_.QuerySubspace(B("k"), "bank");
  ASSERT_FALSE(got.err) << got.err;
  ASSERT_EQ(got.value.pairs.size(), 2u);
  EXPECT_EQ(*got.value.pairs[1].Key, B("k2"));
  EXPECT_EQ(*got.value.pairs[1].Value, B("v2"));
  EXPECT_EQ(got.value.height, 6);
  for (const char* mode : {"garbage", "code"}) {
    {
      std::lock_guard<std::mutex> lk(mu);
      value_mode = mode;
    }
    auto bad = ctx_.QuerySubspace(B("k"), "bank");
    EXPECT_TRUE(bad.err) << mode;
    EXPECT_TRUE(bad.value.pairs.empty()) << mode;
    EXPECT_EQ(bad.value.height, 6) << mode;
  }
  EXPECT_EQ(ctx_.QuerySubspace(B("k"), "bank").err.Text(), "no such store");
}

TEST_F(QueryTest, BadAnswersAreErrors) {
  for (const char* raw : {R"({"jsonrpc":"2.0","id":$ID,"result":{"response":{"code":"x"}}})",
                          R"({"jsonrpc":"2.0","id":$ID,"result":{"response":{"value":12}}})",
                          R"({"jsonrpc":"2.0","id":$ID,"result":{"response":{"proof":{"ops":[{"data":{}}]}}}})",
                          R"({"jsonrpc":"2.0","id":$ID,"result":[)", R"({"jsonrpc":"2.0","id":$ID,"result":7})"}) {
    node_.Chain().Node().AnswerRaw("abci_query", raw);
    EXPECT_TRUE(ctx_.WithTrustNode(true).QueryStore(B("k"), "bank").err) << raw;
    EXPECT_TRUE(ctx_.QueryStore(B("k"), "bank").err) << raw;
  }
}

TEST(StorePaths, WhichPathsAreProofChecked) {
  struct Case {
    std::string path;
    bool checked;
    std::string store_or_error;
  };
  const std::vector<Case> cases = {
      {"/store/acc/key", true, "acc"},
      {"/store/acc/subspace", false, "expected format like /store/<storeName>/key"},
      {"/store/acc/key/more", false, "expected format like /store/<storeName>/key"},
      {"/store/acc", false, "expected format like /store/<storeName>/key"},
      {"/store//key", true, ""},
      {"/app/simulate", false, "expected format like /store/<storeName>/key"},
      {"custom/acc/account", false, "expected path to start with /"},
      {"store/acc/key", false, "expected path to start with /"},
      {"", false, "expected path to start with /"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isQueryStoreWithProof(c.path), c.checked) << c.path;
    auto got = parseQueryStorePath(c.path);
    EXPECT_EQ(got.err ? got.err.Text() : got.value, c.store_or_error) << c.path;
  }
}

// A second verified client on a home whose trusted store another one
// holds: the pinned text stays the error, and standard error says why and
// what to do.
TEST_F(QueryTest, AHeldTrustedStoreIsNamedOnStandardError) {
  CLIContext holder = Untrusted();  // keeps the store open
  auto second = CreateVerifier(ctx_, kVerifierCacheSize);
  ASSERT_TRUE(second.err);
  CLIContext ctx = ctx_;
  ctx.VerifierError = second.err.Text();
  Serve(5);
  ::testing::internal::CaptureStderr();
  const auto got = ctx.QueryStore(B("k"), "bank");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.err.Text(), "missing valid certifier to verify data from distrusted node");
  const std::string dir = home_.path() + "/" + testapp::kChainID + "/.lite_verifier";
  const std::string head =
      "the light client's trusted store " + dir +
      " is held by another process (a rest-server on this home?): use --trust-node, or another "
      "--home (";
  EXPECT_EQ(said.substr(0, head.size()), head) << said;
  EXPECT_EQ(said.back(), '\n');
}

TEST(TrustedStoreHint, SaysWhatToDoOnlyWhereThereIsSomethingToSay) {
  const errors::Error none = errors::Error::New("missing valid certifier to verify data from distrusted node");
  struct Case {
    const char* name;
    std::string why_none;
    errors::Error failure;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"held", "IO error: lock /h/c/.lite_verifier/trust.db/LOCK: Resource temporarily unavailable", none,
       "the light client's trusted store /h/c/.lite_verifier is held by another process (a rest-server on this "
       "home?): use --trust-node, or another --home (IO error: lock /h/c/.lite_verifier/trust.db/LOCK: Resource "
       "temporarily unavailable)"},
      {"not opened", "permission denied", none,
       "the light client's trusted store /h/c/.lite_verifier could not be opened: permission denied"},
      {"another chain's validators", "",
       lite::ErrUnexpectedValidators(std::vector<uint8_t>{1}, std::vector<uint8_t>{2}),
       "the light client's trusted store /h/c/.lite_verifier trusts validators this chain does not have (was the "
       "chain made anew with the same chain id?): remove that directory to trust the node's chain afresh, or use "
       "--trust-node"},
      {"no certifier, no cause known", "", none, ""},
      {"another failure", "IO error: lock x", errors::Error::New("node down"), ""},
      {"no failure", "", errors::Error(), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TrustedStoreHint("/h/c/.lite_verifier", c.why_none, c.failure), c.want) << c.name;
}

TEST(CreateVerifier, ChecksRunInOrder) {
  CLIContext ctx;
  ctx.TrustNode = true;
  auto none = CreateVerifier(ctx, 10);
  EXPECT_FALSE(none.err);
  EXPECT_FALSE(none.value);
  ctx.TrustNode = false;
  EXPECT_EQ(CreateVerifier(ctx, 10).err.Text(), "must provide a valid chain ID to create verifier");
  ctx.ChainID = "c";
  EXPECT_EQ(CreateVerifier(ctx, 10).err.Text(), "must provide a valid home directory to create verifier");
  ctx.HomeDir = "/nonexistent";
  EXPECT_EQ(CreateVerifier(ctx, 10).err.Text(), "must provide a valid RPC client or RPC URI to create verifier");
  ctx.NodeURI = "::not a url";
  EXPECT_TRUE(CreateVerifier(ctx, 10).err);
}

}  // namespace
}  // namespace zyx::sdk::client::context
