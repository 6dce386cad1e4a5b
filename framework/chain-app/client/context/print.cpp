#include "framework/chain-app/client/context/print.h"

#include "framework/chain-app/types/yaml.h"
#include "libs/json/json.h"

namespace zyx::sdk::client::context::print {

namespace {

using json::Kind;

bool IsBlock(const json::Value& v) {
  return (v.kind == Kind::kObject && !v.members.empty()) || (v.kind == Kind::kArray && !v.items.empty());
}

std::string Scalar(const json::Value& v) {
  switch (v.kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return v.boolean ? "true" : "false";
    case Kind::kNumber:
      return v.text;
    case Kind::kString:
      return types::YAMLScalar(v.text);
    case Kind::kObject:
      return "{}";
    case Kind::kArray:
      return "[]";
    default:
      return "null";
  }
}

void Block(std::string& out, const json::Value& v, size_t indent);

// One mapping entry or sequence item whose head (key and colon, or "- ") is
// already written.
void After(std::string& out, const json::Value& v, size_t indent, bool in_sequence_item) {
  if (!IsBlock(v)) {
    out += ' ';
    out += Scalar(v);
    out += '\n';
    return;
  }
  if (in_sequence_item) {
    // "- key: value" ("- - item") with the further members under the first.
    out += ' ';
    std::string inner;
    Block(inner, v, indent + 2);
    out += inner.substr(indent + 2);
    return;
  }
  out += '\n';
  // Sequences under a key stay at the key's indent, as YAML writers lay them.
  Block(out, v, v.kind == Kind::kArray && !in_sequence_item ? indent : indent + 2);
}

void Block(std::string& out, const json::Value& v, size_t indent) {
  const std::string pad(indent, ' ');
  if (v.kind == Kind::kObject) {
    for (const auto& [key, member] : v.members) {
      out += pad + types::YAMLScalar(key) + ":";
      After(out, member, indent, false);
    }
  } else {
    for (const auto& item : v.items) {
      out += pad + "-";
      After(out, item, indent, true);
    }
  }
}

}  // namespace

errors::Result<std::string> JSONToYAML(std::string_view json_text) {
  auto tree = json::Parse(json_text);
  if (tree.err) return tree.err;
  std::string out;
  if (!IsBlock(tree.value)) return Scalar(tree.value) + "\n";
  Block(out, tree.value, 0);
  return out;
}

}  // namespace zyx::sdk::client::context::print
