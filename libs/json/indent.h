// The indenter's one pass, apart from the scanner so that the reading
// functions' users do not depend on it (internal to this package and its
// tests).
#pragma once

#include <string>
#include <string_view>

namespace zyx::json::detail {

// Indent's layout of `text` appended to `out`, checked as it goes: false at
// the first byte where Validate would fail (`out` then holds a partial
// layout the caller drops). Indent stands on it, with Validate and the plain
// layout behind it.
bool IndentCheckedText(std::string& out, std::string_view text, std::string_view prefix, std::string_view indent,
                       bool escape_html);

}  // namespace zyx::json::detail
