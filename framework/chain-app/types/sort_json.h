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

}  // namespace zyx::sdk::types
