// ABCI records in their protobuf form as the application and the engine send
// them (requests, responses), and the JSON form of the responses that travel
// in node results: the first input byte picks the record and the form, the
// rest is the encoding. What decodes re-encodes to bytes that decode to an
// equal record, and from then on the encoding is a fixed point.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/abci/types/types.h"
#include "fuzz/check.h"

namespace {

namespace abci = zyx::abci::types;

template <class M>
void Binary(std::span<const uint8_t> in) {
  M first;
  if (first.Unmarshal(in)) return;
  auto bytes = first.Marshal();
  ZYX_FUZZ_CHECK(!bytes.err);
  M second;
  ZYX_FUZZ_CHECK(!second.Unmarshal(bytes.value));
  ZYX_FUZZ_CHECK(second.Equal(first));
  auto again = second.Marshal();
  ZYX_FUZZ_CHECK(!again.err && again.value == bytes.value);
}

template <class M>
void Json(std::string_view in) {
  M first;
  if (first.UnmarshalJSON(in)) return;
  auto text = first.MarshalJSON();
  ZYX_FUZZ_CHECK(!text.err);
  M second;
  ZYX_FUZZ_CHECK(!second.UnmarshalJSON(text.value));
  auto again = second.MarshalJSON();
  ZYX_FUZZ_CHECK(!again.err && again.value == text.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  switch (data[0] % 9) {
    case 0: Binary<abci::Request>(in); break;
    case 1: Binary<abci::Response>(in); break;
    case 2: Binary<abci::ResponseQuery>(in); break;
    case 3: Binary<abci::RequestBeginBlock>(in); break;
    case 4: Json<abci::ResponseQuery>(text); break;
    case 5: Json<abci::ResponseDeliverTx>(text); break;
    case 6: Json<abci::ResponseCheckTx>(text); break;
    case 7: Json<abci::ResponseSetOption>(text); break;
    case 8: Json<abci::ResponseCommit>(text); break;
  }
  return 0;
}
