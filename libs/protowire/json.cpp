/*
 * Builds a JSON name by sizing the string first, then filling it.
 */
#include "libs/protowire/json.h"

namespace zyx::protowire {

std::string JsonName(std::string_view schema_name) {
  std::string out(detail::JsonNameSize(schema_name), '\0');
  detail::JsonNameInto(schema_name, out.data());
  return out;
}

}  // namespace zyx::protowire
