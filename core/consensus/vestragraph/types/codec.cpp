#include "core/consensus/vestragraph/types/codec.h"

#include "core/consensus/vestragraph/types/eventbus.h"

#include <mutex>

#include "core/consensus/vestragraph/types/params.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::vestragraph::types {

namespace {
amino::Codec& MutableCdc() {
  static amino::Codec* cdc = new amino::Codec();
  return *cdc;
}
}  // namespace

void RegisterTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    amino::Codec& cdc = MutableCdc();
    // The event bus's ready-made queries come next in the start-up order.
    MakeEventQueries();
    detail::FillKeyTypeTable();
    crypto::encoding::amino::RegisterAmino(cdc);
    cdc.Seal();
  });
}

const amino::Codec& Cdc() {
  RegisterTypes();
  return MutableCdc();
}

}  // namespace zyx::vestragraph::types
