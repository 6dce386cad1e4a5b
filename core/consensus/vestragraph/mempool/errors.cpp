/*
 * Builds the texts of the two refusals that carry numbers: the full pool's gives each count before
 * its limit, the oversized transaction's the limit first.
 */
#include "core/consensus/vestragraph/mempool/errors.h"

#include "libs/format/format.h"

namespace zyx::vestragraph::mempool {

std::string ErrMempoolIsFull::Error() const {
  return format::Sprintf("mempool is full: number of txs %d (max: %d), total txs bytes %d (max: %d)", numTxs, maxTxs,
                         txsBytes, maxTxsBytes);
}

std::string ErrTxTooLarge::Error() const {
  return format::Sprintf("Tx too large. Max size is %d, but got %d", max, actual);
}

}  // namespace zyx::vestragraph::mempool
