// The engine's chain events as published: the four event data records,
// their codec names, and the keys that queries select them by. The bus that
// publishes them is in eventbus.h; units that only read or write the
// records include this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/abci/types/responses.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/tx.h"
#include "core/consensus/vestragraph/types/validator.h"
#include "libs/amino/out_of_line.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::types {

// The event types published under "cv.event".
inline constexpr std::string_view kEventNewBlock = "NewBlock";
inline constexpr std::string_view kEventNewBlockHeader = "NewBlockHeader";
inline constexpr std::string_view kEventTx = "Tx";
inline constexpr std::string_view kEventValidatorSetUpdates = "ValidatorSetUpdates";

inline constexpr std::string_view kEventTypeKey = "cv.event";
inline constexpr std::string_view kTxHashKey = "tx.hash";
inline constexpr std::string_view kTxHeightKey = "tx.height";

// What the event data records share, for the codec.
class CVEventData {
 public:
  virtual ~CVEventData() = default;
  ZYX_INTERFACE(CVEventData, "types.CVEventData");
};
using CVEventDataPtr = std::shared_ptr<const CVEventData>;

// The outcome of one transaction in a block.
struct TxResult {
  int64_t Height = 0;
  uint32_t Index = 0;
  types::Tx Tx{};
  abci::types::ResponseDeliverTx Result{};

  ZYX_RECORD(TxResult, "types.TxResult", ZYX_F(Height, "height"), ZYX_F(Index, "index"), ZYX_F(Tx, "tx"),
             ZYX_F(Result, "result"))
  ZYX_AMINO_OUT_OF_LINE(TxResult);
};

struct EventDataNewBlock final : CVEventData {
  BlockPtr Block{};
  abci::types::ResponseBeginBlock ResultBeginBlock{};
  abci::types::ResponseEndBlock ResultEndBlock{};

  ZYX_RECORD(EventDataNewBlock, "types.EventDataNewBlock", ZYX_F(Block, "block"),
             ZYX_F(ResultBeginBlock, "result_begin_block"), ZYX_F(ResultEndBlock, "result_end_block"))
  ZYX_AMINO_OUT_OF_LINE(EventDataNewBlock);
};

struct EventDataNewBlockHeader final : CVEventData {
  std::shared_ptr<types::Header> Header{};
  int64_t NumTxs = 0;
  abci::types::ResponseBeginBlock ResultBeginBlock{};
  abci::types::ResponseEndBlock ResultEndBlock{};

  ZYX_RECORD(EventDataNewBlockHeader, "types.EventDataNewBlockHeader", ZYX_F(Header, "header"),
             ZYX_F(NumTxs, "num_txs"), ZYX_F(ResultBeginBlock, "result_begin_block"),
             ZYX_F(ResultEndBlock, "result_end_block"))
};

// Its one member is written under the key "TxResult".
struct EventDataTx final : CVEventData {
  types::TxResult TxResult{};

  ZYX_RECORD(EventDataTx, "types.EventDataTx", ZYX_F(TxResult, "TxResult"))
  ZYX_AMINO_OUT_OF_LINE(EventDataTx);
};

struct EventDataValidatorSetUpdates final : CVEventData {
  std::vector<ValidatorPtr> ValidatorUpdates{};

  ZYX_RECORD(EventDataValidatorSetUpdates, "types.EventDataValidatorSetUpdates",
             ZYX_F(ValidatorUpdates, "validator_updates"))
};

// Registers the CVEventData interface, then "corvane/event/NewBlock",
// ".../NewBlockHeader", ".../Tx" and ".../ValidatorSetUpdates".
void RegisterEventDatas(amino::Codec& cdc);

}  // namespace zyx::vestragraph::types
