/*
 * Declares Msg and Tx to a caller-owned codec; concrete types are registered separately.
 */
#include "framework/chain-app/types/tx_msg.h"

#include "libs/amino/json/register.h"

namespace zyx::sdk::types {

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterInterface<Msg>();
  cdc.RegisterInterface<Tx>();
}

}  // namespace zyx::sdk::types
