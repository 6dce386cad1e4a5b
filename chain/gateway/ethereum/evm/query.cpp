/*
 * Builds the query texts that need more than a plain copy: sub-addresses joined by line breaks,
 * and a hash written as prefixed hex.
 */
#include "chain/gateway/ethereum/evm/query.h"

#include "libs/encoding/hex.h"

namespace zyx::chain::gateway::ethereum::evm {

std::string QueryResSubAddrs::String() const {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += '\n';
    out += items[i].Addr;
  }
  return out;
}

std::string QueryResTxHashPair::String() const { return "0x" + encoding::HexEncode(Hash); }

}  // namespace zyx::chain::gateway::ethereum::evm
