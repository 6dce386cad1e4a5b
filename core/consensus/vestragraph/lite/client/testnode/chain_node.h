// A fake node serving a hand-made chain (lite/testchain) per height:
// "status", "commit", "validators" and "block". For tests; the handlers are
// in chain_node.cpp, so the JSON codecs of the node's results compile once.
//
//   testing::ChainNode node(chain);          // answers from `chain`, latest = its top
//   auto client = node.Client();             // (a unit that calls it includes rpc/client/client.h)
//   node.Edit([](testing::Chain& c) { c.Add(...); });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/consensus/vestragraph/lite/testchain/chain.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"

namespace zyx::amino {
class Codec;
}  // namespace zyx::amino

namespace zyx::vestragraph::rpc::client {
class HTTP;
}  // namespace zyx::vestragraph::rpc::client

// Declared, not included, for the alias below.
namespace zyx::vestragraph::rpc::core::types {}  // namespace zyx::vestragraph::rpc::core::types

namespace zyx::vestragraph::lite::testing {

namespace ctypes = rpc::core::types;
using rpc::client::testnode::FakeNode;
using rpc::client::testnode::Reply;

class ChainNode {
 public:
  explicit ChainNode(Chain chain);
  ~ChainNode();

  std::shared_ptr<rpc::client::HTTP> Client() const;
  FakeNode& Node() { return *node_; }

  // Changes the chain the node serves.
  void Edit(const std::function<void(Chain&)>& fn);
  // The latest height the status reports (default: the chain's top).
  void SetLatest(int64_t h);
  // Requests of the method so far (status, commit, validators, block).
  size_t Calls(const std::string& method) const;

 private:
  std::mutex mu_;
  Chain chain_;
  std::shared_ptr<amino::Codec> cdc_;
  int64_t latest_ = -1;
  int64_t block_calls_ = 0;
  std::unique_ptr<FakeNode> node_;
};

}  // namespace zyx::vestragraph::lite::testing
