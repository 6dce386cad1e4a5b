/*
 * Implements a fake node that answers four RPC methods from a chain held in memory. The
 * constructor registers a handler for each method; those that take a height read it from the JSON
 * parameters, look it up in chain_ and return an encoded result or an error reply. Edit and
 * SetLatest change the same state under the same mutex, so a test can alter the chain between
 * requests.
 */
#include "core/consensus/vestragraph/lite/client/testnode/chain_node.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "libs/amino/json/json.h"

namespace zyx::vestragraph::lite::testing {
namespace {

int64_t HeightOf(const std::string& params) {
  auto j = nlohmann::json::parse(params, nullptr, false);
  // A missing, non-string or unparsable height falls back to 0: {"height":"3"} gives 3,
  // {"height":3} gives 0.
  if (!j.is_object() || !j.contains("height") || !j["height"].is_string()) return 0;
  return std::stoll(j["height"].get<std::string>());
}

Reply NoHeight(int64_t h) { return Reply::Error(-32603, "Internal error", "no block at height " + std::to_string(h)); }

template <class T>
Reply Json(const amino::Codec& cdc, const T& v) {
  return Reply::Result(errors::Must(amino::json::MarshalJSON(cdc, v)));
}

}  // namespace

ChainNode::ChainNode(Chain chain) : chain_(std::move(chain)), node_(FakeNode::Start()) {
  RegisterCodecs();
  cdc_ = std::make_shared<amino::Codec>();
  ctypes::RegisterAmino(*cdc_);
  node_->AnswerWith("status", [this](const std::string&) {
    std::lock_guard<std::mutex> lk(mu_);
    ctypes::ResultStatus st;
    // Any value of 0 or more set by SetLatest overrides the chain's top, even where the chain has
    // no such height.
    st.SyncInfo.LatestBlockHeight = latest_ >= 0 ? latest_ : chain_.Top();
    return Json(*cdc_, st);
  });
  node_->AnswerWith("commit", [this](const std::string& params) {
    std::lock_guard<std::mutex> lk(mu_);
    const int64_t h = HeightOf(params);
    if (!chain_.Has(h)) return NoHeight(h);
    // This reference points into chain_ and is good only while the lock is held, which lasts until
    // the reply is encoded.
    const auto& at = chain_.At(h);
    return Json(*cdc_, ctypes::NewResultCommit(at.shdr.Header, at.shdr.Commit, true));
  });
  node_->AnswerWith("validators", [this](const std::string& params) {
    std::lock_guard<std::mutex> lk(mu_);
    const int64_t h = HeightOf(params);
    auto set = chain_.ReportedSet(h);
    // Having no set for a height is answered as an RPC error, which the client sees as a failed
    // query and not as an empty list.
    if (!set) return Reply::Error(-32603, "Internal error", "could not find validator set for height");
    ctypes::ResultValidators res;
    res.BlockHeight = h;
    res.Validators = set->Validators;
    return Json(*cdc_, res);
  });
  node_->AnswerWith("block", [this](const std::string& params) {
    std::lock_guard<std::mutex> lk(mu_);
    const int64_t h = HeightOf(params);
    if (!chain_.Has(h)) return NoHeight(h);
    ctypes::ResultBlock res;
    res.Block = chain_.At(h).block;
    // Computed from the served block, so the hash and the block in one reply agree.
    res.BlockHash = res.Block->Hash();
    ++block_calls_;
    return Json(*cdc_, res);
  });
}

ChainNode::~ChainNode() = default;

std::shared_ptr<rpc::client::HTTP> ChainNode::Client() const {
  return errors::Must(rpc::client::NewHTTP(node_->Remote(), "/websocket"));
}

void ChainNode::Edit(const std::function<void(Chain&)>& fn) {
  std::lock_guard<std::mutex> lk(mu_);
  // The callback runs under the lock, so calling Edit or SetLatest from inside it would deadlock.
  fn(chain_);
}

void ChainNode::SetLatest(int64_t h) {
  std::lock_guard<std::mutex> lk(mu_);
  latest_ = h;
}

size_t ChainNode::Calls(const std::string& method) const { return node_->Requests(method).size(); }

}  // namespace zyx::vestragraph::lite::testing
