// How the framework's records write YAML (the `text` output format).
//
// `YAMLScalar` is the one rule for a text scalar, the way a YAML writer
// chooses: plain when it reads back as the same text, double-quoted when a
// reader would take it for something else (empty, a number, a boolean or
// null word) or it holds control characters, single-quoted when only its
// punctuation stops the plain form.
//
// `YAMLNode` is a document before layout: a scalar (already in its written
// form), a mapping, a sequence, a block of YAML a record wrote by hand, or a
// literal text (a multi-line string shown as a "|" block).
// `RenderYAML` lays it out as block YAML: "key: value" lines, nested
// mappings two blanks deeper, sequences under a key at the key's indent,
// "- " items whose further lines follow two blanks in, "{}" and "[]" for
// empty ones. The record-driven writer that builds nodes from the record
// descriptor is `yaml_record.h`.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zyx::sdk::types {

std::string YAMLScalar(std::string_view s);

// Where a record's YAML keys come from (yaml_record.h): its JSON keys, or
// its declared field names in lower case.
enum class YAMLKeys { kJSONKeys, kFieldNames };

struct YAMLNode {
  enum class Kind { kScalar, kMapping, kSequence, kBlock, kLiteral };
  // Declared, so that the members' default construction is checked only
  // where YAMLNode is complete (clang with libstdc++ rejects the implicit one
  // inside the recursive definition).
  YAMLNode() {}
  Kind kind = Kind::kScalar;
  std::string text;  // kScalar: the written scalar; kBlock: the YAML lines; kLiteral: the text
  std::vector<std::pair<std::string, YAMLNode>> members;
  std::vector<YAMLNode> items;

  // A scalar written as it stands (numbers, booleans, null).
  static YAMLNode Plain(std::string written);
  // A text scalar, through YAMLScalar.
  static YAMLNode Text(std::string_view s);
  static YAMLNode Mapping();
  static YAMLNode Sequence();
  // YAML lines a record wrote itself (each ending in a line feed).
  static YAMLNode Block(std::string lines);
  // A text written as a literal block: "|" (or "|-" without a final line
  // feed, "|+" with more than one) and its lines two blanks in. How a
  // record's YAML document shows when it stands as one text value.
  static YAMLNode Literal(std::string text);

  YAMLNode& Add(std::string key, YAMLNode value);
  YAMLNode& Push(YAMLNode item);
};

// The document, ending in a line feed.
std::string RenderYAML(const YAMLNode& doc);

}  // namespace zyx::sdk::types
