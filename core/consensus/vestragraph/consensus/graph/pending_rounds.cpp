#include "core/consensus/vestragraph/consensus/graph/pending_rounds.h"

namespace zyx::vestragraph::consensus::graph {

void PendingRoundsCache::Set(const PendingRoundPtr& round) {
  items_[round->Index] = round;
  rebuild();
}

void PendingRoundsCache::Update(const std::vector<int64_t>& decided) {
  for (int64_t r : decided) {
    if (auto it = items_.find(r); it != items_.end()) it->second->Decided = true;
  }
}

void PendingRoundsCache::Clean(const std::vector<int64_t>& processed) {
  for (int64_t r : processed) items_.erase(r);
  rebuild();
}

// The map is ordered by round number, so its values are the sorted list.
void PendingRoundsCache::rebuild() {
  sortedItems_.clear();
  sortedItems_.reserve(items_.size());
  for (const auto& [_, p] : items_) sortedItems_.push_back(p);
}

}  // namespace zyx::vestragraph::consensus::graph
