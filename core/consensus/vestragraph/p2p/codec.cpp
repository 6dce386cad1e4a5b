#include "core/consensus/vestragraph/p2p/codec.h"

#include <mutex>

#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::vestragraph::p2p {

namespace {
amino::Codec& MutableCdc() {
  static amino::Codec* cdc = new amino::Codec();
  return *cdc;
}
}  // namespace

void RegisterCodec() {
  static std::once_flag once;
  std::call_once(once, [] {
    crypto::encoding::amino::RegisterAmino(MutableCdc());
    MutableCdc().Seal();
  });
}

const amino::Codec& Cdc() {
  RegisterCodec();
  return MutableCdc();
}

}  // namespace zyx::vestragraph::p2p
