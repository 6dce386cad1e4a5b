// Percent-escaping of URL paths.
#pragma once

#include <string>
#include <string_view>

namespace zyx::encoding {

// The path as a URL may carry it: letters, digits, "/" and the characters
// "-._~!$&'()*+,;=:@" stay, every other byte becomes %XX (upper-case hex).
std::string EscapeURLPath(std::string_view path);

}  // namespace zyx::encoding
