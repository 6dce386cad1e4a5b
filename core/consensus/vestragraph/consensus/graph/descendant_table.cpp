#include "core/consensus/vestragraph/consensus/graph/descendant_table.h"

#include <utility>

namespace zyx::vestragraph::consensus::graph {

ChainRow* DescendantTable::Note(size_t chain, int64_t index, const types::WapperEventPtr& record,
                                const store::EventPlace& place, const std::optional<std::array<uint8_t, 32>>& key) {
  if (index < 0) return nullptr;
  if (chain >= chains_.size()) chains_.resize(chain + 1);
  Chain& c = chains_[chain];
  // A row far above the chain's (a participant back after a long gap)
  // starts the chain again.
  if (c.rows.empty() || index - c.base >= static_cast<int64_t>(c.rows.size()) + kRowsPerChain) {
    c.rows.clear();
    c.base = index;
  }
  if (index < c.base) {
    // Below the rows kept: room for it only while the chain keeps fewer.
    const int64_t top = c.base + static_cast<int64_t>(c.rows.size()) - 1;
    if (top - index >= kRowsPerChain) return nullptr;
    while (c.base > index) {
      c.rows.emplace_front();
      --c.base;
    }
  }
  while (index - c.base >= static_cast<int64_t>(c.rows.size())) c.rows.emplace_back();
  // The newest rows stay: the oldest go once the chain holds more.
  while (static_cast<int64_t>(c.rows.size()) > kRowsPerChain) {
    c.rows.pop_front();
    ++c.base;
  }
  ChainRow& r = c.rows[static_cast<size_t>(index - c.base)];
  r.record = record;
  r.place = place;
  r.parent = nullptr;
  r.key = key;
  return &r;
}

}  // namespace zyx::vestragraph::consensus::graph
