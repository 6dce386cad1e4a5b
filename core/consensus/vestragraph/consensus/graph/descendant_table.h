// The first-descendant walks' own index of each participant's chain: per
// participant, the chain's newest records in a flat array by event index,
// each with where the store's memory holds it, the record found as its self
// parent when last read below it, and its id's cache key. A walk that finds
// its rows goes down a chain without asking the store for any record or
// reading any event: it makes each record the most recently used through its
// place, as a read would. A row answers only while the memory holds that
// very record at that place and the row below is the record its self parent
// was: otherwise (a record evicted or read anew, a forking creator's other
// event at the index) the walk reads the records as before, and the rows it
// reads are noted afresh. It is a cache: cleared wherever records' entries
// change other than by a walk, never written to the store.
//
//   DescendantTable t;
//   t.Note(chain, index, record, place, key);            // a record a walk read
//   if (ChainRow* r = t.At(chain, index); r && r->key == key) ...  // the rows a walk goes down
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/store/store.h"

namespace zyx::vestragraph::consensus::graph {

// No event of that participant below (a last ancestor) or above (a first
// descendant).
inline constexpr int64_t kNoAncestor = -1;
inline constexpr int64_t kNoDescendant = std::numeric_limits<int64_t>::max();

// One record of a chain as the last walk that read it left it: what each
// step of a walk reads, together (72 bytes).
struct ChainRow {
  types::WapperEventPtr record;                // null: no row
  store::EventPlace place;                     // where the store's memory held it
  const void* parent = nullptr;                // the record read as its self parent; null: not read yet
  std::optional<std::array<uint8_t, 32>> key;  // the id's cache key
};

class DescendantTable {
 public:
  // The newest indexes of a chain that keep rows: a walk reaching further
  // down reads the records below. Bounds the memory by the participants.
  static constexpr int64_t kRowsPerChain = 64;

  // The row at the chain's index; null when none is kept.
  ChainRow* At(size_t chain, int64_t index) {
    if (chain >= chains_.size()) return nullptr;
    Chain& c = chains_[chain];
    if (index < c.base || index - c.base >= static_cast<int64_t>(c.rows.size())) return nullptr;
    ChainRow& r = c.rows[static_cast<size_t>(index - c.base)];
    return r.record ? &r : nullptr;
  }
  // A record a walk read at the chain's index: the row is made anew (a
  // forking creator's other event takes the index's row over). Null when
  // the index lies below the rows kept.
  ChainRow* Note(size_t chain, int64_t index, const types::WapperEventPtr& record, const store::EventPlace& place,
                 const std::optional<std::array<uint8_t, 32>>& key);
  void Clear() { chains_.clear(); }

  // Every row, for checks: fn(chain, index, row).
  template <class F>
  void ForEachRow(F&& fn) const {
    for (size_t chain = 0; chain < chains_.size(); ++chain) {
      const Chain& c = chains_[chain];
      for (size_t i = 0; i < c.rows.size(); ++i) {
        if (c.rows[i].record) fn(chain, c.base + static_cast<int64_t>(i), c.rows[i]);
      }
    }
  }

 private:
  struct Chain {
    int64_t base = 0;  // the index of rows.front()
    std::deque<ChainRow> rows;
  };
  std::vector<Chain> chains_;  // by participant number
};

}  // namespace zyx::vestragraph::consensus::graph
