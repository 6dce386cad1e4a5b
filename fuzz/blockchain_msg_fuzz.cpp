// A fast-sync message as a peer may send it: only errors, validation never
// crashes (frames and blocks of any shape), and every message that decodes
// re-encodes to bytes that decode to a message of the same text.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/consensus/vestragraph/blockchain/messages.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zyx::vestragraph::blockchain;
  const std::span<const uint8_t> input(data, size);
  auto msg = decodeMsg(input, 262149);
  if (msg.err) return 0;
  ZYX_FUZZ_CHECK(msg.value != nullptr);
  static_cast<void>(msg.value->ValidateBasic());  // any verdict; no crash
  auto again = decodeMsg(encodeMsg(*msg.value), 52428805);
  ZYX_FUZZ_CHECK(!again.err);
  ZYX_FUZZ_CHECK(again.value->String() == msg.value->String());
  return 0;
}
