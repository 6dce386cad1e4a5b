// The null transaction index: stores nothing, finds nothing.
#pragma once

#include "core/consensus/vestragraph/state/txindex/txindex.h"

namespace zyx::vestragraph::state::txindex::null {

class TxIndex final : public TxIndexer {
 public:
  // Succeed and store nothing.
  errors::Error AddBatch(const Batch&) override { return {}; }
  errors::Error Index(const types::TxResult&) override { return {}; }
  // None: nothing is kept, so nothing is ever indexed again.
  errors::Result<std::optional<int64_t>> IndexedHeight() override { return std::optional<int64_t>(); }
  // "indexing is disabled (set 'tx_index = "kv"' in config)".
  errors::Result<TxResultPtr> Get(std::span<const uint8_t> hash) override;
  // An empty list and no error.
  errors::Result<std::vector<TxResultPtr>> Search(const sync::Context&, const pubsub::query::Query&) override {
    return std::vector<TxResultPtr>{};
  }
};

}  // namespace zyx::vestragraph::state::txindex::null
