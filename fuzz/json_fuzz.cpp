// The JSON scanner, compactor and tree reader on arbitrary text: the three
// agree on what is valid, compacting is a fixed point, and what the tree
// writer writes the scanner reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "libs/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace json = zyx::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = json::Valid(text);
  auto compact = json::Compact(text);
  auto tree = json::Parse(text);
  ZYX_FUZZ_CHECK(valid == !compact.err);
  ZYX_FUZZ_CHECK(valid == !tree.err);
  if (!valid) return 0;
  auto again = json::Compact(compact.value);
  ZYX_FUZZ_CHECK(!again.err && again.value == compact.value);
  ZYX_FUZZ_CHECK(json::Valid(json::Write(tree.value)));
  ZYX_FUZZ_CHECK(json::Valid(json::Write(tree.value, true)));
  auto indented = json::Indent(text, "", "  ");
  ZYX_FUZZ_CHECK(!indented.err);
  auto back = json::Compact(indented.value);
  ZYX_FUZZ_CHECK(!back.err && back.value == compact.value);
  return 0;
}
