// What the core tells its readers: the chain state, the validators and a
// validator's power, the events it holds, and the graph's charts.
#include "core/consensus/vestragraph/consensus/core.h"

#include "core/consensus/vestragraph/consensus/chart/chart.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/types/priv_validator.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::consensus {

// Answers readers' questions about the chain state, validators, known events and graph charts.
// Methods that take mtx_ build their whole answer under it, so a height and the validators
// returned with it belong together, while two separate calls may see different blocks.
// PublishedKnownEvents prefers a snapshot under its own mutex, and InstallSyncedState is the one
// writer here.
state::State Core::GetState() {
  std::lock_guard<std::mutex> l(mtx_);
  return state_.Copy();
}

errors::Result<std::string> Core::GetStateJSON() {
  std::lock_guard<std::mutex> l(mtx_);
  State rec;
  rec.Height = state_.LastBlockHeight;
  if (privValidator_) rec.PrivValidator = types::HexBytes(privValidator_->GetPubKey()->Bytes());
  rec.ValidatorsSet = state_.Validators;
  return amino::json::MarshalJSON(Cdc(), rec);
}

std::pair<int64_t, std::vector<types::ValidatorPtr>> Core::GetValidators() {
  std::lock_guard<std::mutex> l(mtx_);
  std::vector<types::ValidatorPtr> out;
  if (state_.Validators) {
    // Each validator is copied, so a caller holding the list after the lock is released doesn't
    // share objects with state_.
    for (const auto& v : state_.Validators->Validators) out.push_back(std::make_shared<types::Validator>(*v));
  }
  return {state_.LastBlockHeight, out};
}

std::pair<int64_t, int64_t> Core::VotingPowerOf(const types::HexBytes& address) {
  std::lock_guard<std::mutex> l(mtx_);
  if (state_.Validators) {
    for (const auto& v : state_.Validators->Validators) {
      if (v && v->Address == address) return {state_.LastBlockHeight, v->VotingPower};
    }
  }
  // Zero also covers an unknown address or a missing set, so it doesn't prove that the address is
  // a validator.
  return {state_.LastBlockHeight, 0};
}

int64_t Core::LastBlockHeight() {
  std::lock_guard<std::mutex> l(mtx_);
  return state_.LastBlockHeight;
}

int64_t Core::GetAnchorBlock() const { return hg_->GetAnchorBlock(); }

// Takes no lock itself; mtx_ isn't recursive, so code already holding it can call this but not
// PublishedKnownEvents.
std::map<std::string, int64_t> Core::unLockKnownEvents() { return blockStore_->KnownEvents(); }

std::map<std::string, int64_t> Core::PublishedKnownEvents() {
  {
    // This lock ends with its block, before mtx_ is taken, so a reader with a snapshot never waits
    // for an own event turn.
    std::lock_guard<std::mutex> k(knownMtx_);
    if (known_) return *known_;
  }
  std::lock_guard<std::mutex> l(mtx_);
  return blockStore_->KnownEvents();
}

std::string Core::HeaderString() const { return state_.HeaderString(); }

void Core::InstallSyncedState(const state::State& st) {
  std::lock_guard<std::mutex> l(mtx_);
  state::State next = st.Copy();
  // The own line stays this node's: with 7 held here and -1 in st, the result keeps 7 and its
  // hash, so reconcileWithWatermark still expects 8 next.
  next.LastEventHash = state_.LastEventHash;
  next.LastEventIndex = state_.LastEventIndex;
  state_ = std::move(next);
}

std::string Core::Summary() const {
  return format::Sprintf("Core{%s validator:%s running:%v halted:%v fastSynced:%v lastRound:%d}", HeaderString(),
                         myAddr(), IsRunning(), halted_.load(), IsfastSync, LastRound_);
}

errors::Result<chart::ResultInfos> Core::GetInfos() {
  std::lock_guard<std::mutex> l(mtx_);
  // The lock is held for the whole chart, so event insertion waits until it is done.
  return chart::Graph(blockStore_, Logger).GetInfos();
}

errors::Result<chart::ResultGraph> Core::GetInfosByHeightAndDuration(int64_t height, int64_t duration) {
  std::lock_guard<std::mutex> l(mtx_);
  return chart::Graph(blockStore_, Logger).GetInfosByHeightAndDuration(height, duration);
}
}  // namespace zyx::vestragraph::consensus
