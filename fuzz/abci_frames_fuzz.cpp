// A stream of ABCI frames as a peer may send it, read as requests (the
// application's side) and as responses (the engine's side): only errors,
// memory bounded by what arrived, and every record that decodes re-encodes to
// bytes that decode to an equal record.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/abci/types/framing.h"
#include "fuzz/check.h"

namespace {

using namespace zyx::abci::types;

template <class M>
void ReadAll(std::span<const uint8_t> input, bool buffered) {
  SpanReader src(input, 7);  // short reads
  BufferedReader br(src, 16);
  Reader& r = buffered ? static_cast<Reader&>(br) : src;
  for (int frames = 0; frames < 64; ++frames) {
    M msg;
    if (ReadMessage(r, msg)) return;
    auto bytes = msg.Marshal();
    ZYX_FUZZ_CHECK(!bytes.err);
    M again;
    ZYX_FUZZ_CHECK(!again.Unmarshal(bytes.value));
    ZYX_FUZZ_CHECK(again.Equal(msg));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  ReadAll<Request>(input, false);
  ReadAll<Request>(input, true);
  ReadAll<Response>(input, true);
  return 0;
}
