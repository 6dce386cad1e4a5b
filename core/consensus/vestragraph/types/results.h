// The compact result of each transaction (code and data), whose merkle root
// is the next header's LastResultsHash.
#pragma once

#include <cstdint>
#include <vector>

#include "core/abci/types/responses.h"
#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::types {

struct ABCIResult {
  uint32_t Code = 0;
  HexBytes Data{};

  // The canonical encoding of {Code, Data}: no bytes for success without
  // data.
  std::vector<uint8_t> Bytes() const;

  friend bool operator==(const ABCIResult&, const ABCIResult&) = default;
  ZYX_RECORD(ABCIResult, "types.ABCIResult", ZYX_F(Code, "code"), ZYX_F(Data, "data"))
};

struct ABCIResults {
  std::vector<ABCIResult> items;

  // The simple merkle root over every result's Bytes; empty for none.
  std::vector<uint8_t> Hash() const;

  friend bool operator==(const ABCIResults&, const ABCIResults&) = default;
  ZYX_NEWTYPE(ABCIResults, "types.ABCIResults", &ABCIResults::items)
};

// {Code, Data} of each response, in order.
ABCIResults NewResults(const std::vector<abci::types::ResponseDeliverTx>& responses);

}  // namespace zyx::vestragraph::types
