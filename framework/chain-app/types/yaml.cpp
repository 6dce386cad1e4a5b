/*
 * Turns text into YAML scalars and lays out a tree of nodes as block YAML. A text scalar gets its
 * quoting when its node is built, so layout copies scalars without looking at them again.
 * RenderYAML first asks whether the document fits on one line; otherwise Emit walks the tree,
 * appending to one string, and repeats that question for nested values. Emit and EmitItem call
 * each other for nested items, passing the indent down.
 */
#include "framework/chain-app/types/yaml.h"

#include <regex>
#include <utility>

#include "libs/json/json.h"

namespace zyx::sdk::types {

namespace {

// Texts a YAML reader resolves to another type.
bool ResolvesToOtherType(const std::string& s) {
  // Covers more than decimals: "1_000", "0x1F" and the base-60 form "12:30" match, while "1.2.3"
  // and "12:75" do not.
  static const std::regex kNumeric(
      R"(^[-+]?(\.[0-9]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?$|^[-+]?0x[0-9a-fA-F_]+$|^[-+]?0o?[0-7_]+$|)"
      R"(^[-+]?0b[01_]+$|^[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?$|^[-+]?\.(inf|Inf|INF)$|^\.(nan|NaN|NAN)$)");
  static const std::regex kWords(
      R"(^(~|null|Null|NULL|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$)");
  return s.empty() || std::regex_match(s, kNumeric) || std::regex_match(s, kWords);
}

// Needs a non-empty text, since it reads front() and back(); YAMLScalar has already sent the empty
// one to double quotes.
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
  // Must come before the plain test, which would let "12" or "true" through. Control characters
  // also end here because single quotes have no escapes.
  if (control || ResolvesToOtherType(text)) return json::Quote(s, false);
  if (PlainAllowed(s)) return text;
  std::string out = "'";
  for (char c : s) {
    // A quote inside single quotes is written twice, so 'tis becomes '''tis'.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

YAMLNode YAMLNode::Plain(std::string written) {
  YAMLNode n;
  n.text = std::move(written);
  return n;
}

YAMLNode YAMLNode::Text(std::string_view s) { return Plain(YAMLScalar(s)); }

YAMLNode YAMLNode::Mapping() {
  YAMLNode n;
  n.kind = Kind::kMapping;
  return n;
}

YAMLNode YAMLNode::Sequence() {
  YAMLNode n;
  n.kind = Kind::kSequence;
  return n;
}

YAMLNode YAMLNode::Block(std::string lines) {
  YAMLNode n;
  n.kind = Kind::kBlock;
  n.text = std::move(lines);
  return n;
}

YAMLNode YAMLNode::Literal(std::string text) {
  YAMLNode n;
  n.kind = Kind::kLiteral;
  n.text = std::move(text);
  return n;
}

// Members keep the order of the calls, and a repeated key is written twice. The kind is not
// checked: on a node that is not a mapping they are never laid out.
YAMLNode& YAMLNode::Add(std::string key, YAMLNode value) {
  members.emplace_back(std::move(key), std::move(value));
  return *this;
}

YAMLNode& YAMLNode::Push(YAMLNode item) {
  items.push_back(std::move(item));
  return *this;
}

namespace {

using NodeKind = YAMLNode::Kind;

// A hand-written block that is one flow line ("{}", "[]", a scalar) sits
// after its key like a scalar.
bool IsOneLine(const YAMLNode& n) {
  if (n.kind != NodeKind::kBlock) return false;
  const std::string_view t = n.text;
  const size_t nl = t.find('\n');
  // The first line feed must also be the last character: "a\nb\n" and "a" both go to Emit instead.
  if (nl != t.size() - 1) return false;
  const std::string_view line = t.substr(0, nl);
  return line == "{}" || line == "[]" ||
         (line.find(": ") == std::string_view::npos && !line.starts_with("- ") && !line.ends_with(':'));
}

// Empty mappings and sequences count as inline because Emit loops over their children and would
// write nothing for them.
bool IsInline(const YAMLNode& n) {
  switch (n.kind) {
    case NodeKind::kScalar: return true;
    case NodeKind::kMapping: return n.members.empty();
    case NodeKind::kSequence: return n.items.empty();
    case NodeKind::kBlock: return IsOneLine(n);
    case NodeKind::kLiteral: return false;
  }
  return true;
}

// Call only after IsInline: a mapping or sequence is taken to be empty here. A block loses its
// final line feed, which the caller adds back.
std::string InlineText(const YAMLNode& n) {
  switch (n.kind) {
    case NodeKind::kMapping: return "{}";
    case NodeKind::kSequence: return "[]";
    case NodeKind::kBlock: return n.text.substr(0, n.text.size() - 1);
    default: return n.text;
  }
}

bool IsSequenceLike(const YAMLNode& n) {
  return n.kind == NodeKind::kSequence || (n.kind == NodeKind::kBlock && n.text.starts_with("- "));
}

void Emit(std::string& out, const YAMLNode& n, size_t indent);

// The "|" header of a literal text: the chomping its ending needs, and an
// indent digit when its first line starts with a blank.
std::string LiteralHeader(std::string_view t) {
  // The digit is 2 because EmitLiteralLines is called with the parent's indent plus 2; without it
  // a reader would count the text's own leading blanks as indent. For example, " a\n\n" gives
  // "|2+".
  std::string h = "|";
  if (!t.empty() && t.front() == ' ') h += '2';
  if (t.empty() || t.back() != '\n') {
    h += '-';
  } else if (t.size() >= 2 && t[t.size() - 2] == '\n') {
    h += '+';
  }
  return h;
}

// The lines of a literal text, each `indent` blanks in (empty lines stay
// empty).
void EmitLiteralLines(std::string& out, std::string_view t, size_t indent) {
  const std::string pad(indent, ' ');
  size_t start = 0;
  while (start < t.size()) {
    size_t nl = t.find('\n', start);
    if (nl == std::string_view::npos) nl = t.size();
    const std::string_view line = t.substr(start, nl - start);
    if (!line.empty()) out.append(pad).append(line);
    // Written even when the text has no final line feed; the "|-" header then tells the reader to
    // drop it.
    out += '\n';
    start = nl + 1;
  }
}

// A block value after "- ": its first line beside the dash, the others two
// blanks further in.
void EmitItem(std::string& out, const YAMLNode& item, size_t indent) {
  std::string inner;
  Emit(inner, item, indent + 2);
  // Cuts the first line's indent, whose place the dash and blank already take: at indent 0, "  a:
  // 1\n  b: 2\n" becomes "a: 1\n  b: 2\n".
  out += inner.substr(indent + 2);
}

void Emit(std::string& out, const YAMLNode& n, size_t indent) {
  const std::string pad(indent, ' ');
  switch (n.kind) {
    case NodeKind::kMapping:
      for (const auto& [key, value] : n.members) {
        // Keys stand as given: a record's are its own plain words; keys
        // from outside data come through YAMLScalar.
        out += pad + key + ":";
        // Tested apart from the block case, which would put the "|" header on a line of its own
        // below the key.
        if (value.kind == NodeKind::kLiteral) {
          out += ' ' + LiteralHeader(value.text) + '\n';
          EmitLiteralLines(out, value.text, indent + 2);
        } else if (IsInline(value)) {
          out += ' ' + InlineText(value) + '\n';
        } else {
          out += '\n';
          // Sequences under a key stay at the key's indent, as YAML writers lay them.
          Emit(out, value, IsSequenceLike(value) ? indent : indent + 2);
        }
      }
      break;
    case NodeKind::kSequence:
      for (const auto& item : n.items) {
        out += pad + "-";
        if (item.kind == NodeKind::kLiteral) {
          out += ' ' + LiteralHeader(item.text) + '\n';
          EmitLiteralLines(out, item.text, indent + 2);
        } else if (IsInline(item)) {
          out += ' ' + InlineText(item) + '\n';
        } else {
          out += ' ';
          EmitItem(out, item, indent);
        }
      }
      break;
    case NodeKind::kBlock: {
      size_t start = 0;
      while (start < n.text.size()) {
        size_t nl = n.text.find('\n', start);
        // A last line without a line feed ends at the last character: in "a: 1\nb: 2" it starts at
        // 5, nl is 8 and four characters are copied. The missing feed is added after the loop.
        if (nl == std::string::npos) nl = n.text.size() - 1;
        out.append(pad).append(n.text, start, nl - start + 1);
        start = nl + 1;
      }
      if (!n.text.empty() && n.text.back() != '\n') out += '\n';
      break;
    }
    case NodeKind::kLiteral:
      out += pad + LiteralHeader(n.text) + '\n';
      EmitLiteralLines(out, n.text, indent + 2);
      break;
    case NodeKind::kScalar: out += pad + n.text + '\n'; break;
  }
}

}  // namespace

std::string RenderYAML(const YAMLNode& doc) {
  if (IsInline(doc)) return InlineText(doc) + "\n";
  std::string out;
  Emit(out, doc, 0);
  return out;
}

}  // namespace zyx::sdk::types
