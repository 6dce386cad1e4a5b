/*
 * Produces JSON text by appending to a caller's string: quoted strings, integers, floats, base64
 * and times. The Append functions each write one bare value, and Writer adds the commas and colons
 * around them. Writer tracks its place with a stack of flags, one per open container, plus a mark
 * set after a key. Strings are scanned eight bytes at a time, so that plain runs are copied whole
 * and only the remaining bytes are examined singly. Functions that can fail do so before touching
 * the output.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "libs/format/format.h"
#include "libs/encoding/base64.h"
#include "libs/json/json.h"
#include "libs/time/time.h"
#include "libs/utf8/utf8.h"

namespace zyx::json {

namespace {
constexpr char kHex[] = "0123456789abcdef";

void AppendU00(std::string& out, unsigned c) {
  out += "\\u00";
  out += kHex[(c >> 4) & 0xf];
  out += kHex[c & 0xf];
}
}  // namespace

namespace {

// The bytes a quoted string takes as they stand, without a look of their own.
struct PlainBytes {
  bool plain[256] = {};
  bool plain_html[256] = {};
  constexpr PlainBytes() {
    // Bytes from 0x80 up stay false, since they must be decoded to tell valid UTF-8 from invalid.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = plain_html[c] = c != '"' && c != '\\';
    plain_html['<'] = plain_html['>'] = plain_html['&'] = false;
  }
};
constexpr PlainBytes kPlainBytes;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Nonzero when some byte of w is below n (n <= 0x80); zero exactly when none is.
constexpr uint64_t AnyBelow(uint64_t w, uint64_t n) { return (w - kOnes * n) & ~w & kHighs; }
// The XOR turns each byte equal to c into zero, the only value below 1.
constexpr uint64_t AnyEqual(uint64_t w, uint64_t c) { return AnyBelow(w ^ (kOnes * c), 1); }

// Nonzero when some of the 8 bytes of w needs a look of its own: a control
// byte, a byte of a multi-byte sequence, a quote or a backslash (or, with
// the HTML escapes, < > &). Quoted text is mostly plain ASCII (names, hex,
// addresses), so runs are skipped a word at a time.
inline uint64_t WordNeedsLook(uint64_t w, bool escape_html) {
  // Only whether the result is nonzero matters, not which bit is set, so the byte order of the
  // machine plays no part.
  uint64_t look = AnyBelow(w, 0x20) | (w & kHighs) | AnyEqual(w, '"') | AnyEqual(w, '\\');
  if (escape_html) look |= AnyEqual(w, '<') | AnyEqual(w, '>') | AnyEqual(w, '&');
  return look;
}

// The end of the run of plain bytes of s from i.
inline size_t PlainRunEnd(std::string_view s, size_t i, bool escape_html, const bool* plain) {
  const size_t n = s.size();
  for (uint64_t w; i + 8 <= n; i += 8) {
    // memcpy reads the word without requiring s to be aligned.
    std::memcpy(&w, s.data() + i, 8);
    // The word holds a special byte somewhere; the byte loop below finds exactly where. It also
    // handles a tail of fewer than 8 bytes.
    if (WordNeedsLook(w, escape_html)) break;
  }
  while (i < n && plain[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

}  // namespace

// Works by runs: start marks the first byte not yet copied, and flush copies up to the byte that
// needs an escape. For a"b the run a is flushed, \" is added, and start moves to b, which the last
// flush copies.
void AppendQuoted(std::string& out, std::string_view s, bool escape_html) {
  const bool* const plain = escape_html ? kPlainBytes.plain_html : kPlainBytes.plain;
  size_t i = PlainRunEnd(s, 0, escape_html, plain);
  if (i == s.size()) {  // nothing to escape, the usual case: one growth, one copy
    const size_t at = out.size();
    out.resize(at + s.size() + 2);
    char* p = out.data() + at;
    p[0] = '"';
    if (!s.empty()) std::memcpy(p + 1, s.data(), s.size());
    p[s.size() + 1] = '"';
    return;
  }
  // A lower bound only: each escape makes the text longer than this.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t start = 0;  // start of the run copied unchanged
  auto flush = [&](size_t end) { out.append(s.data() + start, end - start); };
  while (i < s.size()) {
    i = PlainRunEnd(s, i, escape_html, plain);
    if (i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const bool html = escape_html && (b == '<' || b == '>' || b == '&');
      if (b >= 0x20 && b != '"' && b != '\\' && !html) {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: AppendU00(out, b);
      }
      start = ++i;
      continue;
    }
    const utf8::Decoded r = utf8::DecodeRune(s.substr(i));
    if (!r.valid) {
      flush(i);
      // One replacement per invalid byte: stepping a single byte lets a valid character right
      // after it still be recognised.
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // These two line separators are escaped whatever escape_html says.
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      flush(i);
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.size;
      start = i;
      continue;
    }
    // A valid multi-byte character joins the current run: start stays put, so its bytes are copied
    // unchanged.
    i += r.size;
  }
  flush(i);
  out += '"';
}

std::string Quote(std::string_view s, bool escape_html) {
  std::string out;
  AppendQuoted(out, s, escape_html);
  return out;
}

void AppendInt(std::string& out, int64_t v) {
  // The longest int64_t, the minimum, takes 20 characters with its sign; to_chars writes no
  // terminator.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
void AppendUint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
void AppendQuotedInt(std::string& out, int64_t v) {
  out += '"';
  AppendInt(out, v);
  out += '"';
}
void AppendQuotedUint(std::string& out, uint64_t v) {
  out += '"';
  AppendUint(out, v);
  out += '"';
}

// Writes the shortest digits that read back to the same value, in plain notation for magnitudes
// from 1e-6 up to but not including 1e21 and in exponent form outside that. With bits == 32 the
// value is narrowed first, so 0.1f gives 0.1 and not the longer digits of its double.
errors::Error AppendFloat(std::string& out, double v, int bits) {
  if (std::isnan(v) || std::isinf(v)) {
    return format::Errorf("json: unsupported value: %v", v);
  }
  char buf[64];
  const double a = std::fabs(v);
  bool sci = false;
  // Zero is below 1e-6 but must stay in plain notation.
  if (a != 0) {
    if (bits == 32) {
      const float f = static_cast<float>(v);
      sci = std::fabs(f) < 1e-6f || std::fabs(f) >= 1e21f;
    } else {
      sci = a < 1e-6 || a >= 1e21;
    }
  }
  const auto fmt = sci ? std::chars_format::scientific : std::chars_format::fixed;
  std::to_chars_result r = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), fmt)
                                      : std::to_chars(buf, buf + sizeof buf, v, fmt);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  if (sci) {
    // "1e-07" -> "1e-7", as readers of this form expect; "1e+21" stays.
    const size_t n = text.size();
    // For "1e-07", n is 5: the test sees 'e', '-', '0' at 1 to 3, so "1e-" is kept and '7' added.
    // "1e-10" has '1' at index 3 and passes through.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      out.append(text.substr(0, n - 2));
      out += text[n - 1];
      return {};
    }
  }
  out.append(text);
  return {};
}

void AppendBase64(std::string& out, std::span<const uint8_t> bytes) {
  out += '"';
  encoding::Base64::Std().AppendEncoded(out, bytes);
  out += '"';
}

// Writes a quoted UTC time; the fraction is dropped when zero and otherwise loses its trailing
// zeros.
errors::Error AppendTime(std::string& out, int64_t unix_seconds, int64_t nanos) {
  if (nanos < 0 || nanos > 999999999) {
    return errors::Error::New("Time.MarshalJSON: nanoseconds outside of range [0,999999999]");
  }
  const time::Time t = time::FromUnix(unix_seconds);
  const time::CivilDate c = t.Date();
  // The year is laid out in exactly four digits, and the fixed offsets below depend on that.
  if (c.year < 0 || c.year > 9999) {
    return errors::Error::New("Time.MarshalJSON: year outside of range [0,9999]");
  }
  char buf[40];
  auto two = [](char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  const int y = static_cast<int>(c.year);
  buf[0] = '"';
  buf[1] = static_cast<char>('0' + y / 1000);
  buf[2] = static_cast<char>('0' + y / 100 % 10);
  buf[3] = static_cast<char>('0' + y / 10 % 10);
  buf[4] = static_cast<char>('0' + y % 10);
  buf[5] = '-';
  two(buf + 6, c.month);
  buf[8] = '-';
  two(buf + 9, c.day);
  buf[11] = 'T';
  two(buf + 12, t.Hour());
  buf[14] = ':';
  two(buf + 15, t.Minute());
  buf[17] = ':';
  two(buf + 18, t.Second());
  size_t n = 20;
  if (nanos != 0) {
    buf[n++] = '.';
    int64_t v = nanos;
    char digits[9];
    // Filled from the right so leading zeros survive: 7500000 becomes 007500000, then trimming
    // leaves ".0075".
    for (int k = 8; k >= 0; --k) {
      digits[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    int len = 9;
    while (len > 0 && digits[len - 1] == '0') --len;
    for (int k = 0; k < len; ++k) buf[n++] = digits[k];
  }
  buf[n++] = 'Z';
  buf[n++] = '"';
  out.append(buf, n);
  return {};
}

// ---------------------------------------------------------------- Writer

void Writer::Separator() {
  // A value right after its key takes no comma, and the container's flag was already updated when
  // the key was written.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // With nothing open, at the top level, no comma is ever added.
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void Writer::BeginObject() {
  Separator();
  out_ += '{';
  // Pushed after Separator, which must act on the enclosing container's flag rather than the new
  // one.
  first_.push_back(true);
}
void Writer::EndObject() {
  out_ += '}';
  if (!first_.empty()) first_.pop_back();
}
void Writer::BeginArray() {
  Separator();
  out_ += '[';
  first_.push_back(true);
}
void Writer::EndArray() {
  out_ += ']';
  if (!first_.empty()) first_.pop_back();
}
void Writer::Key(std::string_view key) {
  Separator();
  AppendQuoted(out_, key, escape_html_);
  out_ += ':';
  after_key_ = true;
}
void Writer::Null() {
  Separator();
  out_ += "null";
}
void Writer::Bool(bool v) {
  Separator();
  out_ += v ? "true" : "false";
}
void Writer::Int(int64_t v) {
  Separator();
  AppendInt(out_, v);
}
void Writer::Uint(uint64_t v) {
  Separator();
  AppendUint(out_, v);
}
void Writer::QuotedInt(int64_t v) {
  Separator();
  AppendQuotedInt(out_, v);
}
void Writer::QuotedUint(uint64_t v) {
  Separator();
  AppendQuotedUint(out_, v);
}
errors::Error Writer::Float(double v, int bits) {
  // Formatted aside first, so a refused value leaves neither a comma nor a used-up key mark
  // behind.
  std::string tmp;
  if (auto err = AppendFloat(tmp, v, bits)) return err;
  Separator();
  out_ += tmp;
  return {};
}
void Writer::String(std::string_view v) {
  Separator();
  AppendQuoted(out_, v, escape_html_);
}
void Writer::Bytes(std::span<const uint8_t> v) {
  Separator();
  AppendBase64(out_, v);
}
errors::Error Writer::Time(int64_t unix_seconds, int64_t nanos) {
  std::string tmp;
  if (auto err = AppendTime(tmp, unix_seconds, nanos)) return err;
  Separator();
  out_ += tmp;
  return {};
}
// The text is inserted as given; the caller answers for its being one valid JSON value.
void Writer::Raw(std::string_view json_value) {
  Separator();
  out_ += json_value;
}
errors::Error Writer::RawChecked(std::string_view json_value) {
  // Compact runs before Separator so that malformed text leaves the output as it was.
  auto c = Compact(json_value, escape_html_);
  if (c.err) return c.err;
  Separator();
  out_ += c.value;
  return {};
}

}  // namespace zyx::json
