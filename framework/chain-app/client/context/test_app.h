// For this package's tests and benchmark: a node that serves a hand-made
// signed chain (the light client's fixtures) whose application hash is the
// root of a multistore with an IAVL "bank" store, and answers "abci_query"
// from a handler the test sets, with honest proofs made from the tree.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/lite/client/test_node.h"
#include "core/consensus/vestragraph/lite/test_chain.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "framework/chain-app/store/rootmulti/multistore_proof.h"
#include "framework/chain-iavl/proof_ops.h"
#include "framework/chain-iavl/testtree/tree.h"
#include "libs/amino/json/json.h"
#include "libs/encoding/hex.h"

namespace zyx::sdk::client::context::testapp {

namespace lite_testing = ::zyx::vestragraph::lite::testing;
namespace ctypes = ::zyx::vestragraph::rpc::core::types;
namespace rootmulti = ::zyx::sdk::store::rootmulti;
using Bytes = std::vector<uint8_t>;
using ResponseQuery = ::zyx::abci::types::ResponseQuery;
using ::zyx::vestragraph::rpc::client::testnode::Reply;

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline const std::string kChainID = "ctx-chain";

// The application state: "bank" holds n keys "k000", "k002", ...; two
// other stores hold fixed roots. The second form names the IAVL store and
// its items (sorted by key) itself, beside "acc" and "staking".
struct App {
  std::string store_name = "bank";
  ::zyx::iavl::testtree::Tree bank;  // the tree of `store_name`
  std::vector<rootmulti::StoreInfo> infos;
  Bytes app_hash;

  explicit App(int n) : App("bank", Items(n)) {}
  App(std::string name, std::vector<std::pair<Bytes, Bytes>> items)
      : store_name(std::move(name)), bank(std::move(items)) {
    auto info = [](std::string name, Bytes hash) {
      return rootmulti::StoreInfo{std::move(name), rootmulti::StoreCore{store::types::CommitID{1, std::move(hash)}}};
    };
    infos = {info("acc", Bytes(32, 1)), info(store_name, bank.RootHash()), info("staking", Bytes(32, 3))};
    app_hash = rootmulti::CommitInfo{1, infos}.Hash();
  }
  static std::vector<std::pair<Bytes, Bytes>> Items(int n) {
    std::vector<std::pair<Bytes, Bytes>> items;
    for (int i = 0; i < n; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "k%03d", 2 * i);
      items.emplace_back(B(key), B("balance " + std::to_string(i)));
    }
    return items;
  }
  int64_t IndexOf(const Bytes& key) const {
    for (size_t i = 0; i < bank.Items().size(); ++i) {
      if (bank.Items()[i].first == key) return static_cast<int64_t>(i);
    }
    return -1;
  }
  zyx::crypto::merkle::Proof WithStore(const zyx::crypto::merkle::ProofOperator& op) const {
    zyx::crypto::merkle::Proof p;
    p.Ops.push_back(op.ProofOp());
    p.Ops.push_back(rootmulti::MultiStoreProofOp(
                        B(store_name), std::make_shared<rootmulti::MultiStoreProof>(rootmulti::MultiStoreProof{infos}))
                        .ProofOp());
    return p;
  }
  // What an honest node answers for the key of "/store/<store_name>/key" at height h.
  ResponseQuery Honest(const Bytes& key, int64_t h) const {
    ResponseQuery r;
    r.Key = key;
    r.Height = h;
    const int64_t i = IndexOf(key);
    if (i >= 0) {
      r.Value = bank.Items()[static_cast<size_t>(i)].second;
      r.Proof = WithStore(iavl::ValueOp(key, std::make_shared<iavl::RangeProof>(bank.ProveKey(i))));
    } else {
      r.Proof = WithStore(iavl::AbsenceOp(key, std::make_shared<iavl::RangeProof>(bank.ProveAbsent(key))));
    }
    return r;
  }
};

// The "abci_query" parameters as sent.
struct QueryParams {
  std::string path;
  Bytes data;
  int64_t height = 0;
  bool prove = false;
};

inline QueryParams ParseQueryParams(const std::string& params) {
  QueryParams q;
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

// A chain of `heights` heights signed by four validators, every header
// carrying the application's hash, served with an abci_query handler.
class Node {
 public:
  using Handler = std::function<Reply(const QueryParams&)>;

  explicit Node(const App& app, int64_t heights = 5) : app_hash_(app.app_hash), chain_node_(MakeChain(heights)) {
    cdc_ = std::make_shared<amino::Codec>();
    ctypes::RegisterAmino(*cdc_);
    chain_node_.Node().AnswerWith("abci_query", [this](const std::string& params) {
      Handler h;
      {
        std::lock_guard<std::mutex> lk(mu_);
        h = handler_;
      }
      if (!h) return Reply::Error(-32603, "Internal error", "no handler");
      return h(ParseQueryParams(params));
    });
  }

  void OnQuery(Handler h) {
    std::lock_guard<std::mutex> lk(mu_);
    handler_ = std::move(h);
  }
  // The answer's JSON as the node writes it.
  Reply Answer(const ResponseQuery& r) const {
    ctypes::ResultABCIQuery res;
    res.Response = r;
    return Reply::Result(errors::Must(amino::json::MarshalJSON(*cdc_, res)));
  }
  // From now on every status answer first adds a height, so a client
  // waiting for a height above the top sees it arrive.
  void AdvanceOnStatus() {
    chain_node_.Node().AnswerWith("status", [this](const std::string&) {
      int64_t top = 0;
      chain_node_.Edit([&](lite_testing::Chain& c) {
        c.Add(set_, keys_, std::string(app_hash_.begin(), app_hash_.end()));
        top = c.Top();
      });
      ctypes::ResultStatus st;
      st.SyncInfo.LatestBlockHeight = top;
      return Reply::Result(errors::Must(amino::json::MarshalJSON(*cdc_, st)));
    });
  }

  lite_testing::ChainNode& Chain() { return chain_node_; }
  std::string Remote() { return chain_node_.Node().Remote(); }
  std::shared_ptr<::zyx::vestragraph::rpc::client::HTTP> Client() const { return chain_node_.Client(); }

 private:
  lite_testing::Chain MakeChain(int64_t heights) {
    lite_testing::RegisterCodecs();
    lite_testing::Chain c(kChainID);
    for (int64_t h = 1; h <= heights; ++h) c.Add(set_, keys_, std::string(app_hash_.begin(), app_hash_.end()));
    return c;
  }

  Bytes app_hash_;
  bool registered_ = (lite_testing::RegisterCodecs(), true);
  std::vector<lite_testing::Key> keys_ = lite_testing::Keys(1, 4);
  ::zyx::vestragraph::types::ValidatorSetPtr set_ = lite_testing::SetOf(keys_);
  lite_testing::ChainNode chain_node_;
  std::shared_ptr<amino::Codec> cdc_;
  std::mutex mu_;
  Handler handler_;
};

}  // namespace zyx::sdk::client::context::testapp
