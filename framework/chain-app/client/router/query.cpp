/*
 * Turns URL query text into a map of values and back. ParseQuery cuts the raw text at "&" and at
 * the first "=" before it decodes, so an escaped "%26" or "%3D" stays part of its key or value. A
 * failure does not stop the parse: the bad pair is dropped, the first error is kept and the rest
 * is still read. The functions share no state.
 */
#include <string>

#include "framework/chain-app/client/router/router.h"
#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::sdk::client::router {

namespace {}  // namespace

std::string FirstValue(const Values& values, std::string_view key) {
  auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return "";
  return it->second.front();
}

errors::Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text: for "%4" at the end, i + 2 equals the size, so hi
      // and lo become -1.
      const int hi = i + 2 < s.size() ? strings::HexDigitValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? strings::HexDigitValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return errors::Error::New(format::Sprintf("invalid URL escape %q", std::string(s.substr(i, 3))));
      }
      out += static_cast<char>(hi * 16 + lo);
      // Steps over the two digits; decoded bytes are not looked at again, so "%2525" gives "%25".
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so a byte from 0x80 up gives table indexes of 0 to 15: 0xE2 becomes "%E2".
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

errors::Result<Values> ParseQuery(std::string_view query) {
  errors::Result<Values> res;
  auto note = [&res](errors::Error e) {
    if (!res.err) res.err = std::move(e);
  };
  while (!query.empty()) {
    std::string_view pair = query;
    const size_t amp = query.find('&');
    if (amp == std::string_view::npos) {
      query = {};
    } else {
      pair = query.substr(0, amp);
      query.remove_prefix(amp + 1);
    }
    // A ";" was once a second separator; reading it either way would let two
    // parsers see different parameters, so it is refused.
    if (pair.find(';') != std::string_view::npos) {
      note(errors::Error::New("invalid semicolon separator in query"));
      continue;
    }
    if (pair.empty()) continue;
    // Without "=" the value stays empty: "b" gives key "b" with "".
    std::string_view raw_key = pair, raw_value;
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos) {
      raw_key = pair.substr(0, eq);
      raw_value = pair.substr(eq + 1);
    }
    auto key = QueryUnescape(raw_key);
    if (key.err) {
      note(key.err);
      continue;
    }
    auto value = QueryUnescape(raw_value);
    if (value.err) {
      note(value.err);
      continue;
    }
    res.value[key.value].push_back(std::move(value.value));
  }
  return res;
}

}  // namespace zyx::sdk::client::router
