// The rounds waiting for fame decisions and then for processing, by number
// and in ascending order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace zyx::vestragraph::consensus::graph {

struct PendingRound {
  int64_t Index = 0;  // the round number
  bool Decided = false;
};

using PendingRoundPtr = std::shared_ptr<PendingRound>;
// Ascending by Index.
using OrderedPendingRounds = std::vector<PendingRoundPtr>;

class PendingRoundsCache {
 public:
  bool Queued(int64_t round) const { return items_.count(round) != 0; }
  // Holds the round by number and in order (a round already held is replaced).
  void Set(const PendingRoundPtr& round);
  const OrderedPendingRounds& GetOrderedPendingRounds() const { return sortedItems_; }
  // Marks the listed rounds decided; unknown numbers are ignored.
  void Update(const std::vector<int64_t>& decided);
  // Forgets the listed rounds; unknown numbers are ignored.
  void Clean(const std::vector<int64_t>& processed);
  size_t Len() const { return items_.size(); }

 private:
  void rebuild();

  std::map<int64_t, PendingRoundPtr> items_;
  OrderedPendingRounds sortedItems_;
};

}  // namespace zyx::vestragraph::consensus::graph
