/*
 * Turns a check kind into its schema name and back through two tables, each built on its first
 * call and shared from then on. String goes through ProtoEnumName and falls back to the number, so
 * a value outside the tables still prints: 5 gives "5".
 */
#include "core/abci/types/schema.h"

namespace zyx::abci::types {

const std::map<int32_t, std::string>& CheckTxType_name() {
  static const std::map<int32_t, std::string> names = {{0, "New"}, {1, "Recheck"}};
  return names;
}

const std::map<std::string, int32_t>& CheckTxType_value() {
  static const std::map<std::string, int32_t> values = {{"New", 0}, {"Recheck", 1}};
  return values;
}

std::optional<std::string_view> ProtoEnumName(CheckTxType t) {
  const auto& names = CheckTxType_name();
  auto it = names.find(static_cast<int32_t>(t));
  if (it == names.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::string String(CheckTxType t) {
  if (auto name = ProtoEnumName(t)) return std::string(*name);
  return std::to_string(static_cast<int32_t>(t));
}

MessageDescriptor EnumDescriptor(CheckTxType) { return {FileDescriptorGzipped(), {0}}; }

}  // namespace zyx::abci::types
