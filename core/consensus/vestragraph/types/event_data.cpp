#include "core/consensus/vestragraph/types/event_data.h"

#include "libs/amino/json/register.h"

namespace zyx::vestragraph::types {

void RegisterEventDatas(amino::Codec& cdc) {
  cdc.RegisterInterface<CVEventData>();
  cdc.RegisterConcrete<EventDataNewBlock>("corvane/event/NewBlock");
  cdc.RegisterConcrete<EventDataNewBlockHeader>("corvane/event/NewBlockHeader");
  cdc.RegisterConcrete<EventDataTx>("corvane/event/Tx");
  cdc.RegisterConcrete<EventDataValidatorSetUpdates>("corvane/event/ValidatorSetUpdates");
}

}  // namespace zyx::vestragraph::types

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::vestragraph::types::EventDataNewBlock)
ZYX_RECORD_DEFINE(zyx::vestragraph::types::EventDataNewBlockHeader)
ZYX_RECORD_DEFINE(zyx::vestragraph::types::EventDataTx)
ZYX_RECORD_DEFINE(zyx::vestragraph::types::EventDataValidatorSetUpdates)

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::vestragraph::types::EventDataNewBlock)
ZYX_AMINO_DEFINE(zyx::vestragraph::types::EventDataTx)
ZYX_AMINO_DEFINE(zyx::vestragraph::types::TxResult)
