// The configuration file formats the registry reads, each flattened to
// dotted lower-case keys: JSON, TOML, YAML, Java properties, dotenv and INI.
#include <nlohmann/json.hpp>
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "libs/cli/registry.h"
#include "libs/errors/depth.h"
#include "libs/strings/ascii.h"

namespace zyx::cli {
namespace {

// An empty prefix marks the top level. Only the new key is lowered, as the prefix was already
// built here: p2p and Laddr give p2p.laddr.
std::string Join(const std::string& prefix, const std::string& key) {
  return prefix.empty() ? strings::ToLowerAscii(key) : prefix + "." + strings::ToLowerAscii(key);
}

using Flat = std::map<std::string, Setting>;

errors::Error DepthError() { return errors::WrapPrefix("While parsing config", errors::ErrMaxDepth()); }

// JSON -----------------------------------------------------------------

std::string JsonScalarText(const nlohmann::json& j) {
  // Text comes out without its quotes; other values keep their JSON form, such as 5, true or null,
  // and a nested array or object becomes compact JSON.
  if (j.is_string()) return j.get<std::string>();
  return j.dump();
}

// Walks objects recursively and writes one entry per leaf, with the path of keys in prefix. An
// empty object adds nothing, and keys that differ only in case fall on one entry, where the last
// one visited stays.
errors::Error FlattenJson(const nlohmann::json& j, const std::string& prefix, Flat& out, int depth) {
  if (depth > errors::kMaxNestingDepth) return DepthError();
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (auto err = FlattenJson(it.value(), Join(prefix, it.key()), out, depth + 1)) return err;
    }
    return {};
  }
  // Tested before null, so that a document made of just null, a number or an array is an error
  // rather than an empty map.
  if (prefix.empty()) return errors::Error::New("While parsing config: the document is not an object");
  if (j.is_null()) return {};
  if (j.is_boolean()) {
    out[prefix] = Setting(j.get<bool>());
  } else if (j.is_number_unsigned()) {
    // The unsigned test has to come before the integer one, because is_number_integer is true for
    // unsigned numbers too. 5 is stored as uint64_t, -5 as int64_t.
    out[prefix] = Setting(j.get<uint64_t>());
  } else if (j.is_number_integer()) {
    out[prefix] = Setting(j.get<int64_t>());
  } else if (j.is_number_float()) {
    out[prefix] = Setting(j.get<double>());
  } else if (j.is_string()) {
    out[prefix] = Setting(j.get<std::string>());
  } else if (j.is_array()) {
    std::vector<std::string> list;
    for (const auto& e : j) list.push_back(JsonScalarText(e));
    out[prefix] = Setting(std::move(list));
  }
  return {};
}

// Nesting depth of a JSON text, counted before the parse so that a hostile
// file cannot drive the parser deep.
int JsonDepth(std::string_view s) {
  // Counts open brackets outside strings and returns the deepest point: {"a":[1]} gives 2, while a
  // bracket inside a string does not count.
  int depth = 0, max = 0;
  bool in_str = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_str) {
      if (c == '\\') {
        // Passes over the escaped character, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_str = false;
      }
    } else if (c == '"') {
      in_str = true;
    } else if (c == '{' || c == '[') {
      max = std::max(max, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return max;
}

errors::Result<Flat> ParseJson(std::string_view text) {
  if (JsonDepth(text) > errors::kMaxNestingDepth) return DepthError();
  // The nullptr means no callback and false turns exceptions off, so bad or empty text gives a
  // discarded value to test for.
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return errors::Error::New("While parsing config: invalid JSON");
  Flat out;
  if (auto err = FlattenJson(j, "", out, 0)) return err;
  return out;
}

// TOML -----------------------------------------------------------------

errors::Error FlattenToml(const toml::node& n, const std::string& prefix, Flat& out, int depth);

// Gives the text of an array element, or of a value with no case of its own in FlattenToml.
// Strings are returned as they are, without quotes.
std::string TomlScalarText(const toml::node& n) {
  if (auto s = n.as_string()) return s->get();
  std::ostringstream o;
  if (auto v = n.as_integer()) {
    o << v->get();
  } else if (auto b = n.as_boolean()) {
    o << (b->get() ? "true" : "false");
  } else if (auto f = n.as_floating_point()) {
    o << f->get();
  } else {
    n.visit([&](const auto& x) { o << x; });
  }
  return o.str();
}

errors::Error FlattenToml(const toml::node& n, const std::string& prefix, Flat& out, int depth) {
  if (depth > errors::kMaxNestingDepth) return DepthError();
  if (auto t = n.as_table()) {
    for (const auto& [k, v] : *t) {
      if (auto err = FlattenToml(v, Join(prefix, std::string(k.str())), out, depth + 1)) return err;
    }
    return {};
  }
  if (auto a = n.as_array()) {
    std::vector<std::string> list;
    for (const auto& e : *a) list.push_back(TomlScalarText(e));
    out[prefix] = Setting(std::move(list));
    return {};
  }
  if (auto s = n.as_string()) {
    out[prefix] = Setting(s->get());
  } else if (auto i = n.as_integer()) {
    out[prefix] = Setting(static_cast<int64_t>(i->get()));
  } else if (auto f = n.as_floating_point()) {
    out[prefix] = Setting(f->get());
  } else if (auto b = n.as_boolean()) {
    out[prefix] = Setting(b->get());
  } else {
    out[prefix] = Setting(TomlScalarText(n));  // dates and times as text
  }
  return {};
}

// toml::parse reports bad syntax by throwing; the catch turns that into an error with the
// position, so callers see no parse exception.
errors::Result<Flat> ParseToml(std::string_view text) {
  try {
    toml::table t = toml::parse(text);
    Flat out;
    if (auto err = FlattenToml(t, "", out, 0)) return err;
    return out;
  } catch (const toml::parse_error& e) {
    std::ostringstream o;
    o << "While parsing config: " << e.description() << " (line " << e.source().begin.line << ", column "
      << e.source().begin.column << ")";
    return errors::Error::New(o.str());
  }
}

// YAML -----------------------------------------------------------------

errors::Error FlattenYaml(const YAML::Node& n, const std::string& prefix, Flat& out, int depth) {
  if (depth > errors::kMaxNestingDepth) return DepthError();
  switch (n.Type()) {
    case YAML::NodeType::Map:
      for (const auto& kv : n) {
        // YAML allows a list or a map as a key, which has no dotted form.
        if (!kv.first.IsScalar()) return errors::Error::New("While parsing config: a key is not a scalar");
        if (auto err = FlattenYaml(kv.second, Join(prefix, kv.first.Scalar()), out, depth + 1)) return err;
      }
      return {};
    case YAML::NodeType::Sequence: {
      if (prefix.empty()) return errors::Error::New("While parsing config: the document is not a mapping");
      std::vector<std::string> list;
      // An element that is not a scalar becomes an empty string, so positions hold: [a, {b: 1}, c]
      // gives a, an empty string and c.
      for (const auto& e : n) list.push_back(e.IsScalar() ? e.Scalar() : std::string());
      out[prefix] = Setting(std::move(list));
      return {};
    }
    case YAML::NodeType::Scalar:
      if (prefix.empty()) return errors::Error::New("While parsing config: the document is not a mapping");
      // Kept as text, unlike in JSON and TOML: port: 5 is stored as the string 5.
      out[prefix] = Setting(n.Scalar());
      return {};
    // A null adds no key, so an empty document gives an empty map.
    default: return {};
  }
}

errors::Result<Flat> ParseYaml(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    Flat out;
    if (auto err = FlattenYaml(root, "", out, 0)) return err;
    return out;
  } catch (const YAML::Exception& e) {
    return errors::Error::New(std::string("While parsing config: ") + e.what());
  }
}

// Line formats ----------------------------------------------------------

std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs one step past the end so that a last line without a newline is kept. Blank lines are kept
  // too, as ParseDotenv and ParseIni count lines for their error messages.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      std::string line(text.substr(start, i - start));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(std::move(line));
      start = i + 1;
    }
  }
  return out;
}

std::string Unquote(std::string v) {
  // Removes one pair of matching quotes and leaves escapes inside alone. The length test keeps a
  // lone quote as it is.
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

// key=value, key: value or "key value" lines; # and ! start comments.
errors::Result<Flat> ParseProperties(std::string_view text) {
  Flat out;
  for (const auto& raw : Lines(text)) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == '!') continue;
    size_t sep = line.find_first_of("=: \t");
    std::string key = Trim(line.substr(0, sep));
    std::string value = sep == std::string::npos ? "" : Trim(line.substr(sep + 1));
    // In a = b the first separator is the blank, so the value starts as = b and loses its sign
    // here; in a==b the separator is the first =, and the value stays =b.
    if (!value.empty() && (value[0] == '=' || value[0] == ':') && line[sep] != '=' && line[sep] != ':') {
      value = Trim(value.substr(1));
    }
    out[strings::ToLowerAscii(key)] = Setting(value);
  }
  return out;
}

// KEY=VALUE lines, an optional "export ", quoted values, # comments.
errors::Result<Flat> ParseDotenv(std::string_view text) {
  Flat out;
  int n = 0;
  for (const auto& raw : Lines(text)) {
    ++n;
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("export ", 0) == 0) line = Trim(line.substr(7));
    size_t eq = line.find('=');
    if (eq == std::string::npos || Trim(line.substr(0, eq)).empty()) {
      return errors::Error::New("While parsing config: line " + std::to_string(n) + " is not KEY=VALUE");
    }
    // Trimming comes before unquoting, so blanks inside quotes survive. The first = splits, and a
    // # after the value is part of it: A=b=c # d gives b=c # d.
    out[strings::ToLowerAscii(Trim(line.substr(0, eq)))] = Setting(Unquote(Trim(line.substr(eq + 1))));
  }
  return out;
}

// [section] headers; keys before any header belong to "default".
errors::Result<Flat> ParseIni(std::string_view text) {
  Flat out;
  std::string section = "default";
  int n = 0;
  for (const auto& raw : Lines(text)) {
    ++n;
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') {
        return errors::Error::New("While parsing config: unclosed section header on line " + std::to_string(n));
      }
      // A header stays in force until the next one; under [P2P] the line Laddr=x is stored as
      // p2p.laddr.
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    size_t sep = line.find_first_of("=:");
    if (sep == std::string::npos) {
      return errors::Error::New("While parsing config: key-value delimiter not found on line " + std::to_string(n));
    }
    out[strings::ToLowerAscii(section) + "." + strings::ToLowerAscii(Trim(line.substr(0, sep)))] =
        Setting(Unquote(Trim(line.substr(sep + 1))));
  }
  return out;
}

}  // namespace

// Picks the parser by name in any letter case. JSON and TOML values keep their types, the other
// formats store text or lists of text; in the line formats a repeated key keeps its last value.
errors::Result<Flat> ParseConfig(std::string_view text, std::string_view format) {
  std::string f = strings::ToLowerAscii(format);
  if (f == "json") return ParseJson(text);
  if (f == "toml") return ParseToml(text);
  if (f == "yaml" || f == "yml") return ParseYaml(text);
  if (f == "properties" || f == "props" || f == "prop") return ParseProperties(text);
  if (f == "dotenv" || f == "env") return ParseDotenv(text);
  if (f == "ini") return ParseIni(text);
  return errors::Error::New("Unsupported Config Type \"" + std::string(format) + "\"");
}

}  // namespace zyx::cli
