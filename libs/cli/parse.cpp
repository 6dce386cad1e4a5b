/*
 * Converts text to bools, integers, floats and durations, and formats floats and durations back,
 * following the syntax and error wording of Go's strconv and time packages. Both integer parsers
 * run on one magnitude scanner, which handles base prefixes, underscores and 64-bit overflow; the
 * callers add the sign and the limit for the requested width. Failures come back as a value paired
 * with an error: zero or false for bad syntax, the nearest limit for an integer out of range. The
 * functions keep no state between calls.
 */
#include "libs/cli/parse.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zyx::cli {
namespace {

// Callers pass their whole input as s, sign included, so the message quotes what was typed and not
// the part left after stripping.
errors::Error SyntaxError(std::string_view fn, std::string_view s) {
  return errors::Error::New("strconv." + std::string(fn) + ": parsing \"" + std::string(s) + "\": invalid syntax");
}
errors::Error RangeError(std::string_view fn, std::string_view s) {
  return errors::Error::New("strconv." + std::string(fn) + ": parsing \"" + std::string(s) + "\": value out of range");
}

// Magnitude of an unsigned number in Go's base-0 syntax; false on a syntax
// error, `overflow` set when it does not fit in 64 bits.
bool ParseMagnitude(std::string_view s, uint64_t& out, bool& overflow, bool decimal_underscores = false) {
  // Callers pass this uninitialised, so it is set before the first return. `out` is written only
  // on success.
  overflow = false;
  if (s.empty()) return false;
  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    // Setting bit 0x20 lowercases a letter, so "0X1F" and "0x1f" both select base 16.
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') {
      base = 16, prefixed = true, s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8, prefixed = true, s.remove_prefix(2);
    } else if (p == 'b') {
      base = 2, prefixed = true, s.remove_prefix(2);
    } else {
      // A bare leading zero means octal: "017" gives 15 and "08" fails because 8 is not an octal
      // digit. A lone "0" is too short to get here and stays decimal.
      base = 8, prefixed = true, s.remove_prefix(1);
    }
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  bool last_underscore = true;  // a leading "_" right after the prefix is allowed only with one
  bool any_digit = false;
  // After a prefix an underscore may come first, as in "0x_1F"; without one, "_1" is refused in
  // either mode.
  if (prefixed) last_underscore = false;
  for (char c : s) {
    if (c == '_') {
      if ((!prefixed && !decimal_underscores) || last_underscore) return false;
      last_underscore = true;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return false;
    }
    // Letters map to 10 through 35, so this one test rejects digits too large for the base, such
    // as "9" in octal or "a" in decimal.
    if (d >= base) return false;
    last_underscore = false;
    any_digit = true;
    // Tests v * base + d against the 64-bit maximum without computing it. The scan goes on after
    // an overflow, so a bad character further along is still reported as a syntax error and not as
    // a range error.
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;
    } else {
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
  }
  // Refuses a trailing underscore and a prefix with no digits after it, such as "0x_".
  if (!any_digit || last_underscore) return false;
  out = v;
  return true;
}

}  // namespace

errors::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return errors::Result<bool>(false, SyntaxError("ParseBool", s));
}

errors::Result<int64_t> ParseInt(std::string_view s, int bits) { return ParseInt(s, bits, Underscores::kAfterPrefix); }

errors::Result<int64_t> ParseInt(std::string_view s, int bits, Underscores underscores) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t mag;
  bool overflow;
  if (!ParseMagnitude(digits, mag, overflow, underscores == Underscores::kBetweenDigits)) {
    return errors::Result<int64_t>(0, SyntaxError("ParseInt", s));
  }
  // `bits` must be 1 to 64 for the shift to be defined. With 8 bits the limit is 128: positive
  // values stop at 127, negative ones at -128, which is why the two comparisons below differ.
  uint64_t limit = uint64_t{1} << (bits - 1);
  if (overflow || (!neg && mag >= limit) || (neg && mag > limit)) {
    // The lowest value is built as -(limit - 1) - 1 because at 64 bits the limit itself, 2^63,
    // does not fit in int64_t.
    int64_t clamp = neg ? -static_cast<int64_t>(limit - 1) - 1 : static_cast<int64_t>(limit - 1);
    return errors::Result<int64_t>(clamp, RangeError("ParseInt", s));
  }
  if (neg) return mag == limit ? -static_cast<int64_t>(limit - 1) - 1 : -static_cast<int64_t>(mag);
  return static_cast<int64_t>(mag);
}

errors::Result<uint64_t> ParseUint(std::string_view s, int bits) {
  uint64_t mag;
  bool overflow;
  // No sign is stripped here, so "-1" and "+1" are syntax errors.
  if (!ParseMagnitude(s, mag, overflow)) return errors::Result<uint64_t>(0, SyntaxError("ParseUint", s));
  // Shifting a 64-bit value by 64 is undefined, so the full width is handled apart. With 32 bits
  // the maximum is 4294967295.
  uint64_t max = bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  if (overflow || mag > max) return errors::Result<uint64_t>(max, RangeError("ParseUint", s));
  return mag;
}

errors::Result<double> ParseFloat(std::string_view s) {
  // strtod skips leading white space by itself, so " 1" has to be turned away beforehand.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) {
    return errors::Result<double>(0, SyntaxError("ParseFloat", s));
  }
  std::string copy;
  for (char c : s)
    if (c != '_') copy += c;
  // strtod sets errno on a range failure but does not clear it on success, so an older ERANGE
  // would otherwise be taken for this call's.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  // The number must use up the whole text; "1.5x" stops at the x and fails.
  if (end != copy.c_str() + copy.size()) return errors::Result<double>(0, SyntaxError("ParseFloat", s));
  // ERANGE can also signal underflow; only a result of infinity is an error, and a tiny value is
  // returned as strtod rounded it.
  if (errno == ERANGE && std::isinf(v)) return errors::Result<double>(v, RangeError("ParseFloat", s));
  return v;
}

errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view orig) {
  auto invalid = [&] {
    return errors::Result<std::chrono::nanoseconds>(
        std::chrono::nanoseconds(0), errors::Error::New("time: invalid duration \"" + std::string(orig) + "\""));
  };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit; a sign before it is accepted too.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  // Accumulate in nanoseconds with 128-bit headroom to detect overflow.
  unsigned __int128 total = 0;
  // Negative durations reach one nanosecond further, since int64_t runs from -2^63 to 2^63 - 1.
  const unsigned __int128 kMax = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0);
  // Each round takes one number and its unit, and the parts add up: "1m30s" gives 60 s, then 30 s.
  // Units may repeat or come in any order.
  while (!s.empty()) {
    if (!(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return invalid();
    uint64_t whole = 0;
    size_t i = 0;
    bool pre = false, post = false, big = false;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
      pre = true;
      // Slightly stricter than needed, as it leaves room for a digit of 9. `whole` may wrap
      // afterwards, but `big` makes the input fail before it is used.
      if (whole > (std::numeric_limits<uint64_t>::max() - 9) / 10) big = true;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    uint64_t frac = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        post = true;
        // Keeps 18 fractional digits so that frac and scale fit in 64 bits; further digits are
        // read but dropped.
        if (scale < 1000000000000000000ull) {
          frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
      }
    }
    if (!pre && !post) return invalid();
    if (big) return invalid();
    // The unit runs up to the next digit or point, so in "1h30m" it is "h" and the next round
    // starts at "30m".
    size_t u = i;
    while (u < s.size() && s[u] != '.' && !std::isdigit(static_cast<unsigned char>(s[u]))) ++u;
    std::string_view unit = s.substr(i, u - i);
    if (unit.empty()) {
      return errors::Result<std::chrono::nanoseconds>(
          std::chrono::nanoseconds(0),
          errors::Error::New("time: missing unit in duration \"" + std::string(orig) + "\""));
    }
    uint64_t mult;
    if (unit == "ns") {
      mult = 1;
    } else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
      mult = 1000;
    } else if (unit == "ms") {
      mult = 1000000;
    } else if (unit == "s") {
      mult = 1000000000;
    } else if (unit == "m") {
      mult = 60ull * 1000000000;
    } else if (unit == "h") {
      mult = 3600ull * 1000000000;
    } else {
      return errors::Result<std::chrono::nanoseconds>(
          std::chrono::nanoseconds(0), errors::Error::New("time: unknown unit \"" + std::string(unit) +
                                                          "\" in duration \"" + std::string(orig) + "\""));
    }
    unsigned __int128 part = static_cast<unsigned __int128>(whole) * mult;
    // For "1.5h", frac is 5 and scale is 10, adding half an hour to the whole one. Multiplying
    // before dividing keeps precision, and what is left below a nanosecond is cut off.
    part += static_cast<unsigned __int128>(frac) * mult / scale;
    total += part;
    // Checked after every part, so the total cannot build up past 128 bits however many parts
    // follow.
    if (total > kMax) return invalid();
    s.remove_prefix(u);
  }
  int64_t v = neg ? static_cast<int64_t>(-static_cast<__int128>(total)) : static_cast<int64_t>(total);
  return std::chrono::nanoseconds(v);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Negating the lowest int64_t would overflow, so 1 is added before the negation and put back
  // once the value is unsigned.
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  auto frac = [](uint64_t v, int digits, std::string& out) {
    // v holds `digits` fractional digits; trailing zeros dropped.
    std::string f(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
      // Fills from the right and keeps leading zeros: 50 with three digits becomes "050", then
      // ".05" after trimming. A zero fraction adds nothing, not even the point.
      f[static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    while (!f.empty() && f.back() == '0') f.pop_back();
    if (!f.empty()) out += "." + f;
  };
  std::string out = neg ? "-" : "";
  if (u < 1000000000) {
    // Sub-second: ns, µs or ms.
    if (u < 1000) return out + std::to_string(u) + "ns";
    if (u < 1000000) {
      out += std::to_string(u / 1000);
      frac(u % 1000, 3, out);
      return out + "\xC2\xB5s";
    }
    out += std::to_string(u / 1000000);
    frac(u % 1000000, 6, out);
    return out + "ms";
  }
  uint64_t secs = u / 1000000000, nanos = u % 1000000000;
  uint64_t h = secs / 3600, m = (secs / 60) % 60, sec = secs % 60;
  if (h > 0) out += std::to_string(h) + "h";
  // Minutes are written whenever hours are, even when zero, so one hour reads "1h0m0s".
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(sec);
  frac(nanos, 9, out);
  return out + "s";
}

std::string FormatFloat(double f, int exp_threshold) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // Shortest round-trip digits, then Go's choice between the plain and the
  // exponent form.
  char buf[64];
  // Without a precision argument, to_chars writes the fewest digits that read back as the same
  // double; 64 bytes is ample for that.
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string out = neg ? "-" : "";
  // The plain form is used for exponents from -4 up to, but not including, the threshold: 0.0001
  // stays plain while 0.00001 becomes "1e-05".
  if (exp < -4 || exp >= exp_threshold) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    // The exponent has at least two digits.
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  int nd = static_cast<int>(digits.size());
  // The value is 0.digits times 10^dp. With digits "15", dp 1 gives "1.5", dp 4 pads to "1500",
  // and dp -3 gives "0.00015".
  int dp = exp + 1;  // digits before the point
  if (dp <= 0) {
    out += "0." + std::string(static_cast<size_t>(-dp), '0') + digits;
  } else if (dp >= nd) {
    out += digits + std::string(static_cast<size_t>(dp - nd), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(dp)) + "." + digits.substr(static_cast<size_t>(dp));
  }
  return out;
}

}  // namespace zyx::cli
