#include "framework/chain-app/types/tx_msg.h"

#include "libs/amino/amino.h"

namespace zyx::sdk::types {

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterInterface<Msg>();
  cdc.RegisterInterface<Tx>();
}

}  // namespace zyx::sdk::types
