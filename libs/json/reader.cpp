#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "libs/format/format.h"
#include "libs/encoding/base64.h"
#include "libs/errors/depth.h"
#include "libs/json/indent.h"
#include "libs/json/json.h"
#include "libs/json/members.h"
#include "libs/json/scanner.h"

namespace zyx::json {

using detail::IsSpace;
using detail::SkipSpace;

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

errors::Error Validate(std::string_view text) {
  size_t i = 0;
  if (auto err = detail::ScanValue(text, i)) return err;
  i = SkipSpace(text, i);
  if (i < text.size()) {
    return errors::Error::New("invalid character " + detail::QuoteChar(text[i]) + " after top-level value");
  }
  return {};
}

namespace {

// One character of a string's text at text[i] (a valid JSON text), with the
// compact form's escapes: i moves past what it takes, and in_string turns
// false at the closing quote.
void AppendStringChar(std::string& out, std::string_view text, size_t& i, bool escape_html, bool& in_string) {
  const char c = text[i];
  if (c == '\\') {
    out += c;
    out += text[++i];
    return;
  }
  if (c == '"') in_string = false;
  if (escape_html && (c == '<' || c == '>' || c == '&')) {
    out += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
    return;
  }
  // U+2028 and U+2029 (E2 80 A8 / A9) break some JavaScript readers.
  if (escape_html && static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
      static_cast<unsigned char>(text[i + 1]) == 0x80 && (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
    out += (static_cast<unsigned char>(text[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
    i += 2;
    return;
  }
  out += c;
}

}  // namespace

errors::Result<std::string> Compact(std::string_view text, bool escape_html) {
  if (auto err = Validate(text)) return err;
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      AppendStringChar(out, text, i, escape_html, in_string);
      continue;
    }
    if (IsSpace(c)) continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

errors::Result<std::string> Indent(std::string_view text, std::string_view prefix, std::string_view indent) {
  std::string out;
  if (auto err = AppendIndent(out, text, prefix, indent)) return err;
  return out;
}

namespace {

// What ends a run of bytes that AppendIndent copies as they stand: inside a
// string the quote, the backslash, the control bytes (never valid there)
// and, with escape_html, the bytes Compact escapes; outside one, blanks and
// the structural bytes.
struct IndentStops {
  bool in_string[256] = {};
  bool in_string_html[256] = {};
  bool outside[256] = {};
  constexpr IndentStops() {
    for (int c = 0; c < 0x20; ++c) in_string[c] = in_string_html[c] = true;
    in_string['"'] = in_string['\\'] = true;
    in_string_html['"'] = in_string_html['\\'] = true;
    in_string_html['<'] = in_string_html['>'] = in_string_html['&'] = in_string_html[0xE2] = true;
    for (unsigned char c : {' ', '\t', '\n', '\r', '"', '{', '}', '[', ']', ',', ':'}) outside[c] = true;
  }
};
constexpr IndentStops kIndentStops;

bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }
bool IsHexByte(char c) { return IsDigitByte(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether a run of bytes between structural ones is a whole literal or number.
bool IsScalarRun(std::string_view r) {
  if (r == "true" || r == "false" || r == "null") return true;
  size_t i = 0;
  const size_t n = r.size();
  if (i < n && r[i] == '-') ++i;
  if (i >= n || !IsDigitByte(r[i])) return false;
  if (r[i] == '0') {
    ++i;
  } else {
    while (i < n && IsDigitByte(r[i])) ++i;
  }
  if (i < n && r[i] == '.') {
    ++i;
    if (i >= n || !IsDigitByte(r[i])) return false;
    while (i < n && IsDigitByte(r[i])) ++i;
  }
  if (i < n && (r[i] == 'e' || r[i] == 'E')) {
    ++i;
    if (i < n && (r[i] == '+' || r[i] == '-')) ++i;
    if (i >= n || !IsDigitByte(r[i])) return false;
    while (i < n && IsDigitByte(r[i])) ++i;
  }
  return i == n;
}

// A string's stop byte at p[i] that is neither its end nor an escape: the
// HTML characters and U+2028 / U+2029 (E2 80 A8 / A9, which break some
// JavaScript readers) written escaped, any other byte as it stands.
inline void AppendStopByte(std::string& out, const char* p, size_t& i, size_t n) {
  const char s = p[i];
  if (s == '<' || s == '>' || s == '&') {
    out += s == '<' ? "\\u003c" : s == '>' ? "\\u003e" : "\\u0026";
    ++i;
  } else if (i + 2 < n && static_cast<unsigned char>(p[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(p[i + 2]) & 0xFE) == 0xA8) {
    out += static_cast<unsigned char>(p[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    i += 3;
  } else {
    out += s;
    ++i;
  }
}

// The indentation of a text already known to be valid.
void IndentValidText(std::string& out, std::string_view text, std::string_view prefix, std::string_view indent,
                     bool escape_html) {
  out.reserve(out.size() + text.size() * 2);
  // The line break and the indentation of the current depth.
  std::string line;
  line.reserve(1 + prefix.size() + indent.size() * 8);
  line += '\n';
  line += prefix;
  const bool* const string_stops = escape_html ? kIndentStops.in_string_html : kIndentStops.in_string;
  const char* const p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  auto stop = [](const bool* stops, char c) { return stops[static_cast<unsigned char>(c)]; };
  while (i < n) {
    const char c = p[i];
    if (!stop(kIndentStops.outside, c)) {
      // A number or a literal: copied whole.
      const size_t from = i;
      while (i < n && !stop(kIndentStops.outside, p[i])) ++i;
      out.append(p + from, i - from);
      continue;
    }
    switch (c) {
      case '"': {
        out += '"';
        ++i;
        while (true) {
          const size_t from = i;
          while (i < n && !stop(string_stops, p[i])) ++i;
          out.append(p + from, i - from);
          if (i >= n) break;  // not reached: the text is valid
          const char s = p[i];
          if (s == '"') {
            out += '"';
            ++i;
            break;
          }
          if (s == '\\') {
            out.append(p + i, std::min<size_t>(2, n - i));
            i += 2;
          } else {
            AppendStopByte(out, p, i, n);
          }
        }
        break;
      }
      case '{':
      case '[': {
        out += c;
        const size_t j = SkipSpace(text, i + 1);
        if (j < n && (p[j] == '}' || p[j] == ']')) {
          out += p[j];
          i = j + 1;
        } else {
          line += indent;
          out += line;
          ++i;
        }
        break;
      }
      case '}':
      case ']':
        line.resize(line.size() - std::min(indent.size(), line.size() - 1 - prefix.size()));
        out += line;
        out += c;
        ++i;
        break;
      case ',':
        out += ',';
        out += line;
        ++i;
        break;
      case ':':
        out += ": ";
        ++i;
        break;
      default: ++i;  // a blank
    }
  }
}

}  // namespace

namespace detail {

bool IndentCheckedText(std::string& out, std::string_view text, std::string_view prefix, std::string_view indent,
                       bool escape_html) {
  // Writes go through a raw pointer into room made ahead (Room), the
  // string cut to what was written when the pass ends: a string append per
  // byte or token costed more than the layout itself.
  class Sink {
   public:
    Sink(std::string& out, size_t expect) : out_(out), used_(out.size()) { out_.resize(used_ + expect); }
    ~Sink() { out_.resize(used_); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    char* Room(size_t n) {
      if (out_.size() - used_ < n) out_.resize(std::max(2 * out_.size(), used_ + n));
      return out_.data() + used_;
    }
    void Put(char c) {
      *Room(1) = c;
      ++used_;
    }
    void Put(std::string_view s) {
      std::memcpy(Room(s.size()), s.data(), s.size());
      used_ += s.size();
    }
    // The string as written so far, for a helper that appends to it.
    std::string& Written() {
      out_.resize(used_);
      return out_;
    }
    void Resume() { used_ = out_.size(); }

   private:
    std::string& out_;
    size_t used_;
  };
  Sink sink(out, text.size() * 2 + 16);
  std::string line;
  line.reserve(1 + prefix.size() + indent.size() * 8);
  line += '\n';
  line += prefix;
  const bool* const string_stops = escape_html ? kIndentStops.in_string_html : kIndentStops.in_string;
  const char* const p = text.data();
  const size_t n = text.size();
  // What may come next: a value, an object's key, the colon after a key, or
  // what follows a value (a comma or a close; nothing at the top level).
  enum class Want : uint8_t { kValue, kKey, kColon, kAfter };
  Want want = Want::kValue;
  // The open containers, true for an object.
  bool objects[errors::kMaxNestingDepth];
  int depth = 0;
  size_t i = 0;
  auto stop = [](const bool* stops, char c) { return stops[static_cast<unsigned char>(c)]; };
  while (i < n) {
    const char c = p[i];
    if (!stop(kIndentStops.outside, c)) {
      const size_t from = i;
      while (i < n && !stop(kIndentStops.outside, p[i])) ++i;
      if (want != Want::kValue || !IsScalarRun(text.substr(from, i - from))) return false;
      sink.Put(text.substr(from, i - from));
      want = Want::kAfter;
      continue;
    }
    switch (c) {
      case '"': {
        if (want != Want::kValue && want != Want::kKey) return false;
        want = want == Want::kKey ? Want::kColon : Want::kAfter;
        sink.Put('"');
        ++i;
        while (true) {
          const size_t from = i;
          while (i < n && !stop(string_stops, p[i])) ++i;
          sink.Put(text.substr(from, i - from));
          if (i >= n) return false;  // unterminated
          const char s = p[i];
          if (s == '"') {
            sink.Put('"');
            ++i;
            break;
          }
          if (static_cast<unsigned char>(s) < 0x20) return false;
          if (s == '\\') {
            if (i + 1 >= n) return false;
            const char e = p[i + 1];
            if (e == 'u') {
              if (i + 5 >= n) return false;
              for (size_t k = i + 2; k < i + 6; ++k) {
                if (!IsHexByte(p[k])) return false;
              }
            } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
              return false;
            }
            sink.Put(text.substr(i, 2));
            i += 2;
          } else {
            AppendStopByte(sink.Written(), p, i, n);
            sink.Resume();
          }
        }
        break;
      }
      case '{':
      case '[': {
        if (want != Want::kValue || depth >= errors::kMaxNestingDepth) return false;
        sink.Put(c);
        const size_t j = SkipSpace(text, i + 1);
        if (j < n && (p[j] == '}' || p[j] == ']')) {
          if (p[j] != (c == '{' ? '}' : ']')) return false;
          sink.Put(p[j]);
          i = j + 1;
          want = Want::kAfter;
        } else {
          objects[depth++] = c == '{';
          want = c == '{' ? Want::kKey : Want::kValue;
          line += indent;
          sink.Put(line);
          ++i;
        }
        break;
      }
      case '}':
      case ']':
        if (want != Want::kAfter || depth == 0 || objects[depth - 1] != (c == '}')) return false;
        --depth;
        line.resize(line.size() - std::min(indent.size(), line.size() - 1 - prefix.size()));
        sink.Put(line);
        sink.Put(c);
        ++i;
        break;
      case ',':
        if (want != Want::kAfter || depth == 0) return false;
        want = objects[depth - 1] ? Want::kKey : Want::kValue;
        sink.Put(',');
        sink.Put(line);
        ++i;
        break;
      case ':':
        if (want != Want::kColon) return false;
        want = Want::kValue;
        sink.Put(": ");
        ++i;
        break;
      default: ++i;  // a blank
    }
    // Past the top-level value only blanks may come: any other byte finds
    // kAfter at depth 0, which no branch above accepts but a close, a comma
    // or a blank, and those two fail at depth 0.
  }
  return want == Want::kAfter && depth == 0;
}

}  // namespace detail

errors::Error AppendIndent(std::string& out, std::string_view text, std::string_view prefix, std::string_view indent,
                           bool escape_html) {
  // One pass that checks as it indents; where it finds a fault, the check
  // alone names it (its message and offset), and the plain two passes stand
  // behind it should the one pass ever refuse a valid text.
  const size_t kept = out.size();
  if (detail::IndentCheckedText(out, text, prefix, indent, escape_html)) return {};
  out.resize(kept);
  if (auto err = Validate(text)) return err;
  IndentValidText(out, text, prefix, indent, escape_html);
  return {};
}

Kind KindOf(std::string_view raw) {
  const size_t i = SkipSpace(raw, 0);
  if (i >= raw.size()) return Kind::kInvalid;
  switch (raw[i]) {
    case 'n': return Kind::kNull;
    case 't':
    case 'f': return Kind::kBool;
    case '"': return Kind::kString;
    case '[': return Kind::kArray;
    case '{': return Kind::kObject;
    default: return (raw[i] == '-' || (raw[i] >= '0' && raw[i] <= '9')) ? Kind::kNumber : Kind::kInvalid;
  }
}

const char* KindWord(Kind k) {
  switch (k) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
    default: return "invalid value";
  }
}

namespace {

errors::Error TypeError(std::string_view what_found, std::string_view into) {
  return format::Errorf("json: cannot unmarshal %s into value of type %s", what_found, into);
}

// Validates and checks the kind; returns the trimmed text.
errors::Result<std::string_view> Expect(std::string_view text, Kind want, std::string_view what) {
  if (auto err = Validate(text)) return err;
  const std::string_view t = TrimSpace(text);
  const Kind k = KindOf(t);
  if (k != want) return TypeError(KindWord(k), what);
  return t;
}

}  // namespace

namespace {

// The end of the string literal at s[i] (its opening quote) when all its
// bytes are plain ASCII without escapes (as most keys and short values
// are); npos for any other literal, which the full scan reads.
size_t PlainStringEnd(std::string_view s, size_t i) {
  const size_t j = i + 1 + detail::PlainStringRun(s, i + 1);
  return j < s.size() && s[j] == '"' ? j + 1 : std::string_view::npos;
}

// The end of the scalar at s[i] when it is one the full scan would read the
// same way in fewer steps: a plain string, a whole number without
// fraction or exponent, or a literal word. npos otherwise (the full scan
// decides, and names any fault).
size_t QuickScalarEnd(std::string_view s, size_t i) {
  constexpr size_t kNone = std::string_view::npos;
  const size_t n = s.size();
  const char c = s[i];
  if (c == '"') return PlainStringEnd(s, i);
  if (c == '-' || (c >= '0' && c <= '9')) {
    size_t j = c == '-' ? i + 1 : i;
    if (j >= n || s[j] < '0' || s[j] > '9') return kNone;
    if (s[j++] != '0') {
      while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
    }
    if (j < n && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.' || s[j] == 'e' || s[j] == 'E')) return kNone;
    return j;
  }
  switch (c) {
    case 'n': return s.substr(i, 4) == "null" ? i + 4 : kNone;
    case 't': return s.substr(i, 4) == "true" ? i + 4 : kNone;
    case 'f': return s.substr(i, 5) == "false" ? i + 5 : kNone;
    default: return kNone;
  }
}

// The end of the value at s[i] when it is a quick scalar, or an object or
// array of them one level deep (the parameters of most calls); npos
// otherwise.
size_t QuickValueEnd(std::string_view s, size_t i) {
  constexpr size_t kNone = std::string_view::npos;
  const size_t n = s.size();
  const char c = s[i];
  if (c != '{' && c != '[') return QuickScalarEnd(s, i);
  const bool object = c == '{';
  const char close = object ? '}' : ']';
  size_t j = SkipSpace(s, i + 1);
  if (j < n && s[j] == close) return j + 1;
  while (true) {
    if (object) {
      if (j >= n || s[j] != '"') return kNone;
      j = PlainStringEnd(s, j);
      if (j == kNone) return kNone;
      j = SkipSpace(s, j);
      if (j >= n || s[j] != ':') return kNone;
      j = SkipSpace(s, j + 1);
    }
    if (j >= n) return kNone;
    j = QuickScalarEnd(s, j);
    if (j == kNone) return kNone;
    j = SkipSpace(s, j);
    if (j >= n) return kNone;
    if (s[j] == close) return j + 1;
    if (s[j] != ',') return kNone;
    j = SkipSpace(s, j + 1);
  }
}

// The members of an object text, split as they are checked in one pass;
// nullopt where the text is no valid object. Only for a text shorter than
// the nesting limit: each member's value is scanned from its own depth, so
// a longer text could nest one level deeper than the whole check allows.
// Splits into `out` (its members and their keys' room reused); false where
// the text needs the whole check.
template <class M>
bool SplitCheckedObject(std::string_view text, std::vector<M>& out) {
  const size_t n = text.size();
  size_t i = SkipSpace(text, 0);
  if (i >= n || text[i] != '{') return false;
  size_t count = 0;
  i = SkipSpace(text, i + 1);
  if (i < n && text[i] == '}') {
    ++i;
  } else {
    while (true) {
      if (i >= n || text[i] != '"') return false;
      const size_t ks = i;
      if (count == out.size()) {
        if (out.capacity() == 0) out.reserve(4);
        out.emplace_back();
      }
      M& m = out[count++];
      if (const size_t end = PlainStringEnd(text, ks); end != std::string_view::npos) {
        m.key = text.substr(ks + 1, end - ks - 2);  // its own text
        i = end;
      } else if constexpr (std::is_same_v<M, Member>) {
        if (detail::ScanString(text, i)) return false;
        detail::UnquoteInto(m.key, text.substr(ks, i - ks));
      } else {
        return false;  // a view holds no unescaped text
      }
      i = SkipSpace(text, i);
      if (i >= n || text[i] != ':') return false;
      i = SkipSpace(text, i + 1);
      if (i >= n) return false;
      const size_t vs = i;
      if (const size_t end = QuickValueEnd(text, vs); end != std::string_view::npos) {
        i = end;
      } else if (detail::ScanValue(text, i)) {
        return false;
      }
      m.raw = text.substr(vs, i - vs);
      i = SkipSpace(text, i);
      if (i >= n) return false;
      if (text[i] == '}') {
        ++i;
        break;
      }
      if (text[i] != ',') return false;
      i = SkipSpace(text, i + 1);
    }
  }
  if (SkipSpace(text, i) != n) return false;
  out.resize(count);
  return true;
}

}  // namespace

errors::Result<std::vector<Member>> ObjectMembers(std::string_view text, std::string_view what) {
  std::vector<Member> out;
  if (auto err = ObjectMembersInto(text, what, out)) return err;
  return out;
}

bool PlainMembersInto(std::string_view text, std::vector<MemberView>& out) {
  if (text.size() < static_cast<size_t>(errors::kMaxNestingDepth) && SplitCheckedObject(text, out)) return true;
  out.clear();
  return false;
}

errors::Error ObjectMembersInto(std::string_view text, std::string_view what, std::vector<Member>& out) {
  // A request and its parameters are split in one pass (checking the whole
  // text first read it twice); any fault goes through the whole check,
  // which names it.
  if (text.size() < static_cast<size_t>(errors::kMaxNestingDepth) && SplitCheckedObject(text, out)) return {};
  out.clear();
  auto t = Expect(text, Kind::kObject, what);
  if (t.err) return t.err;
  const std::string_view s = t.value;
  size_t i = SkipSpace(s, 1);
  if (s[i] == '}') return {};
  for (;;) {
    i = SkipSpace(s, i);
    const size_t ks = i;
    (void)detail::ScanString(s, i);
    Member m;
    m.key = detail::Unquote(s.substr(ks, i - ks));
    i = SkipSpace(s, i) + 1;  // ':'
    i = SkipSpace(s, i);
    const size_t vs = i;
    (void)detail::ScanValue(s, i);
    m.raw = s.substr(vs, i - vs);
    out.push_back(std::move(m));
    i = SkipSpace(s, i);
    if (s[i] == '}') break;
    ++i;  // ','
  }
  return {};
}

errors::Result<std::vector<std::string_view>> ArrayElements(std::string_view text, std::string_view what) {
  auto t = Expect(text, Kind::kArray, what);
  if (t.err) return t.err;
  const std::string_view s = t.value;
  std::vector<std::string_view> out;
  size_t i = SkipSpace(s, 1);
  if (s[i] == ']') return out;
  for (;;) {
    i = SkipSpace(s, i);
    const size_t vs = i;
    (void)detail::ScanValue(s, i);
    out.push_back(s.substr(vs, i - vs));
    i = SkipSpace(s, i);
    if (s[i] == ']') break;
    ++i;
  }
  return out;
}

errors::Result<std::string> ParseString(std::string_view raw, std::string_view what) {
  // A literal of plain ASCII bytes (most keys, names and methods) is its
  // own text between the quotes: no scan for escapes or UTF-8 to undo.
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    const std::string_view inner = raw.substr(1, raw.size() - 2);
    if (detail::PlainStringRun(inner, 0) == inner.size()) return std::string(inner);
  }
  auto t = Expect(raw, Kind::kString, what);
  if (t.err) return t.err;
  return detail::Unquote(t.value);
}

errors::Result<bool> ParseBool(std::string_view raw, std::string_view what) {
  auto t = Expect(raw, Kind::kBool, what);
  if (t.err) return t.err;
  return t.value == "true";
}

namespace {

// "-?(0|[1-9][0-9]*)" with no blanks around: a number whose check and trim
// would leave it as it stands.
bool PlainInteger(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (s.empty() || (s.front() == '0' && s.size() > 1)) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

errors::Result<int64_t> ParseInt(std::string_view raw, int bits, std::string_view type_name) {
  std::string_view s = raw;
  if (!PlainInteger(raw)) {
    auto t = Expect(raw, Kind::kNumber, type_name);
    if (t.err) return t.err;
    s = t.value;
  }
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  const int64_t max = bits >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
  const int64_t min = bits >= 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (bits - 1));
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v > max || v < min) {
    return TypeError("number " + std::string(s), type_name);
  }
  return v;
}

errors::Result<uint64_t> ParseUint(std::string_view raw, int bits, std::string_view type_name) {
  std::string_view s = raw;
  if (!PlainInteger(raw)) {
    auto t = Expect(raw, Kind::kNumber, type_name);
    if (t.err) return t.err;
    s = t.value;
  }
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  const uint64_t max = bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  if (s[0] == '-' || r.ec != std::errc() || r.ptr != s.data() + s.size() || v > max) {
    return TypeError("number " + std::string(s), type_name);
  }
  return v;
}

errors::Result<double> ParseFloat(std::string_view raw, int bits, std::string_view type_name) {
  auto t = Expect(raw, Kind::kNumber, type_name);
  if (t.err) return t.err;
  const std::string_view s = t.value;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() ||
      (bits == 32 && std::fabs(v) > std::numeric_limits<float>::max())) {
    return TypeError("number " + std::string(s), type_name);
  }
  return bits == 32 ? static_cast<double>(static_cast<float>(v)) : v;
}

errors::Result<std::vector<uint8_t>> ParseBytes(std::string_view raw, std::string_view type_name) {
  if (auto err = Validate(raw)) return err;
  const std::string_view t = TrimSpace(raw);
  switch (KindOf(t)) {
    case Kind::kNull: return std::vector<uint8_t>{};
    case Kind::kString: {
      auto d = encoding::Base64::Std().Decode(detail::Unquote(t));
      if (d.err) return d.err;
      return std::move(d.value);
    }
    case Kind::kArray: {
      auto elems = ArrayElements(t);
      if (elems.err) return elems.err;
      std::vector<uint8_t> out;
      out.reserve(elems.value.size());
      for (std::string_view e : elems.value) {
        auto b = ParseUint(e, 8, "uint8");
        if (b.err) return b.err;
        out.push_back(static_cast<uint8_t>(b.value));
      }
      return out;
    }
    default: return TypeError(KindWord(KindOf(t)), type_name);
  }
}

}  // namespace zyx::json
