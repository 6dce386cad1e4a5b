#include "libs/log/logfmt.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>

namespace zyx::log::logfmt {

namespace {

bool Special(char32_t r) { return r <= U' ' || r == U'=' || r == U'"' || r == 0xFFFD; }

// The ASCII bytes that are no special rune; a byte from 0x80 up starts a
// sequence that needs decoding.
struct PlainAscii {
  bool plain[256] = {};
  constexpr PlainAscii() {
    for (int c = 0x21; c < 0x80; ++c) plain[c] = c != '=' && c != '"';
  }
};
constexpr PlainAscii kPlainAscii;

// How many bytes from the start are plain ASCII. Eight bytes at a time:
// `marks` has the high bit of each byte of a word that is no plain ASCII
// (below 0x21, from 0x80 up, "=" or a double quote) set. A mark can be
// wrong only above a right one, so the lowest is the first such byte (in
// memory order on this little-endian machine). The tail goes byte by byte.
size_t PlainPrefix(std::string_view s) {
  static_assert(std::endian::native == std::endian::little);
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto zero_bytes = [](uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= s.size(); i += sizeof(uint64_t)) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    const uint64_t below = (w - kOnes * 0x21) & ~w & kHighs;
    const uint64_t marks = (w & kHighs) | below | zero_bytes(w ^ (kOnes * '=')) | zero_bytes(w ^ (kOnes * '"'));
    if (marks != 0) return i + static_cast<size_t>(std::countr_zero(marks)) / 8;
  }
  while (i < s.size() && kPlainAscii.plain[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

// A key with every blank, control character, "=", double quote and
// replacement character (or invalid sequence) removed.
errors::Error WriteKeyText(std::string& out, std::string_view key) {
  const size_t plain = PlainPrefix(key);
  if (plain == key.size()) {  // the common key: nothing to remove
    if (key.empty()) return ErrInvalidKey();
    out += key;
    return {};
  }
  std::string k(key.substr(0, plain));
  for (size_t i = plain; i < key.size();) {
    const utf8::Decoded d = utf8::DecodeRune(key.substr(i));
    if (!Special(d.rune)) k.append(key.substr(i, d.size));
    i += d.size;
  }
  if (k.empty()) return ErrInvalidKey();
  out += k;
  return {};
}

bool NeedsQuotes(std::string_view s) {
  for (size_t i = PlainPrefix(s); i < s.size();) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (Special(d.rune)) return true;
    i += d.size;
  }
  return false;
}

// The ASCII bytes a quoted text keeps as they are: all from the blank up
// but the backslash and the double quote.
struct VerbatimAscii {
  bool verbatim[256] = {};
  constexpr VerbatimAscii() {
    for (int c = 0x20; c < 0x80; ++c) verbatim[c] = c != '\\' && c != '"';
  }
};
constexpr VerbatimAscii kVerbatimAscii;

// Written through a small buffer of its own and appended at its end or
// when full: the texts quoted here have their escapes close together (a
// quoted text within a text, bytes in octal), so that appending each short
// run and each escape apart cost more than the bytes themselves.
void WriteQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  constexpr size_t kLongest = 6;  // the longest piece one input step writes ("\\ufffd", "\\u00XX")
  char buf[256];
  size_t n = 0;
  out.reserve(out.size() + s.size() + 2);
  buf[n++] = '"';
  for (size_t i = 0; i < s.size();) {
    if (n > sizeof buf - kLongest - 1) {  // the closing quote fits after the last step
      out.append(buf, n);
      n = 0;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (kVerbatimAscii.verbatim[b]) {
      buf[n++] = static_cast<char>(b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      buf[n++] = '\\';
      switch (b) {
        case '\\':
        case '"': buf[n++] = static_cast<char>(b); break;
        case '\n': buf[n++] = 'n'; break;
        case '\r': buf[n++] = 'r'; break;
        case '\t': buf[n++] = 't'; break;
        default:
          buf[n++] = 'u';
          buf[n++] = '0';
          buf[n++] = '0';
          buf[n++] = kHex[b >> 4];
          buf[n++] = kHex[b & 0xF];
      }
      ++i;
      continue;
    }
    // A literal U+FFFD is escaped like an invalid byte.
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (d.rune == utf8::kRuneError) {
      std::memcpy(buf + n, "\\ufffd", 6);
      n += 6;
    } else {
      std::memcpy(buf + n, s.data() + i, d.size);  // at most 4 bytes
      n += d.size;
    }
    i += d.size;
  }
  buf[n++] = '"';
  out.append(buf, n);
}

// Text values: "null" is quoted so that it reads apart from an absent value.
void WriteStringValue(std::string& out, std::string_view s, bool quote_null) {
  if (quote_null && s == "null") {
    out += "\"null\"";
  } else if (NeedsQuotes(s)) {
    WriteQuoted(out, s);
  } else {
    out += s;
  }
}

void WriteBytesValue(std::string& out, std::string_view s) {
  if (NeedsQuotes(s)) {
    WriteQuoted(out, s);
  } else {
    out += s;
  }
}

errors::Error MarshalError(const std::string& type, const errors::Error& err) {
  return errors::Wrap(err, "error marshaling value of type " + type + ": " + err.Text());
}

// The string form of a value whose producer may fail fatally: "PANIC:" and
// the failure instead.
std::string SafeString(const Value& v) {
  try {
    return v.ToString();
  } catch (const errors::Panic& p) {
    return "PANIC:" + p.Message();
  } catch (const std::exception& e) {
    return std::string("PANIC:") + e.what();
  } catch (...) {
    return "PANIC:unknown";
  }
}

errors::Error WriteKey(std::string& out, const Value& key) {
  switch (key.kind()) {
    case Value::Kind::kNull: return ErrNilKey();
    case Value::Kind::kText:
    case Value::Kind::kBytes: return WriteKeyText(out, key.text());
    case Value::Kind::kObject: {
      const Object* o = key.object();
      switch (o->kind()) {
        case Object::Kind::kTextMarshaler: {
          auto r = o->MarshalText();
          if (r.err) return MarshalError(o->TypeName(), r.err);
          if (r.value.empty()) return ErrNilKey();
          return WriteKeyText(out, r.value);
        }
        case Object::Kind::kStringer: return WriteKeyText(out, SafeString(key));
        case Object::Kind::kComposite: return ErrUnsupportedKeyType();
      }
      return ErrUnsupportedKeyType();
    }
    default: return WriteKeyText(out, SafeString(key));
  }
}

errors::Error WriteValue(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull: out += "null"; return {};
    case Value::Kind::kText: WriteStringValue(out, value.text(), true); return {};
    case Value::Kind::kBytes: WriteBytesValue(out, value.text()); return {};
    case Value::Kind::kError: WriteStringValue(out, SafeString(value), true); return {};
    case Value::Kind::kObject: {
      const Object* o = value.object();
      switch (o->kind()) {
        case Object::Kind::kTextMarshaler: {
          auto r = o->MarshalText();
          if (r.err) return MarshalError(o->TypeName(), r.err);
          WriteBytesValue(out, r.value);
          return {};
        }
        case Object::Kind::kStringer: WriteStringValue(out, SafeString(value), true); return {};
        case Object::Kind::kComposite: return ErrUnsupportedValueType();
      }
      return ErrUnsupportedValueType();
    }
    default:
      // Numbers, truth values and level values in their default text form.
      WriteStringValue(out, SafeString(value), true);
      return {};
  }
}

}  // namespace

errors::Error EncodePair(std::string& out, const Value& key, const Value& value) {
  // Written in place; a failure takes back what it wrote.
  const size_t mark = out.size();
  errors::Error err = WriteKey(out, key);
  if (!err) {
    out += '=';
    err = WriteValue(out, value);
  }
  if (err) out.resize(mark);
  return err;
}

}  // namespace zyx::log::logfmt
