#include "libs/amino/once_codec.h"

#include "libs/amino/codec.h"

namespace zyx::amino {

Codec& OnceCodec::Get() {
  std::call_once(once_, [this] {
    auto* cdc = new Codec();  // lives for the process
    build_(*cdc);
    if (sealing_ == kSealed) cdc->Seal();
    cdc_ = cdc;
  });
  return *cdc_;
}

}  // namespace zyx::amino
