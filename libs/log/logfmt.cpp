#include "libs/log/logfmt.h"

#include <exception>

namespace zyx::log::logfmt {

std::pair<char32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  constexpr std::pair<char32_t, size_t> kBad{0xFFFD, 1};
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t r;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  if (i + n > s.size()) return kBad;
  for (size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return kBad;
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kBad;
  return {r, n};
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).second) ++count;
  return count;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

namespace {

bool Special(char32_t r) { return r <= U' ' || r == U'=' || r == U'"' || r == 0xFFFD; }

// A key with every blank, control character, "=", double quote and
// replacement character (or invalid sequence) removed.
errors::Error WriteKeyText(std::string& out, std::string_view key) {
  std::string k;
  for (size_t i = 0; i < key.size();) {
    auto [r, n] = DecodeRune(key, i);
    if (!Special(r)) k.append(key.substr(i, n));
    i += n;
  }
  if (k.empty()) return ErrInvalidKey();
  out += k;
  return {};
}

bool NeedsQuotes(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    if (Special(r)) return true;
    i += n;
  }
  return false;
}

void WriteQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '\\':
        case '"':
          out += '\\';
          out += static_cast<char>(b);
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (b < 0x20) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    auto [r, n] = DecodeRune(s, i);
    if (r == 0xFFFD) {
      out += "\\ufffd";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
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
    case Value::Kind::kNull:
      return ErrNilKey();
    case Value::Kind::kText:
    case Value::Kind::kBytes:
      return WriteKeyText(out, key.text());
    case Value::Kind::kObject: {
      const Object* o = key.object();
      switch (o->kind()) {
        case Object::Kind::kTextMarshaler: {
          auto r = o->MarshalText();
          if (r.err) return MarshalError(o->TypeName(), r.err);
          if (r.value.empty()) return ErrNilKey();
          return WriteKeyText(out, r.value);
        }
        case Object::Kind::kStringer:
          return WriteKeyText(out, SafeString(key));
        case Object::Kind::kComposite:
          return ErrUnsupportedKeyType();
      }
      return ErrUnsupportedKeyType();
    }
    default:
      return WriteKeyText(out, SafeString(key));
  }
}

errors::Error WriteValue(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      out += "null";
      return {};
    case Value::Kind::kText:
      WriteStringValue(out, value.text(), true);
      return {};
    case Value::Kind::kBytes:
      WriteBytesValue(out, value.text());
      return {};
    case Value::Kind::kError:
      WriteStringValue(out, SafeString(value), true);
      return {};
    case Value::Kind::kObject: {
      const Object* o = value.object();
      switch (o->kind()) {
        case Object::Kind::kTextMarshaler: {
          auto r = o->MarshalText();
          if (r.err) return MarshalError(o->TypeName(), r.err);
          WriteBytesValue(out, r.value);
          return {};
        }
        case Object::Kind::kStringer:
          WriteStringValue(out, SafeString(value), true);
          return {};
        case Object::Kind::kComposite:
          return ErrUnsupportedValueType();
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
  std::string scratch;
  if (auto err = WriteKey(scratch, key)) return err;
  scratch += '=';
  if (auto err = WriteValue(scratch, value)) return err;
  out += scratch;
  return {};
}

}  // namespace zyx::log::logfmt
