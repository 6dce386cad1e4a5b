// Unicode white-space trimming for the coin parsers.
#pragma once

#include <string_view>

namespace zyx::sdk::types {

// Removes leading and trailing white space as Unicode defines it (ASCII
// blanks and controls \t\n\v\f\r, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view s);

}  // namespace zyx::sdk::types
