// The event query language: a query that parses prints as text that parses
// to a query printing the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "libs/pubsub/query/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace query = zyx::pubsub::query;
  auto q = query::New(std::string_view(reinterpret_cast<const char*>(data), size));
  if (q.err) return 0;
  const std::string text = q.value->String();
  auto again = query::New(text);
  ZYX_FUZZ_CHECK(!again.err);
  ZYX_FUZZ_CHECK(again.value->String() == text);
  return 0;
}
