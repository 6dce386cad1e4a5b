// Percent-escaping of URL paths and of single path segments.
#pragma once

#include <string>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::encoding {

// The path as a URL may carry it: letters, digits, "/" and the characters
// "-._~!$&'()*+,;=:@" stay, every other byte becomes %XX (upper-case hex).
std::string EscapeURLPath(std::string_view path);

// One path segment: letters, digits and "-_.~$&+:=@" stay, every other byte
// (a "/" too) becomes %XX (upper-case hex).
std::string PathEscape(std::string_view segment);

// The reverse of PathEscape: "%" and two hex digits of either case give one
// byte; every other character stands for itself. A "%" without two hex
// digits after it is "invalid URL escape" and the three characters from it,
// quoted.
errors::Result<std::string> PathUnescape(std::string_view text);

}  // namespace zyx::encoding
