// The engine's records in amino binary and amino JSON as peers and files
// send them: the first input byte picks the record and the form, the rest is
// the encoding. What decodes, encoded again, decodes to a value whose
// encoding is the same bytes: after the first round the encoding is a fixed
// point (the decoders may accept forms the encoder never writes).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "fuzz/check.h"
#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"

namespace {

namespace types = zyx::vestragraph::types;
namespace amino = zyx::amino;

template <class T>
void Binary(std::span<const uint8_t> in) {
  const amino::Codec& cdc = types::Cdc();
  T first{};
  if (cdc.UnmarshalBinaryBare(in, &first)) return;
  auto bytes = cdc.MarshalBinaryBare(first);
  if (bytes.err) return;  // a decoded value the encoder refuses is not a finding of the reader
  T second{};
  ZYX_FUZZ_CHECK(!cdc.UnmarshalBinaryBare(bytes.value, &second));
  auto again = cdc.MarshalBinaryBare(second);
  ZYX_FUZZ_CHECK(!again.err && again.value == bytes.value);
}

template <class T>
void Json(std::string_view in) {
  const amino::Codec& cdc = types::Cdc();
  T first{};
  if (amino::json::UnmarshalJSON(cdc, in, &first)) return;
  auto text = amino::json::MarshalJSON(cdc, first);
  if (text.err) return;
  T second{};
  ZYX_FUZZ_CHECK(!amino::json::UnmarshalJSON(cdc, text.value, &second));
  auto again = amino::json::MarshalJSON(cdc, second);
  ZYX_FUZZ_CHECK(!again.err && again.value == text.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  types::RegisterTypes();
  const std::span<const uint8_t> in(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  switch (data[0] % 8) {
    case 0: Binary<types::Block>(in); break;
    case 1: Binary<types::Event>(in); break;
    case 2: Binary<types::Header>(in); break;
    case 3: Binary<types::BlockSignature>(in); break;
    case 4: Json<types::Block>(text); break;
    case 5: Json<types::Event>(text); break;
    case 6: Json<types::GenesisDoc>(text); break;
    case 7: Json<types::Header>(text); break;
  }
  return 0;
}
