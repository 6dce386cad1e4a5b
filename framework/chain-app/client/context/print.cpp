/*
 * Turns JSON text into block YAML in three steps: parse to a tree, convert that tree recursively
 * to YAML nodes, render them. Text that does not parse returns its error before any conversion.
 */
#include "framework/chain-app/client/context/print.h"

#include "framework/chain-app/types/yaml.h"
#include "libs/json/json.h"

namespace zyx::sdk::client::context::print {

namespace {

using json::Kind;
using types::YAMLNode;

YAMLNode Node(const json::Value& v) {
  switch (v.kind) {
    case Kind::kBool: return YAMLNode::Plain(v.boolean ? "true" : "false");
    case Kind::kNumber: return YAMLNode::Plain(v.text);
    // Strings go through Text, not Plain, so the JSON string "null" comes out quoted and stays
    // distinct from a real null.
    case Kind::kString: return YAMLNode::Text(v.text);
    case Kind::kObject: {
      YAMLNode m = YAMLNode::Mapping();
      for (const auto& [key, member] : v.members) m.Add(types::YAMLScalar(key), Node(member));
      return m;
    }
    case Kind::kArray: {
      YAMLNode seq = YAMLNode::Sequence();
      for (const auto& item : v.items) seq.Push(Node(item));
      return seq;
    }
    default: return YAMLNode::Plain("null");
  }
}

}  // namespace

errors::Result<YAMLNode> JSONToYAMLNode(std::string_view json_text) {
  auto tree = json::Parse(json_text);
  if (tree.err) return tree.err;
  return Node(tree.value);
}

errors::Result<std::string> JSONToYAML(std::string_view json_text) {
  auto node = JSONToYAMLNode(json_text);
  if (node.err) return node.err;
  return types::RenderYAML(node.value);
}

}  // namespace zyx::sdk::client::context::print
