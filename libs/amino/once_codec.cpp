#include "libs/amino/once_codec.h"

#include "libs/amino/codec.h"

namespace zyx::amino {

Codec& OnceCodec::Get() {
  // A registration the codec refuses (a duplicate name, say) ends the
  // process here, as it would at start-up: a codec made by its first use
  // may be made inside a request handler, which would turn the panic into
  // one failed request and leave the codec unmade for the next caller.
  std::call_once(once_, [this]() noexcept {
    auto* cdc = new Codec();  // lives for the process
    build_(*cdc);
    if (sealing_ == kSealed) cdc->Seal();
    cdc_ = cdc;
  });
  return *cdc_;
}

}  // namespace zyx::amino
