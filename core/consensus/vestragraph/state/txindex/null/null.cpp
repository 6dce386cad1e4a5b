/*
 * Fails every lookup by hash with an error, where the interface lets an absent hash return none.
 */
#include "core/consensus/vestragraph/state/txindex/null/null.h"

namespace zyx::vestragraph::state::txindex::null {

errors::Result<TxResultPtr> TxIndex::Get(std::span<const uint8_t>) {
  return errors::Error::New("indexing is disabled (set 'tx_index = \"kv\"' in config)");
}

}  // namespace zyx::vestragraph::state::txindex::null
