/*
 * Turns a format string and its arguments into text, with verbs and flags in the manner of Go's
 * fmt. The interpreter at the end copies literal text, parses each verb into a Spec and calls the
 * argument's own format function, which leads to the formatter for its kind. The formatters append
 * to one output string, as a rule by building the token first and leaving the width to Pad. A
 * missing argument or an unsupported verb throws nothing but shows up in the output as a mark that
 * begins with %!, so a message is still produced.
 */
#include "libs/format/format.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "libs/utf8/utf8.h"

namespace zyx::format {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Printable in the sense of the quoting rules: letters, marks, numbers,
// punctuation, symbols and the ASCII space. A compact approximation of the
// Unicode categories: control, surrogate, private-use, unassigned-looking
// format characters and non-characters are not printable.
bool IsPrint(int32_t r) {
  if (r < 0x20) return false;
  if (r < 0x7F) return true;
  if (r < 0xA0) return false;
  if (r == 0xAD) return false;                        // soft hyphen (format)
  if (r >= 0x2000 && r <= 0x200F) return r < 0x200B;  // spaces printable, zero-width/marks not
  if (r >= 0x2028 && r <= 0x202F) return false;       // separators, embedding controls
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r >= 0xD800 && r <= 0xDFFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // Matches the last two code points of each plane, such as U+FFFE and U+1FFFF, since the mask
  // ignores the plane and the lowest bit.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // non-characters
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r >= 0xF0000) return false;  // supplementary private use
  if (r >= 0xE0000 && r <= 0xE007F) return false;
  return true;
}

void AppendHexDigits(std::string& out, uint64_t v, int digits, const char* table) {
  // Writes exactly the requested number of digits, highest first: leading zeros are kept and
  // higher bits dropped, so 0xA with 2 digits gives 0a.
  for (int i = digits - 1; i >= 0; --i) out += table[(v >> (4 * i)) & 0xF];
}

std::string UnsignedText(uint64_t v, int base, bool upper) {
  if (v == 0) return "0";
  const char* table = upper ? kUpperHex : kLowerHex;
  // Base 2 is the longest case, at 64 digits. Digits come out lowest first and are reversed when
  // copied.
  char buf[72];
  int n = 0;
  while (v) {
    buf[n++] = table[v % base];
    v /= base;
  }
  std::string s;
  while (n) s += buf[--n];
  return s;
}

// Applies precision (minimum digits), sign and prefix for integer verbs.
void FormatInteger(std::string& out, const Spec& spec, bool negative, uint64_t magnitude, std::string_view type_name,
                   int64_t as_signed, bool is_signed) {
  std::string digits;
  std::string_view prefix;
  switch (spec.verb) {
    case 'v':
    case 'd': digits = UnsignedText(magnitude, 10, false); break;
    case 'x':
      digits = UnsignedText(magnitude, 16, false);
      if (spec.sharp) prefix = "0x";
      break;
    case 'X':
      digits = UnsignedText(magnitude, 16, true);
      if (spec.sharp) prefix = "0X";
      break;
    case 'o': digits = UnsignedText(magnitude, 8, false); break;
    case 'b': digits = UnsignedText(magnitude, 2, false); break;
    case 'c': {
      std::string text;
      // Go prints U+FFFD for a negative or unencodable code point.
      utf8::AppendRune(
          text, negative || magnitude > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(magnitude));
      Spec s = spec;
      // A character is padded with spaces even when the zero flag is given.
      s.zero = false;
      Pad(out, s, text);
      return;
    }
    case 'q': {
      std::string ch;
      Spec c = spec;
      c.verb = 'c';
      // The character is first made without a width, so that the padding lands outside the quotes.
      c.width = -1;
      FormatInteger(ch, c, negative, magnitude, type_name, as_signed, is_signed);
      // A rune literal: the quoted text's escapes, with ' escaped and " not.
      std::string inner = Quote(ch);
      // Quote escapes for double quotes, so its outer pair is cut off, an escaped double quote
      // becomes plain again and a bare single quote gains a backslash.
      inner = inner.substr(1, inner.size() - 2);
      std::string q = "'";
      if (inner == "\\\"") q += '"';
      else if (inner == "'") q += "\\'";
      else q += inner;
      q += "'";
      Pad(out, spec, q);
      return;
    }
    default: {
      // The magnitude has lost its sign, so a signed value is printed from its original form.
      std::string v = is_signed ? std::to_string(as_signed) : std::to_string(magnitude);
      BadVerb(out, spec, type_name, v);
      return;
    }
  }
  Spec s = spec;
  // Pad would put zeros in front of the sign, as in 00-42, so it gets a Spec without the flag; the
  // zero-padding branch below reads the original one.
  s.zero = false;
  if (spec.precision >= 0) {
    // A zero of no digits is nothing at all: no sign, no prefix, only the
    // padding.
    if (spec.precision == 0 && magnitude == 0) {
      Pad(out, s, "");
      return;
    }
    if (static_cast<int>(digits.size()) < spec.precision) digits.insert(0, spec.precision - digits.size(), '0');
  }
  // An octal literal begins with one zero, which digits padded to the
  // precision may already have.
  if (spec.verb == 'o' && spec.sharp && digits[0] != '0') prefix = "0";
  std::string_view sign;
  // A plus wins over a space, and with %v a plus does not ask for a sign.
  if (negative) {
    sign = "-";
  } else if (spec.plus && spec.verb != 'v') {
    sign = "+";
  } else if (spec.space) {
    sign = " ";
  }
  const size_t size = sign.size() + prefix.size() + digits.size();
  // Zeros go between the prefix and the digits: %06d of -42 gives -00042, and %#08x of 255 gives
  // 0x0000ff. A precision or a minus flag turns this off.
  if (spec.zero && !spec.minus && spec.precision < 0 && spec.width > static_cast<int>(size)) {
    out.append(sign).append(prefix).append(spec.width - size, '0').append(digits);
    return;
  }
  std::string body;
  body.reserve(size);
  body.append(sign).append(prefix).append(digits);
  Pad(out, s, body);
}

}  // namespace

void Pad(std::string& out, const Spec& spec, std::string_view text) {
  // Width counts code points, as Go does.
  const size_t runes = utf8::RuneCount(text);
  if (spec.width < 0 || static_cast<size_t>(spec.width) <= runes) {
    out += text;
    return;
  }
  size_t fill = spec.width - runes;
  // Left-justified text gets spaces even with the zero flag, since zeros behind a number would
  // change its value.
  if (spec.minus) {
    out += text;
    out.append(fill, ' ');
  } else {
    out.append(fill, spec.zero ? '0' : ' ');
    out += text;
  }
}

void BadVerb(std::string& out, const Spec& spec, std::string_view type_name, std::string_view value_text) {
  out += "%!";
  out += spec.verb;
  out += '(';
  out += type_name;
  out += '=';
  out += value_text;
  out += ')';
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::DecodeRune(text.substr(i));
    if (!d.valid) {
      // One bad byte is escaped and decoding starts again at the next, so a broken sequence does
      // not swallow valid text after it.
      out += "\\x";
      AppendHexDigits(out, static_cast<uint8_t>(text[i]), 2, kLowerHex);
      i += 1;
      continue;
    }
    const auto r = static_cast<int32_t>(d.rune);
    const size_t n = d.size;
    // Moves past the code point before the switch, because each continue there goes straight on
    // with the loop; the printable case therefore looks back to i - n.
    i += n;
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrint(r)) {
      out.append(text.substr(i - n, n));
    } else if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      AppendHexDigits(out, r, 2, kLowerHex);
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHexDigits(out, r, 4, kLowerHex);
    } else {
      out += "\\U";
      AppendHexDigits(out, r, 8, kLowerHex);
    }
  }
  out += '"';
  return out;
}

void FormatBool(std::string& out, const Spec& spec, bool v) {
  if (spec.verb == 'v' || spec.verb == 't') {
    Spec s = spec;
    s.zero = false;
    Pad(out, s, v ? "true" : "false");
    return;
  }
  BadVerb(out, spec, "bool", v ? "true" : "false");
}

void FormatSigned(std::string& out, const Spec& spec, int64_t v, std::string_view type_name) {
  bool negative = v < 0;
  // Negates in unsigned arithmetic, because -v would overflow for the smallest int64_t, whose
  // magnitude is 2^63.
  uint64_t magnitude = negative ? (~static_cast<uint64_t>(v) + 1) : static_cast<uint64_t>(v);
  FormatInteger(out, spec, negative, magnitude, type_name, v, true);
}

void FormatUnsigned(std::string& out, const Spec& spec, uint64_t v, std::string_view type_name) {
  if (spec.verb == 'v' && spec.sharp) {
    // %#v of an unsigned number is its hex literal.
    Spec s = spec;
    s.verb = 'x';
    FormatInteger(out, s, false, v, type_name, 0, false);
    return;
  }
  FormatInteger(out, spec, false, v, type_name, 0, false);
}

void FormatFloat(std::string& out, const Spec& spec, double v, std::string_view type_name) {
  char conv;
  // A negative precision means none was given. The e and f verbs then take 6, while g keeps it and
  // looks for the shortest text.
  int prec = spec.precision;
  switch (spec.verb) {
    case 'v':
    case 'g': conv = 'g'; break;
    case 'G': conv = 'G'; break;
    case 'f':
    case 'F':
      conv = 'f';
      if (prec < 0) prec = 6;
      break;
    case 'e':
      conv = 'e';
      if (prec < 0) prec = 6;
      break;
    case 'E':
      conv = 'E';
      if (prec < 0) prec = 6;
      break;
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", v);
      BadVerb(out, spec, type_name, buf);
      return;
    }
  }
  std::string text;
  if (std::isnan(v)) {
    text = "NaN";
  } else if (std::isinf(v)) {
    text = v > 0 ? "+Inf" : "-Inf";
  } else {
    char buf[512];
    if ((conv == 'g' || conv == 'G') && prec < 0) {
      // Shortest text that reads back to the same value (at the value's own
      // precision for float32), in exponent form when the exponent is below
      // -4 or from 6 on, as Go's %v and %g do.
      const bool is32 = type_name == "float32";
      // p is the number of significant digits. 17 are enough for any finite double, so the loop
      // ends with text set; 123.5 succeeds at p = 4 as 1.235e+02.
      for (int p = 1; p <= 17; ++p) {
        std::snprintf(buf, sizeof buf, "%.*e", p - 1, v);
        const double back = std::strtod(buf, nullptr);
        // A float32 arrives here widened to double, so it is compared after narrowing; otherwise
        // 0.1f would be printed with digits that only the wider type tells apart.
        if (is32 ? static_cast<float>(back) == static_cast<float>(v) : back == v) {
          int exp = 0;
          const char* e = std::strchr(buf, 'e');
          if (e) exp = std::atoi(e + 1);
          if (exp < -4 || exp >= 6) {
            // Go prints e+06 style exponents with at least two digits.
            std::string mant(static_cast<const char*>(buf), e);
            char eb[16];
            std::snprintf(
                eb, sizeof eb, "%c%c%02d", conv == 'G' ? 'E' : 'e', exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
            text = mant + eb;
          } else {
            // The decimals are the digits left after the point: 123.5 has p = 4 and exp = 2, so 4
            // - 1 - 2 = 1. For 100000 the result is negative, hence the lower bound of 0.
            std::snprintf(buf, sizeof buf, "%.*f", std::max(0, p - 1 - exp), v);
            text = buf;
          }
          break;
        }
      }
    } else {
      char f[16];
      std::snprintf(f, sizeof f, "%%.%d%c", prec < 0 ? 6 : prec, conv);
      std::snprintf(buf, sizeof buf, f, v);
      text = buf;
    }
    if (spec.plus && spec.verb != 'v' && v >= 0) text.insert(text.begin(), '+');
    else if (spec.space && v >= 0) text.insert(text.begin(), ' ');
  }
  // Zeros go behind the sign: %08.2f of -3.14159 gives -0003.14. NaN and infinities are padded
  // with spaces.
  if (spec.zero && !spec.minus && spec.width > static_cast<int>(text.size()) && std::isfinite(v)) {
    size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) ? 1 : 0;
    text.insert(at, std::string(spec.width - text.size(), '0'));
    out += text;
    return;
  }
  Spec s = spec;
  s.zero = false;
  Pad(out, s, text);
}

void FormatText(std::string& out, const Spec& spec, std::string_view v) {
  switch (spec.verb) {
    case 'v':
      if (spec.sharp) {
        Pad(out, spec, Quote(v));
        return;
      }
      [[fallthrough]];
    case 's': {
      std::string_view t = v;
      if (spec.precision >= 0) {
        size_t i = 0;
        // Precision counts code points, so the cut falls between two of them and not inside one.
        for (int k = 0; k < spec.precision && i < t.size(); ++k) i += utf8::DecodeRune(t.substr(i)).size;
        t = t.substr(0, i);
      }
      Pad(out, spec, t);
      return;
    }
    case 'q': Pad(out, spec, Quote(v)); return;
    case 'x':
    case 'X': {
      const char* table = spec.verb == 'X' ? kUpperHex : kLowerHex;
      std::string h;
      for (size_t i = 0; i < v.size(); ++i) {
        // For the text hi, %x gives 6869, a sharp flag 0x6869, a space flag 68 69, and both
        // together 0x68 0x69.
        if (i > 0 && spec.space) h += ' ';
        if (spec.sharp && (i == 0 || spec.space)) h += spec.verb == 'X' ? "0X" : "0x";
        AppendHexDigits(h, static_cast<uint8_t>(v[i]), 2, table);
      }
      Pad(out, spec, h);
      return;
    }
    default: BadVerb(out, spec, "string", v);
  }
}

void FormatBytes(std::string& out, const Spec& spec, std::span<const uint8_t> v) {
  switch (spec.verb) {
    case 'x':
    case 'X':
    case 's':
    case 'q': FormatText(out, spec, std::string_view(reinterpret_cast<const char*>(v.data()), v.size())); return;
    case 'p': FormatPointer(out, spec, v.data(), "[]uint8"); return;
    default: {
      // %v and %d print the list of byte values.
      std::string s = "[";
      Spec each = spec;
      // The width belongs to the whole list, so the elements are written without one, while
      // precision and the other flags still reach them. A verb that integers do not support gives
      // one mark per byte, as in [%!t(uint8=1)].
      each.width = -1;
      if (each.verb == 'v' && each.sharp) {
        s = "[]byte{";
        for (size_t i = 0; i < v.size(); ++i) {
          if (i) s += ", ";
          s += "0x";
          s += UnsignedText(v[i], 16, false);
        }
        s += "}";
        Pad(out, spec, s);
        return;
      }
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ' ';
        FormatUnsigned(s, each, v[i], "uint8");
      }
      s += ']';
      Pad(out, spec, s);
    }
  }
}

void FormatError(std::string& out, const Spec& spec, const errors::Error& v) {
  // Tested before the verb, so an empty error prints <nil> even for %d.
  if (!v) {
    Pad(out, spec, "<nil>");
    return;
  }
  switch (spec.verb) {
    case 'v':
      // A printer attached to the error takes over %v and learns of the plus flag through its
      // second argument; %s does not consult it.
      if (auto printer = v.GetPrinter()) {
        Pad(out, spec, printer(v, spec.plus));
        return;
      }
      Pad(out, spec, spec.plus ? v.Verbose() : v.Text());
      return;
    case 's':
    case 'q':
    case 'x':
    case 'X': FormatText(out, spec, v.Text()); return;
    default: BadVerb(out, spec, "*errors.Error", v.Text());
  }
}

void FormatPointer(std::string& out, const Spec& spec, const void* p, std::string_view type_name) {
  if (spec.verb != 'p' && spec.verb != 'v') {
    BadVerb(out, spec, type_name, p ? "0x" + UnsignedText(reinterpret_cast<uintptr_t>(p), 16, false) : "nil");
    return;
  }
  if (p == nullptr) {
    Pad(out, spec, spec.verb == 'v' ? "<nil>" : "0x0");
    return;
  }
  // Here the sharp flag removes the prefix instead of adding it, and for %p only.
  std::string text = spec.sharp && spec.verb == 'p' ? "" : "0x";
  text += UnsignedText(reinterpret_cast<uintptr_t>(p), 16, false);
  Pad(out, spec, text);
}

namespace detail {

std::string Format(std::string_view fmt, std::span<const Arg> args) {
  std::string out;
  // Moves past every argument used, including those taken by '*', so whatever is left at the end
  // is surplus.
  size_t argi = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec spec;
    // Flags.
    for (; i < fmt.size(); ++i) {
      char c = fmt[i];
      if (c == '+') spec.plus = true;
      else if (c == '#') spec.sharp = true;
      else if (c == '-') spec.minus = true;
      else if (c == ' ') spec.space = true;
      else if (c == '0') spec.zero = true;
      else break;
    }
    // Reads digits or a '*' argument into target. With neither present, target keeps its value and
    // the read still succeeds, which is why a lone dot means precision 0.
    auto read_number = [&](int& target, const char* bad) -> bool {
      if (i < fmt.size() && fmt[i] == '*') {
        ++i;
        if (argi < args.size()) {
          auto n = args[argi].as_int(args[argi].ptr);
          // Counted as used even when it turns out unfit, so the verb takes the argument after it.
          ++argi;
          // Go refuses widths and precisions beyond a million.
          if (n && *n >= -1000000 && *n <= 1000000) {
            target = static_cast<int>(*n);
            return true;
          }
        }
        out += bad;
        return false;
      }
      bool any = false;
      int n = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        n = n * 10 + (fmt[i] - '0');
        // Clamped at each digit, so a long run of digits cannot overflow n.
        if (n > 1000000) n = 1000000;
        ++i;
        any = true;
      }
      if (any) target = n;
      return true;
    };
    constexpr int kAbsent = std::numeric_limits<int>::min();
    int width = kAbsent;
    read_number(width, "%!(BADWIDTH)");
    if (width != kAbsent) {
      // A negative width from '*' means left-justified.
      if (width < 0) spec.minus = true;
      spec.width = width < 0 ? -width : width;
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      int precision = 0;
      // A failed read has already written the mark, and the && keeps it from appearing twice.
      if (read_number(precision, "%!(BADPREC)") && precision < 0) {
        out += "%!(BADPREC)";  // a negative precision from '*'
      }
      spec.precision = precision < 0 ? -1 : precision;
    }
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb is one code point.
    const auto [r, n, valid] = utf8::DecodeRune(fmt.substr(i));
    std::string_view verb_text = fmt.substr(i, n);
    i += n;
    if (r == '%') {
      out += '%';
      continue;
    }
    // spec.verb is a single char, so a verb beyond ASCII or an invalid byte becomes '?'; verb_text
    // keeps the original bytes for the mark below.
    spec.verb = static_cast<char>(valid && r < 0x80 ? r : '?');
    if (argi >= args.size()) {
      out += "%!";
      out += verb_text;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[argi++];
    // Answered from the argument's type alone, so %T works for each kind without its formatter
    // knowing the verb.
    if (spec.verb == 'T') {
      Pad(out, spec, a.type_name());
      continue;
    }
    a.format(out, spec, a.ptr);
  }
  // Sprintf("%d", 1, 2) gives 1%!(EXTRA int32=2). The default Spec shows each surplus value in its
  // plain %v form, whatever flags came before.
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += args[k].type_name();
      out += '=';
      args[k].format(out, Spec{}, args[k].ptr);
    }
    out += ')';
  }
  return out;
}

}  // namespace detail

}  // namespace zyx::format
