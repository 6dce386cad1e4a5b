// The canonical JSON that every signature of the chain covers: the input
// decoded into a generic value (numbers as doubles, strings unescaped with
// invalid UTF-8 replaced by U+FFFD, a repeated key keeping its last value)
// and written again with sorted keys, no blanks, numbers in their shortest
// ECMAScript form, and <, >, &, U+2028 and U+2029 escaped.
#pragma once

#include <string>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::sdk::types {

// Bytes that are not JSON, or a number beyond a double's range, give the
// decoder's error and no output.
::zyx::errors::Result<std::string> SortJSON(std::string_view json);
// SortJSON that treats an error as a broken invariant (errors::Panic), for
// documents this process built itself.
std::string MustSortJSON(std::string_view json);

// Whether SortJSON gives the text back unchanged, found in one pass without
// decoding. False also when unsure: a key with an escape, a number that
// underflows, nesting deeper than kSortedCheckDepth.
bool IsSortedJSON(std::string_view json);
inline constexpr int kSortedCheckDepth = 64;
// MustSortJSON(json) appended to out; a text already in that form (a
// message's own sign bytes) is copied as it is.
void AppendMustSortJSON(std::string& out, std::string_view json);
// A string as SortJSON writes it: each invalid UTF-8 byte becomes U+FFFD
// (written raw), then the canonical escapes.
void AppendSortedString(std::string& out, std::string_view s);

}  // namespace zyx::sdk::types
