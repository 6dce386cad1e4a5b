/*
 * Reduces transaction responses to code and data and hashes them: NewResults builds the list, and
 * Hash makes each entry's encoding one merkle leaf, in response order.
 */
#include "core/consensus/vestragraph/types/results.h"

#include "core/consensus/vestragraph/types/codec.h"
#include "libs/crypto/merkle/simple_tree.h"

namespace zyx::vestragraph::types {

std::vector<uint8_t> ABCIResult::Bytes() const { return CdcEncode(*this); }

std::vector<uint8_t> ABCIResults::Hash() const {
  std::vector<std::vector<uint8_t>> leaves;
  leaves.reserve(items.size());
  for (const auto& r : items) leaves.push_back(r.Bytes());
  return crypto::merkle::SimpleHashFromByteSlices(leaves);
}

ABCIResults NewResults(const std::vector<abci::types::ResponseDeliverTx>& responses) {
  ABCIResults out;
  out.items.reserve(responses.size());
  for (const auto& r : responses) {
    // Absent Data becomes empty bytes, so it hashes the same as Data that is present but empty.
    out.items.push_back(ABCIResult{r.Code, HexBytes(r.Data.value_or(std::vector<uint8_t>{}))});
  }
  return out;
}

}  // namespace zyx::vestragraph::types
