// A small chain for tests and benchmarks of the node routes: validators with
// keys made here, blocks and commits at every height up to the latest, all
// served by a fake node, with switches that make the node lie in the ways the
// client must catch.
//
//   auto node = testnode::FakeNode::Start();
//   testchain::FakeChain chain(3);          // 3 validators, latest height 10
//   chain.Install(*node);                   // status, block, commit, validators
//   chain.SetTamperBlockTxs(true);          // blocks no longer match their headers
//
//   auto ctx = context::CLIContext{}.WithNodeURI(node->Remote())
//                  .WithVerifier(std::make_shared<testchain::AcceptingVerifier>());
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/lite/verifier.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/validator.h"
#include "libs/amino/amino.h"

namespace zyx::sdk::client::rpc::testchain {

namespace testnode = ::zyx::vestragraph::rpc::client::testnode;

inline constexpr char kChainID[] = "test-chain";

class FakeChain {
 public:
  // `validators` ed25519 validators of voting power 10, 11, ...; blocks 1 to
  // `height`, each with one transaction.
  explicit FakeChain(int validators, int64_t height = 10);

  // Answers "status", "block", "commit" and "validators" on the node.
  void Install(testnode::FakeNode& node);

  int64_t Height() const { return height_; }
  // The validators in the node's (address) order.
  std::vector<vestragraph::types::ValidatorPtr> Validators() const;
  vestragraph::types::BlockPtr BlockAt(int64_t height) const;
  // The JSON answers as the node writes them.
  std::string StatusJSON() const;
  std::string BlockJSON(int64_t height) const;
  std::string CommitJSON(int64_t height) const;
  // One page as the node cuts it (its per-page clamp and range error).
  testnode::Reply ValidatorsReply(int64_t height, int page, int per_page) const;

  // The node's lies.
  void SetTamperBlockTxs(bool on) { tamper_txs_ = on; }           // block body differs from the header
  void SetTamperValidators(bool on) { tamper_vals_ = on; }        // powers differ from the hashed set
  void SetDuplicateValidators(bool on) { duplicate_vals_ = on; }  // a list that forms no set
  void SetCatchingUp(bool on) { catching_up_ = on; }
  void SetAnswerLatest(bool on) { answer_latest_ = on; }  // blocks and sets of the newest height, whatever was asked

  const amino::Codec& Codec() const { return *cdc_; }

 private:
  int64_t height_;
  std::shared_ptr<amino::Codec> cdc_;
  std::vector<vestragraph::types::ValidatorPtr> validators_;
  vestragraph::types::HexBytes valset_hash_;
  std::atomic<bool> tamper_txs_{false};
  std::atomic<bool> tamper_vals_{false};
  std::atomic<bool> duplicate_vals_{false};
  std::atomic<bool> catching_up_{false};
  std::atomic<bool> answer_latest_{false};
};

// Certifies every signed header: stands in for the light client so that
// tests reach the checks made after certification.
class AcceptingVerifier : public vestragraph::lite::Verifier {
 public:
  std::string ChainID() const override { return kChainID; }
  errors::Error Verify(const vestragraph::types::SignedHeader& shdr) override;
  int Calls() const { return calls_.load(); }

 private:
  std::atomic<int> calls_{0};
};

// The height, page and per_page of a request's raw params (absent: nullopt/0).
struct PageParams {
  std::optional<int64_t> height;
  int page = 0;
  int per_page = 0;
};
PageParams ParsePageParams(const std::string& params);

}  // namespace zyx::sdk::client::rpc::testchain
