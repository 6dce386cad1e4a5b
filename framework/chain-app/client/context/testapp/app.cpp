/*
 * Builds a small multistore state, serves a signed test chain that commits to it, and makes query
 * answers whose proofs lead up to its hash. App puts the root of its IAVL tree between two fixed
 * store roots and hashes the three into app_hash; Honest proves a key in the tree and WithStore
 * carries that proof on to app_hash. Node copies app_hash into the headers it adds, so the answers
 * can be checked against the chain. Query parameters are parsed and handed to the handler set by
 * OnQuery; until one is set, the reply is an error.
 */
#include "framework/chain-app/client/context/testapp/app.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/abci/types/responses.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "framework/chain-iavl/proof_ops.h"
#include "libs/amino/json/json.h"
#include "libs/encoding/hex.h"

namespace zyx::sdk::client::context::testapp {

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

App::App(int n) : App("bank", Items(n)) {}

App::App(std::string name, std::vector<std::pair<Bytes, Bytes>> items)
    : store_name(std::move(name)), bank(std::move(items)) {
  auto info = [](std::string name, Bytes hash) {
    return rootmulti::StoreInfo{std::move(name), rootmulti::StoreCore{store::types::CommitID{1, std::move(hash)}}};
  };
  // The proof made in WithStore uses this same list, so infos must not change once app_hash is
  // computed from it.
  infos = {info("acc", Bytes(32, 1)), info(store_name, bank.RootHash()), info("staking", Bytes(32, 3))};
  app_hash = rootmulti::CommitInfo{1, infos}.Hash();
}

std::vector<std::pair<Bytes, Bytes>> App::Items(int n) {
  std::vector<std::pair<Bytes, Bytes>> items;
  for (int i = 0; i < n; ++i) {
    char key[16];
    // Only even numbers are used: n = 3 gives k000, k002 and k004, which leaves gaps such as k001
    // for absence proofs. Three digits keep byte order equal to number order up to k998, so n may
    // be at most 500 for the items to stay sorted.
    std::snprintf(key, sizeof key, "k%03d", 2 * i);
    items.emplace_back(B(key), B("balance " + std::to_string(i)));
  }
  return items;
}

int64_t App::IndexOf(const Bytes& key) const {
  for (size_t i = 0; i < bank.Items().size(); ++i) {
    if (bank.Items()[i].first == key) return static_cast<int64_t>(i);
  }
  return -1;
}

// The order of the operators matters: the first leads from the key to the store's root, the second
// from that root to app_hash.
zyx::crypto::merkle::Proof App::WithStore(const zyx::crypto::merkle::ProofOperator& op) const {
  zyx::crypto::merkle::Proof p;
  p.Ops.push_back(op.ProofOp());
  p.Ops.push_back(rootmulti::MultiStoreProofOp(
                      B(store_name), std::make_shared<rootmulti::MultiStoreProof>(rootmulti::MultiStoreProof{infos}))
                      .ProofOp());
  return p;
}

ResponseQuery App::Honest(const Bytes& key, int64_t h) const {
  ResponseQuery r;
  r.Key = key;
  r.Height = h;
  // With three items, k002 has index 1 and the value "balance 1", while k003 gives -1, so Value
  // stays empty and the proof shows absence.
  const int64_t i = IndexOf(key);
  if (i >= 0) {
    r.Value = bank.Items()[static_cast<size_t>(i)].second;
    r.Proof = WithStore(iavl::ValueOp(key, std::make_shared<iavl::RangeProof>(bank.ProveKey(i))));
  } else {
    r.Proof = WithStore(iavl::AbsenceOp(key, std::make_shared<iavl::RangeProof>(bank.ProveAbsent(key))));
  }
  return r;
}

QueryParams ParseQueryParams(const std::string& params) {
  QueryParams q;
  // Parsing without exceptions turns malformed text into a discarded value, which is not an
  // object, so the defaults come back.
  auto j = nlohmann::json::parse(params, nullptr, false);
  if (!j.is_object()) return q;
  if (j.contains("path") && j["path"].is_string()) q.path = j["path"].get<std::string>();
  if (j.contains("data") && j["data"].is_string()) {
    auto d = encoding::HexDecode(j["data"].get<std::string>());
    if (!d.err) q.data = d.value;
  }
  if (j.contains("height") && j["height"].is_string()) q.height = std::stoll(j["height"].get<std::string>());
  if (j.contains("prove") && j["prove"].is_boolean()) q.prove = j["prove"].get<bool>();
  return q;
}

// MakeChain reads app_hash_, keys_ and set_ while chain_node_ is being initialized, so these must
// stay declared before it.
Node::Node(const App& app, int64_t heights)
    : app_hash_(app.app_hash),
      registered_((lite_testing::RegisterCodecs(), true)),
      keys_(lite_testing::Keys(1, 4)),
      set_(lite_testing::SetOf(keys_)),
      chain_node_(MakeChain(heights)) {
  cdc_ = std::make_shared<amino::Codec>();
  ctypes::RegisterAmino(*cdc_);
  chain_node_.Node().AnswerWith("abci_query", [this](const std::string& params) {
    // The handler is copied under the lock and called outside it, so a handler may itself call
    // OnQuery without a deadlock.
    Handler h;
    {
      std::lock_guard<std::mutex> lk(mu_);
      h = handler_;
    }
    if (!h) return Reply::Error(-32603, "Internal error", "no handler");
    return h(ParseQueryParams(params));
  });
}

Node::~Node() = default;

void Node::OnQuery(Handler h) {
  std::lock_guard<std::mutex> lk(mu_);
  handler_ = std::move(h);
}

Reply Node::Answer(const ResponseQuery& r) const {
  ctypes::ResultABCIQuery res;
  res.Response = r;
  return Reply::Result(errors::Must(amino::json::MarshalJSON(*cdc_, res)));
}

void Node::AdvanceOnStatus() {
  chain_node_.Node().AnswerWith("status", [this](const std::string&) {
    int64_t top = 0;
    // The top is read in the same edit that adds the height, so the status reports the height just
    // added.
    chain_node_.Edit([&](lite_testing::Chain& c) {
      c.Add(set_, keys_, std::string(app_hash_.begin(), app_hash_.end()));
      top = c.Top();
    });
    ctypes::ResultStatus st;
    st.SyncInfo.LatestBlockHeight = top;
    return Reply::Result(errors::Must(amino::json::MarshalJSON(*cdc_, st)));
  });
}

std::string Node::Remote() { return chain_node_.Node().Remote(); }

std::shared_ptr<::zyx::vestragraph::rpc::client::HTTP> Node::Client() const { return chain_node_.Client(); }

lite_testing::Chain Node::MakeChain(int64_t heights) {
  lite_testing::RegisterCodecs();
  lite_testing::Chain c(kChainID);
  for (int64_t h = 1; h <= heights; ++h) c.Add(set_, keys_, std::string(app_hash_.begin(), app_hash_.end()));
  return c;
}

}  // namespace zyx::sdk::client::context::testapp
