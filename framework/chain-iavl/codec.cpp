/*
 * Hands out one codec, built on first use and never freed.
 */
#include "framework/chain-iavl/codec.h"

namespace zyx::iavl {

const amino::Codec& Cdc() {
  static const amino::Codec* const cdc = new amino::Codec();
  return *cdc;
}

}  // namespace zyx::iavl
