// Small writers for the hand-made YAML of gov's records (internal).
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/yaml.h"

namespace zyx::sdk::gov::types::yaml {

// "key: value\n" after `indent`.
inline void Line(std::string& out, std::string_view indent, std::string_view key, std::string_view value) {
  out.append(indent).append(key).append(": ").append(value).append("\n");
}

// "key: []" or the {denom, amount} entries below the key, after `indent`.
inline void Coins(std::string& out, std::string_view indent, std::string_view key, const sdk::types::Coins& coins) {
  sdk::types::AppendCoinsYAML(out, indent, key, coins);
}

// Every line of `block` indented by `indent`.
inline std::string Indent(std::string_view block, std::string_view indent) {
  std::string out;
  size_t start = 0;
  while (start < block.size()) {
    size_t nl = block.find('\n', start);
    if (nl == std::string_view::npos) nl = block.size() - 1;
    out.append(indent).append(block.substr(start, nl - start + 1));
    start = nl + 1;
  }
  return out;
}

// A sequence of records: each item's mapping after "- ", its further lines
// indented by two blanks; "[]" when empty.
template <class List>
std::string Sequence(const List& items) {
  if (items.empty()) return "[]\n";
  std::string out;
  for (const auto& item : items) {
    const std::string body = Indent(item.MarshalYAML(), "  ");
    out += "- " + body.substr(2);
  }
  return out;
}

}  // namespace zyx::sdk::gov::types::yaml
