#include "libs/protowire/json.h"

namespace zyx::protowire {

std::string JsonName(std::string_view schema_name) {
  std::string out;
  out.reserve(schema_name.size());
  bool upper = false;
  for (char c : schema_name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper = false;
    out += c;
  }
  return out;
}

}  // namespace zyx::protowire
