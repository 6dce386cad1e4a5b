#include "framework/chain-app/types/yaml.h"

#include <regex>

#include "framework/chain-app/types/coin.h"
#include "libs/json/json.h"

namespace zyx::sdk::types {

namespace {

// Texts a YAML reader resolves to another type.
bool ResolvesToOtherType(const std::string& s) {
  static const std::regex kNumeric(
      R"(^[-+]?(\.[0-9]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?$|^0x[0-9a-fA-F_]+$|^0o?[0-7_]+$|^[-+]?\.(inf|Inf|INF)$|^\.(nan|NaN|NAN)$)");
  static const std::regex kWords(
      R"(^(~|null|Null|NULL|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$)");
  return s.empty() || std::regex_match(s, kNumeric) || std::regex_match(s, kWords);
}

bool PlainAllowed(std::string_view s) {
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  return s.find(": ") == std::string_view::npos && s.find(" #") == std::string_view::npos;
}

}  // namespace

std::string YAMLScalar(std::string_view s) {
  const std::string text(s);
  bool control = false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) control = true;
  if (control || ResolvesToOtherType(text)) return json::Quote(s, false);
  if (PlainAllowed(s)) return text;
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

void AppendCoinsYAML(std::string& out, std::string_view indent, std::string_view key, const Coins& coins) {
  out.append(indent).append(key);
  if (coins.Empty()) {
    out += ": []\n";
    return;
  }
  out += ":\n";
  for (const auto& c : coins) {
    out.append(indent).append("- denom: ").append(YAMLScalar(c.denom)).append("\n");
    out.append(indent).append("  amount: ").append(YAMLScalar(c.amount.String())).append("\n");
  }
}

}  // namespace zyx::sdk::types
