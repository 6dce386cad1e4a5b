// The Ethereum-shaped block header the gateway answers (also the websocket
// "newHeads" notification), with its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chain/gateway/ethereum/rpc/types/hex.h"
#include "core/consensus/vestragraph/types/block.h"
#include "libs/ethereum/hexutil.h"

namespace zyx::chain::gateway::ethereum::rpc::types {

struct EthHeader {
  eth::Hash ParentHash{};
  eth::Hash UncleHash{};
  eth::Address Coinbase{};
  eth::Hash Root{};
  eth::Hash TxHash{};
  eth::Hash ReceiptHash{};
  eth::Bloom Bloom{};
  std::optional<BigInt> Difficulty;
  std::optional<BigInt> Number;
  uint64_t GasLimit = 0;
  uint64_t GasUsed = 0;
  uint64_t Time = 0;
  eth::Bytes Extra;
  eth::Hash MixDigest{};
  eth::hexutil::BlockNonce Nonce{};
  eth::Hash Hash{};

  // All 16 keys, always.
  std::string MarshalJSON() const;
  // Twelve keys are required ("missing required field '%s' for Header", the
  // first missing one in order; fields before it are already set); "miner",
  // "mixHash" and "nonce" are optional; "hash" is not read and
  // "baseFeePerGas" ignored. A value of the wrong form fails before any check.
  errors::Error UnmarshalJSON(std::string_view text);
};

// The engine header as an Ethereum header: hash rule on the parent and
// application hashes, root rule on the transaction and receipt hashes,
// zero bloom, difficulty 0, number the height, time in seconds; Hash unset.
EthHeader EthHeaderFromCorvane(const vestragraph::types::Header& h);
// The same with Hash from the engine header's own hash.
EthHeader LocalEthHeaderFromCorvane(const vestragraph::types::Header& h);

}  // namespace zyx::chain::gateway::ethereum::rpc::types
