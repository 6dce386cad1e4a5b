#include "libs/strings/strings.h"

#include <algorithm>

#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::strings {

bool StringInSlice(std::string_view s, const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return e == s; });
}

bool IsASCIIText(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 32 && b <= 126;
  });
}

std::string ASCIITrim(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 32) continue;
    if (b < 33 || b > 126) {
      throw errors::Panic(format::Sprintf("non-ASCII (non-tab) char 0x%X", b));
    }
    out += c;
  }
  return out;
}

bool StringSliceEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a == b;
}

}  // namespace zyx::strings
