/*
 * Runs one null index through lookup, both write paths and a search, checking that only the lookup
 * reports an error.
 */
#include "core/consensus/vestragraph/state/txindex/null/null.h"

#include <gtest/gtest.h>

namespace zyx::vestragraph::state::txindex::null {
namespace {

TEST(NullIndex, StoresAndFindsNothing) {
  TxIndex idx;
  EXPECT_EQ(idx.Get(std::vector<uint8_t>{1}).err.Text(), "indexing is disabled (set 'tx_index = \"kv\"' in config)");
  // The batch's three slots stay unfilled, which is fine because AddBatch ignores its argument.
  EXPECT_FALSE(idx.AddBatch(Batch(3)));
  EXPECT_FALSE(idx.Index(types::TxResult{}));
  auto found = idx.Search(sync::Context::Background(), *pubsub::query::MustParse("tx.height > 0"));
  EXPECT_FALSE(found.err);
  EXPECT_TRUE(found.value.empty());
}

}  // namespace
}  // namespace zyx::vestragraph::state::txindex::null
