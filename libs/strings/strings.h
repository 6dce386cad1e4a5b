// Small string helpers: list membership and equality, white-space trimming,
// and the printable-ASCII checks applied to text a peer sends in its node
// information.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zyx::strings {

// True when `list` holds a string equal to `s`.
bool StringInSlice(std::string_view s, const std::vector<std::string>& list);

// False for the empty string; otherwise true exactly when every byte lies
// between 32 (space) and 126 (tilde). Tabs and other control bytes, and every
// byte from 127 on, make it false.
bool IsASCIIText(std::string_view s);

// `s` with every space removed, wherever it stands. The caller must have
// checked IsASCIIText(s): any byte outside 32..126 is a broken invariant and
// throws errors::Panic("non-ASCII (non-tab) char 0x%X").
std::string ASCIITrim(std::string_view s);

// Unicode white space: the ASCII blanks and controls \t \n \v \f \r, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsUnicodeSpace(char32_t c);

// `s` without the Unicode white space at either end. Invalid UTF-8 counts as
// text, never as space.
std::string_view TrimSpace(std::string_view s);

// True when both lists have the same length and equal strings at every
// position.
bool StringSliceEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace zyx::strings
