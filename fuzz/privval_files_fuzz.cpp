// The private validator's files as the node reads them at start: the first
// input byte picks the key file, the sign-state file or the older
// single-file form, the rest is its text. Decoding only ever fails with an
// error; a record that decodes is written in the file's form (indented
// amino JSON) that decodes to a record written the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/consensus/vestragraph/privval/file_pv.h"
#include "fuzz/check.h"
#include "libs/amino/json/json.h"

namespace {

namespace privval = zyx::vestragraph::privval;

template <class T>
void RoundTrip(std::string_view text) {
  T rec;
  if (zyx::amino::json::UnmarshalJSON(privval::Cdc(), text, &rec)) return;
  auto out = zyx::amino::json::MarshalJSONIndent(privval::Cdc(), rec, "", "  ");
  if (out.err) return;  // a key of another type the file form cannot hold: refused on writing
  T again;
  ZYX_FUZZ_CHECK(!zyx::amino::json::UnmarshalJSON(privval::Cdc(), out.value, &again));
  auto out2 = zyx::amino::json::MarshalJSONIndent(privval::Cdc(), again, "", "  ");
  ZYX_FUZZ_CHECK(!out2.err && out2.value == out.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: RoundTrip<privval::FilePVKey>(text); break;
    case 1: RoundTrip<privval::FilePVLastSignState>(text); break;
    default: RoundTrip<privval::OldFilePV>(text); break;
  }
  return 0;
}
