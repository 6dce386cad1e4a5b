/*
 * Escapes bytes for URLs and reads the escapes back. Both escaping functions share one loop and
 * differ only in the set of characters they pass as kept; unescaping is one pass that stops at the
 * first bad escape.
 */
#include "libs/encoding/url.h"

#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::encoding {

namespace {

bool IsAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Every byte `kept` refuses as %XX.
template <class Kept>
std::string Escape(std::string_view text, Kept kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up, where a signed char
  // could give a negative index.
  for (unsigned char c : text) {
    if (kept(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// '%' is not kept, so a path that is already escaped is escaped again: "%20" becomes "%2520".
std::string EscapeURLPath(std::string_view path) {
  return Escape(path, [](unsigned char c) {
    return IsAlnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string PathEscape(std::string_view segment) {
  return Escape(segment, [](unsigned char c) {
    return IsAlnum(c) || std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

errors::Result<std::string> PathUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: for "%4" the test is 2 < 2, which fails, and -1 marks
    // the escape as bad.
    const int hi = i + 2 < text.size() ? strings::HexDigitValue(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? strings::HexDigitValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return errors::Error::New("invalid URL escape " + format::Quote(text.substr(i, 3)));
    out += static_cast<char>(hi * 16 + lo);
    // Together with the loop's own step this passes the whole escape, so decoded output is not
    // read again: "%2541" gives "%41".
    i += 2;
  }
  return out;
}

}  // namespace zyx::encoding
