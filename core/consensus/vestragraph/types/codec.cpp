#include "core/consensus/vestragraph/types/codec.h"

#include "core/consensus/vestragraph/types/eventbus.h"

#include "core/consensus/vestragraph/types/params.h"
#include "libs/amino/once_codec.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::vestragraph::types {

namespace {
constinit amino::OnceCodec g_cdc(
    [](amino::Codec& cdc) {
      // The event bus's ready-made queries come next in the start-up order.
      MakeEventQueries();
      detail::FillKeyTypeTable();
      crypto::encoding::amino::RegisterAmino(cdc);
    },
    amino::OnceCodec::kSealed);
}  // namespace

void RegisterTypes() { g_cdc.Get(); }

const amino::Codec& Cdc() { return g_cdc.Get(); }

}  // namespace zyx::vestragraph::types
