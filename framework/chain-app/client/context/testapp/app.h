// For the client context's tests and benchmark and its users': a node that
// serves a hand-made signed chain (the light client's fixtures) whose
// application hash is the root of a multistore with an IAVL "bank" store,
// and answers "abci_query" from a handler the test sets, with honest proofs
// made from the tree. The bodies are in app.cpp; a unit that reads an
// answer's fields includes "core/abci/types/responses.h", one that builds
// IAVL proof operators "framework/chain-iavl/proof_ops.h".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/lite/client/testnode/chain_node.h"
#include "core/consensus/vestragraph/lite/testchain/chain.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "framework/chain-app/store/rootmulti/multistore_proof.h"
#include "framework/chain-iavl/testtree/tree.h"

namespace zyx::abci::types {
struct ResponseQuery;
}  // namespace zyx::abci::types

namespace zyx::vestragraph::rpc::client {
class HTTP;
}  // namespace zyx::vestragraph::rpc::client

namespace zyx::sdk::client::context::testapp {

namespace lite_testing = ::zyx::vestragraph::lite::testing;
namespace ctypes = ::zyx::vestragraph::rpc::core::types;
namespace rootmulti = ::zyx::sdk::store::rootmulti;
using Bytes = std::vector<uint8_t>;
using ResponseQuery = ::zyx::abci::types::ResponseQuery;
using ::zyx::vestragraph::rpc::client::testnode::Reply;

Bytes B(std::string_view s);

inline const std::string kChainID = "ctx-chain";

// The application state: "bank" holds n keys "k000", "k002", ...; two
// other stores hold fixed roots. The second form names the IAVL store and
// its items (sorted by key) itself, beside "acc" and "staking".
struct App {
  std::string store_name = "bank";
  ::zyx::iavl::testtree::Tree bank;  // the tree of `store_name`
  std::vector<rootmulti::StoreInfo> infos;
  Bytes app_hash;

  explicit App(int n);
  App(std::string name, std::vector<std::pair<Bytes, Bytes>> items);
  static std::vector<std::pair<Bytes, Bytes>> Items(int n);
  int64_t IndexOf(const Bytes& key) const;
  zyx::crypto::merkle::Proof WithStore(const zyx::crypto::merkle::ProofOperator& op) const;
  // What an honest node answers for the key of "/store/<store_name>/key" at height h.
  ResponseQuery Honest(const Bytes& key, int64_t h) const;
};

// The "abci_query" parameters as sent.
struct QueryParams {
  std::string path;
  Bytes data;
  int64_t height = 0;
  bool prove = false;
};

QueryParams ParseQueryParams(const std::string& params);

// A chain of `heights` heights signed by four validators, every header
// carrying the application's hash, served with an abci_query handler.
class Node {
 public:
  using Handler = std::function<Reply(const QueryParams&)>;

  explicit Node(const App& app, int64_t heights = 5);
  ~Node();

  void OnQuery(Handler h);
  // The answer's JSON as the node writes it.
  Reply Answer(const ResponseQuery& r) const;
  // From now on every status answer first adds a height, so a client
  // waiting for a height above the top sees it arrive.
  void AdvanceOnStatus();

  lite_testing::ChainNode& Chain() { return chain_node_; }
  std::string Remote();
  std::shared_ptr<::zyx::vestragraph::rpc::client::HTTP> Client() const;

 private:
  lite_testing::Chain MakeChain(int64_t heights);

  Bytes app_hash_;
  bool registered_;
  std::vector<lite_testing::Key> keys_;
  ::zyx::vestragraph::types::ValidatorSetPtr set_;
  lite_testing::ChainNode chain_node_;
  std::shared_ptr<amino::Codec> cdc_;
  std::mutex mu_;
  Handler handler_;
};

}  // namespace zyx::sdk::client::context::testapp
