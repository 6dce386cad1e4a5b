#include "framework/chain-app/types/sort_json.h"

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdlib>

#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/utf8/utf8.h"

namespace zyx::sdk::types {

namespace {

// Rewrites every number of the tree in the shortest text that reads back to
// the same double. The tree comes from a validated text, so its depth is
// bounded by the reader's nesting limit.
errors::Error CanonicalNumbers(json::Value& v) {
  switch (v.kind) {
    case json::Kind::kNumber: {
      errno = 0;
      const double d = std::strtod(v.text.c_str(), nullptr);
      if (errno == ERANGE && std::isinf(d)) {
        return format::Errorf("json: cannot unmarshal number %s into Go value of type float64", v.text);
      }
      std::string out;
      if (auto err = json::AppendFloat(out, d)) return err;
      v.text = std::move(out);
      return {};
    }
    case json::Kind::kArray:
      for (auto& e : v.items)
        if (auto err = CanonicalNumbers(e)) return err;
      return {};
    case json::Kind::kObject:
      for (auto& m : v.members)
        if (auto err = CanonicalNumbers(m.second)) return err;
      return {};
    default: return {};
  }
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A recursive descent over the text that accepts only what the canonical
// writer writes: no blanks, keys strictly ascending, numbers in their
// shortest form, strings with exactly the writer's escapes. Whatever it
// accepts is valid JSON that SortJSON leaves as it is.
class SortedCheck {
 public:
  explicit SortedCheck(std::string_view s) : s_(s) {}

  bool Whole() { return Value(0) && i_ == s_.size(); }

 private:
  bool Value(int depth) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{': return Object(depth + 1);
      case '[': return Array(depth + 1);
      case '"': return String(nullptr);
      case 't': return Word("true");
      case 'f': return Word("false");
      case 'n': return Word("null");
      default: return Number();
    }
  }

  bool Object(int depth) {
    if (depth > kSortedCheckDepth) return false;
    ++i_;
    if (Take('}')) return true;
    std::string_view last;
    for (bool first = true;; first = false) {
      std::string_view key;
      if (i_ >= s_.size() || s_[i_] != '"' || !String(&key)) return false;
      // Raw keys compare as the decoded ones do; equal keys would be merged.
      if (!first && !(last < key)) return false;
      last = key;
      if (!Take(':') || !Value(depth)) return false;
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  bool Array(int depth) {
    if (depth > kSortedCheckDepth) return false;
    ++i_;
    if (Take(']')) return true;
    for (;;) {
      if (!Value(depth)) return false;
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  // A key (key != nullptr) must hold no escape, so that its raw text is its
  // value.
  bool String(std::string_view* key) {
    const size_t start = ++i_;
    while (i_ < s_.size()) {
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        if (key) *key = s_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      if (b == '\\') {
        if (key || !Escape()) return false;
        continue;
      }
      if (b < 0x20 || b == '<' || b == '>' || b == '&') return false;
      if (b < 0x80) {
        ++i_;
        continue;
      }
      const utf8::Decoded r = utf8::DecodeRune(s_.substr(i_));
      if (!r.valid || r.rune == 0x2028 || r.rune == 0x2029) return false;
      i_ += r.size;
    }
    return false;
  }

  // The writer's escapes: \" \\ \n \r \t, other control bytes as \u00xx in
  // lower-case hex, <, >, & and U+2028/9 as \u escapes.
  bool Escape() {
    if (i_ + 1 >= s_.size()) return false;
    const char e = s_[i_ + 1];
    if (e == '"' || e == '\\' || e == 'n' || e == 'r' || e == 't') {
      i_ += 2;
      return true;
    }
    if (e != 'u' || i_ + 6 > s_.size()) return false;
    const std::string_view hex = s_.substr(i_ + 2, 4);
    bool ok = hex == "003c" || hex == "003e" || hex == "0026" || hex == "2028" || hex == "2029";
    if (!ok && hex[0] == '0' && hex[1] == '0' && (hex[2] == '0' || hex[2] == '1') && IsLowerHex(hex[3])) {
      ok = hex != "000a" && hex != "000d" && hex != "0009";
    }
    if (!ok) return false;
    i_ += 6;
    return true;
  }

  bool Number() {
    const size_t start = i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
      ++i_;
    }
    const std::string_view text = s_.substr(start, i_ - start);
    if (text.empty()) return false;
    double d = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    // The shortest form is itself valid JSON, so equality checks the syntax
    // too.
    std::string shortest;
    if (json::AppendFloat(shortest, d)) return false;
    return shortest == text;
  }

  bool Word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

errors::Result<std::string> SortJSON(std::string_view text) {
  auto tree = json::Parse(text);
  if (tree.err) return tree.err;
  if (auto err = CanonicalNumbers(tree.value)) return err;
  return json::Write(tree.value, /*sort_keys=*/true, /*escape_html=*/true);
}

std::string MustSortJSON(std::string_view text) { return errors::Must(SortJSON(text)); }

bool IsSortedJSON(std::string_view text) { return SortedCheck(text).Whole(); }

void AppendMustSortJSON(std::string& out, std::string_view text) {
  if (IsSortedJSON(text)) {
    out.append(text);
  } else {
    out += MustSortJSON(text);
  }
}

void AppendSortedString(std::string& out, std::string_view s) {
  if (utf8::Valid(s)) {
    json::AppendQuoted(out, s);
    return;
  }
  std::string fixed;
  fixed.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    const utf8::Decoded r = utf8::DecodeRune(s.substr(i));
    if (r.valid) {
      fixed.append(s.substr(i, r.size));
      i += r.size;
    } else {
      utf8::AppendRune(fixed, utf8::kRuneError);
      ++i;
    }
  }
  json::AppendQuoted(out, fixed);
}

}  // namespace zyx::sdk::types
