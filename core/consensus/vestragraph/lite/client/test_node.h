// A fake node serving a hand-made chain (lite/test_chain.h) per height:
// "status", "commit", "validators" and "block". Header-only, for tests.
//
//   testing::ChainNode node(chain);          // answers from `chain`, latest = its top
//   auto client = node.Client();
//   node.Edit([](testing::Chain& c) { c.Add(...); });
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/consensus/vestragraph/lite/test_chain.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "libs/amino/json/json.h"

namespace zyx::vestragraph::lite::testing {

namespace ctypes = rpc::core::types;
using rpc::client::testnode::FakeNode;
using rpc::client::testnode::Reply;

// The chain and the reported latest height are shared between the test and the node's handlers,
// and mu_ guards both. Each handler holds the lock until its reply is encoded, so an Edit falls
// wholly before or wholly after an answer. The handlers capture `this`, so the object must stay in
// place while the node serves.
class ChainNode {
 public:
  explicit ChainNode(Chain chain) : chain_(std::move(chain)), node_(FakeNode::Start()) {
    RegisterCodecs();
    // The handlers encode through cdc_, so the codec is filled before the first of them is
    // registered.
    cdc_ = std::make_shared<amino::Codec>();
    ctypes::RegisterAmino(*cdc_);
    node_->AnswerWith("status", [this](const std::string&) {
      std::lock_guard<std::mutex> lk(mu_);
      ctypes::ResultStatus st;
      // A negative latest_ follows the chain's top; SetLatest(9) on a chain of five heights
      // reports 9 although no block is there.
      st.SyncInfo.LatestBlockHeight = latest_ >= 0 ? latest_ : chain_.Top();
      return Json(st);
    });
    node_->AnswerWith("commit", [this](const std::string& params) {
      std::lock_guard<std::mutex> lk(mu_);
      const int64_t h = HeightOf(params);
      if (!chain_.Has(h)) return NoHeight(h);
      const auto& at = chain_.At(h);
      return Json(ctypes::NewResultCommit(at.shdr.Header, at.shdr.Commit, true));
    });
    node_->AnswerWith("validators", [this](const std::string& params) {
      std::lock_guard<std::mutex> lk(mu_);
      const int64_t h = HeightOf(params);
      // The reported set is looked up apart from the block data, so a test can make the node
      // report validators other than those it added. The whole list is returned, whatever page was
      // asked for.
      auto set = chain_.ReportedSet(h);
      if (!set) return Reply::Error(-32603, "Internal error", "could not find validator set for height");
      ctypes::ResultValidators res;
      res.BlockHeight = h;
      res.Validators = set->Validators;
      return Json(res);
    });
    node_->AnswerWith("block", [this](const std::string& params) {
      std::lock_guard<std::mutex> lk(mu_);
      const int64_t h = HeightOf(params);
      if (!chain_.Has(h)) return NoHeight(h);
      ctypes::ResultBlock res;
      res.Block = chain_.At(h).block;
      res.BlockHash = res.Block->Hash();
      ++block_calls_;
      return Json(res);
    });
  }

  std::shared_ptr<rpc::client::HTTP> Client() const {
    return errors::Must(rpc::client::NewHTTP(node_->Remote(), "/websocket"));
  }
  FakeNode& Node() { return *node_; }

  // Changes the chain the node serves.
  void Edit(const std::function<void(Chain&)>& fn) {
    // fn runs with the lock held and std::mutex is not recursive, so it must not call Edit or
    // SetLatest, nor wait for an answer from this node.
    std::lock_guard<std::mutex> lk(mu_);
    fn(chain_);
  }
  // The latest height the status reports (default: the chain's top).
  void SetLatest(int64_t h) {
    std::lock_guard<std::mutex> lk(mu_);
    latest_ = h;
  }
  // Requests of the method so far (status, commit, validators, block).
  size_t Calls(const std::string& method) const { return node_->Requests(method).size(); }

 private:
  static int64_t HeightOf(const std::string& params) {
    // The false argument makes the parser return a discarded value instead of throwing; that value
    // is no object, so malformed text gives height 0. {"height":"4"} gives 4, but {"height":4}
    // gives 0 because only a string is accepted.
    auto j = nlohmann::json::parse(params, nullptr, false);
    if (!j.is_object() || !j.contains("height") || !j["height"].is_string()) return 0;
    return std::stoll(j["height"].get<std::string>());
  }
  static Reply NoHeight(int64_t h) {
    return Reply::Error(-32603, "Internal error", "no block at height " + std::to_string(h));
  }
  template <class T>
  Reply Json(const T& v) {
    return Reply::Result(errors::Must(amino::json::MarshalJSON(*cdc_, v)));
  }

  std::mutex mu_;
  Chain chain_;
  std::shared_ptr<amino::Codec> cdc_;
  int64_t latest_ = -1;
  int64_t block_calls_ = 0;
  // Declared last and so destroyed first, before the chain, codec and mutex that its handlers use.
  std::unique_ptr<FakeNode> node_;
};

}  // namespace zyx::vestragraph::lite::testing
