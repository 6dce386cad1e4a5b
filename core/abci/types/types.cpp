/*
 * Keeps the check kind's two lookup tables, value to name and its inverse, as function statics
 * built on first use.
 */
#include "core/abci/types/types.h"

namespace zyx::abci::types {

const std::map<int32_t, std::string>& CheckTxType_name() {
  static const std::map<int32_t, std::string> names = {{0, "New"}, {1, "Recheck"}};
  return names;
}

const std::map<std::string, int32_t>& CheckTxType_value() {
  static const std::map<std::string, int32_t> values = {{"New", 0}, {"Recheck", 1}};
  return values;
}

}  // namespace zyx::abci::types
