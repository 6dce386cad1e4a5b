// The project's one JSON layer. Every JSON text the system writes goes
// through this writer (nlohmann-json only reads configuration and serves
// tests). It offers:
//
// Writing
//   - AppendQuoted / Quote: a JSON string with the system's escapes: \" \\ \n
//     \r \t; other bytes below 0x20 as \u00XX (lower-case hex); "<", ">", "&"
//     as \u003c \u003e \u0026 (unless escape_html is false, as the JSON log
//     format wants); U+2028 and U+2029 as \u2028 \u2029; every byte that is not
//     part of valid UTF-8 as \ufffd. Everything else passes unchanged.
//   - AppendInt/AppendUint (plain), AppendQuotedInt/AppendQuotedUint (64-bit
//     integers as "123"), AppendFloat (shortest round-trip text; NaN and
//     infinities are an error), AppendBase64 (standard base64 in quotes),
//     AppendTime (RFC 3339 in UTC: "2021-03-04T03:06:07.5Z", fraction trimmed,
//     years 0..9999 only).
//   - Writer: the same pieces with automatic "," and ":" placement:
//       json::Writer w;
//       w.BeginObject(); w.Key("height"); w.QuotedInt(5); w.Key("ok"); w.Bool(true);
//       w.EndObject();                       // {"height":"5","ok":true}
//       std::string text = w.Take();
//
// Reading (outside input: every function returns an error, none throws)
//   - Validate: RFC 8259 syntax, one value with optional surrounding blanks,
//     nesting at most errors::kMaxNestingDepth; deeper input gives an error
//     that Is(errors::ErrMaxDepth()). The scanner is iterative, so 10^5 "["
//     is an error, never a stack overflow.
//   - Compact (blanks removed; optionally HTML-escapes and escapes U+2028/9
//     inside strings), Indent (the re-layout of MarshalIndent: each member and
//     element on its own line, prefix + one indent per level, ": " after keys,
//     {} and [] stay, no final line break), SortedCompact (object keys sorted
//     byte-wise, a key given twice keeps its last value, numbers keep their
//     text; the form of sign bytes).
//   - ObjectMembers / ArrayElements: one level of a validated text split into
//     raw member texts (string_views into the input), for codecs that decode
//     member by member.
//   - ParseString, ParseBool, ParseInt/ParseUint (range-checked to a bit
//     width), ParseFloat, ParseBytes (base64 text or an array of numbers
//     0..255), ParseTime (RFC 3339 with an upper-case "T", any count of
//     fraction digits, "Z" or a numeric offset).
//   - Value / Parse: a small document tree, for tests and re-writing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/errors/depth.h"
#include "libs/errors/errors.h"
#include "libs/time/time.h"

namespace zyx::json {

// ---------------------------------------------------------------- writing

void AppendQuoted(std::string& out, std::string_view s, bool escape_html = true);
std::string Quote(std::string_view s, bool escape_html = true);

void AppendInt(std::string& out, int64_t v);
void AppendUint(std::string& out, uint64_t v);
void AppendQuotedInt(std::string& out, int64_t v);
void AppendQuotedUint(std::string& out, uint64_t v);
// bits is 32 or 64: the shortest text that reads back to the same float or
// double. Exponent form below 1e-6 and from 1e21 on ("1e+21", "1e-07" as
// "1e-7"). NaN and infinities give "json: unsupported value: %v".
errors::Error AppendFloat(std::string& out, double v, int bits = 64);
void AppendBase64(std::string& out, std::span<const uint8_t> bytes);

// The instant unix_seconds + nanos (0..999999999) in UTC, quoted.
// "Time.MarshalJSON: year outside of range [0,9999]" outside those years.
errors::Error AppendTime(std::string& out, int64_t unix_seconds, int64_t nanos);
inline errors::Error AppendTime(std::string& out, const time::Time& t) {
  return AppendTime(out, t.Unix(), t.Nanosecond());
}

class Writer {
 public:
  explicit Writer(bool escape_html = true) : escape_html_(escape_html) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void Null();
  void Bool(bool v);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void QuotedInt(int64_t v);
  void QuotedUint(uint64_t v);
  errors::Error Float(double v, int bits = 64);
  void String(std::string_view v);
  void Bytes(std::span<const uint8_t> v);
  errors::Error Time(int64_t unix_seconds, int64_t nanos);
  errors::Error Time(const time::Time& t) { return Time(t.Unix(), t.Nanosecond()); }
  // A ready JSON value, copied as it is (the caller vouches for it).
  void Raw(std::string_view json_value);
  // A JSON value from elsewhere: validated, then compacted (with the writer's
  // HTML setting). Invalid text is an error and writes nothing.
  errors::Error RawChecked(std::string_view json_value);

  const std::string& Str() const { return out_; }
  std::string Take() { return std::move(out_); }
  // Direct access, for callers that write a value piece by piece after
  // Separator() (the writer then counts it as one value).
  std::string& Buffer() { return out_; }
  void Separator();
  bool EscapeHtml() const { return escape_html_; }

 private:
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written yet
  bool after_key_ = false;
  bool escape_html_;
};

// ---------------------------------------------------------------- reading

// Blanks as JSON counts them: space, tab, line feed, carriage return.
std::string_view TrimSpace(std::string_view s);

errors::Error Validate(std::string_view text);
inline bool Valid(std::string_view text) { return !Validate(text); }

errors::Result<std::string> Compact(std::string_view text, bool escape_html = true);
errors::Result<std::string> Indent(std::string_view text, std::string_view prefix, std::string_view indent);
// Indent appended to `out` (nothing appended on an error); with escape_html
// the strings get Compact's escapes on the way, so that the result is
// Indent(Compact(text, true), ...) in one pass.
errors::Error AppendIndent(std::string& out, std::string_view text, std::string_view prefix, std::string_view indent,
                           bool escape_html = false);
errors::Result<std::string> SortedCompact(std::string_view text);

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject, kInvalid };
// The kind of a value by its first byte (blanks skipped); no validation.
Kind KindOf(std::string_view raw);
// "null", "bool", "number", "string", "array", "object" (Go reader's words).
const char* KindWord(Kind k);
inline bool IsNull(std::string_view raw) { return TrimSpace(raw) == "null"; }

struct Member {
  std::string key;       // unescaped
  std::string_view raw;  // the member's value text, blanks trimmed
};
// The text must be one valid JSON object: "json: cannot unmarshal <kind> into
// <what>" otherwise (what defaults to "object"); syntax and depth errors of
// Validate are returned unchanged. Members keep their order; duplicates stay.
errors::Result<std::vector<Member>> ObjectMembers(std::string_view text, std::string_view what = "object");
errors::Result<std::vector<std::string_view>> ArrayElements(std::string_view text, std::string_view what = "array");

errors::Result<std::string> ParseString(std::string_view raw, std::string_view what = "string");
errors::Result<bool> ParseBool(std::string_view raw, std::string_view what = "bool");
// A JSON number that is an integer within bits (8..64); type_name names the
// target in the error ("json: cannot unmarshal number 300 into value of type
// int8").
errors::Result<int64_t> ParseInt(std::string_view raw, int bits, std::string_view type_name);
errors::Result<uint64_t> ParseUint(std::string_view raw, int bits, std::string_view type_name);
errors::Result<double> ParseFloat(std::string_view raw, int bits, std::string_view type_name);
// Standard base64 text (line breaks ignored) or an array of numbers 0..255.
// null gives no bytes.
errors::Result<std::vector<uint8_t>> ParseBytes(std::string_view raw, std::string_view type_name = "[]uint8");

struct TimeValue {
  int64_t unix_seconds = 0;
  int64_t nanos = 0;           // 0..999999999
  int32_t offset_seconds = 0;  // east of UTC, as written
};
// RFC 3339 text without quotes (time::ParseRFC3339: its Go-style errors).
errors::Result<TimeValue> ParseTime(std::string_view text);

// ---------------------------------------------------------------- tree

struct Value {
  // Declared, so that the members' default construction is checked only
  // where Value is complete (clang with libstdc++ rejects the implicit one
  // inside the recursive definition).
  Value() {}
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // number text or decoded string
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;  // in input order
};
errors::Result<Value> Parse(std::string_view text);
// Compact text of a tree; sort_keys orders object members by key (a key that
// occurs twice keeps its last value).
std::string Write(const Value& v, bool sort_keys = false, bool escape_html = true);

}  // namespace zyx::json
