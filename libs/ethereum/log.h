// The log record an EVM execution emits, with the position it was emitted
// at. It travels in amino form (stored log lists, results) and in the
// JSON-RPC form of MarshalJSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"
#include "libs/record/record.h"

namespace zyx::ethereum {

struct Log {
  ethereum::Address Address{};
  std::vector<Hash> Topics;
  Bytes Data;
  uint64_t BlockNumber = 0;
  Hash TxHash{};
  uint64_t TxIndex = 0;
  Hash BlockHash{};
  uint64_t Index = 0;
  bool Removed = false;

  // {"address","topics","data","blockNumber","transactionHash",
  //  "transactionIndex","blockHash","logIndex","removed"}: hex texts and
  // quantities, the address in lower case.
  std::string MarshalJSON() const;
  // Every key but "removed" is required ("missing required field
  // 'address' for Log").
  errors::Error UnmarshalJSON(std::string_view text);

  bool operator==(const Log&) const = default;

  ZYX_RECORD(Log, "types.Log", ZYX_F(Address, "address"), ZYX_F(Topics, "topics"), ZYX_F(Data, "data"),
             ZYX_F(BlockNumber, "blockNumber"), ZYX_F(TxHash, "transactionHash"), ZYX_F(TxIndex, "transactionIndex"),
             ZYX_F(BlockHash, "blockHash"), ZYX_F(Index, "logIndex"), ZYX_F(Removed, "removed"));
};

}  // namespace zyx::ethereum
