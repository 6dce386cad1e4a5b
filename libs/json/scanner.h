// The iterative scanner under every reading function of this package.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::json::detail {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}
// Scans one value starting at s[i] (blanks before it skipped); on success i
// is just past the value. Nesting deeper than errors::kMaxNestingDepth is an
// error that Is(errors::ErrMaxDepth()). Iterative: no recursion.
errors::Error ScanValue(std::string_view s, size_t& i);
// Scans a string literal starting at the quote s[i].
errors::Error ScanString(std::string_view s, size_t& i);
// Decodes a scanned string literal (with its quotes): escapes resolved, lone
// surrogates and invalid UTF-8 as U+FFFD.
std::string Unquote(std::string_view literal);
// Unquote into `out`, whose room a literal without escapes or non-ASCII
// bytes reuses.
void UnquoteInto(std::string& out, std::string_view literal);
// How many bytes from s[i] on are a plain string's own text: from the
// blank to 0x7F, neither a double quote nor a backslash (a literal of them
// alone reads as it stands). Looked at eight at a time.
size_t PlainStringRun(std::string_view s, size_t i);
// "'x'" as the reader's messages show a character.
std::string QuoteChar(char c);

}  // namespace zyx::json::detail
