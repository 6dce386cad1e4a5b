// The genesis document as an operator downloads it: decoded and completed
// (defaults filled in, validators checked) or refused with an error. A
// document that is taken writes a JSON form that reads back to the same
// document, and its validator set hash is defined or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "fuzz/check.h"
#include "libs/amino/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace types = zyx::vestragraph::types;
  auto doc = types::GenesisDocFromJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (doc.err) return 0;
  static_cast<void>(doc.value.ValidatorHash());  // any verdict; no crash
  auto text = zyx::amino::json::MarshalJSON(types::Cdc(), doc.value);
  ZYX_FUZZ_CHECK(!text.err);
  auto again = types::GenesisDocFromJSON(text.value);
  ZYX_FUZZ_CHECK(!again.err);
  auto text2 = zyx::amino::json::MarshalJSON(types::Cdc(), again.value);
  ZYX_FUZZ_CHECK(!text2.err && text2.value == text.value);
  return 0;
}
