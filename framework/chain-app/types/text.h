// Unicode white-space trimming for the coin parsers: the one trimming rule of
// libs/strings (ASCII blanks and controls \t\n\v\f\r, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 at either
// end; invalid UTF-8 counts as text).
#pragma once

#include "libs/strings/strings.h"

namespace zyx::sdk::types {

using ::zyx::strings::TrimSpace;

}  // namespace zyx::sdk::types
