/*
 * Builds the size check run before a transaction goes to the application and the gas check run on
 * its answer.
 */
#include <bit>

#include "core/consensus/vestragraph/mempool/mempool.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::mempool {

int64_t AminoOverheadForTx(const types::Tx& tx) {
  const auto n = static_cast<uint64_t>(tx.bytes.size());
  // One byte for the field key plus the varint length, seven bits per byte: 127 bytes give 1 + 1,
  // 128 give 1 + 2. The `| 1` makes length 0 take one byte too.
  return 1 + (std::bit_width(n | 1) + 6) / 7;
}

PreCheckFunc PreCheckAminoMaxBytes(int64_t maxBytes) {
  return [maxBytes](const types::Tx& tx) -> errors::Error {
    const int64_t size = static_cast<int64_t>(tx.bytes.size()) + AminoOverheadForTx(tx);
    if (size > maxBytes) {
      return format::Errorf("tx size (including amino overhead) is too big: %d, max: %d", size, maxBytes);
    }
    return {};
  };
}

PostCheckFunc PostCheckMaxGas(int64_t maxGas) {
  return [maxGas](const types::Tx&, const abci::types::ResponseCheckTx& res) -> errors::Error {
    // A limit of -1 skips the negative check as well.
    if (maxGas == -1) return {};
    if (res.GasWanted < 0) return format::Errorf("gas wanted %d is negative", res.GasWanted);
    if (res.GasWanted > maxGas)
      return format::Errorf("gas wanted %d is greater than max gas %d", res.GasWanted, maxGas);
    return {};
  };
}

}  // namespace zyx::vestragraph::mempool
