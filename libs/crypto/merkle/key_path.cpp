#include "libs/crypto/merkle/key_path.h"

#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::crypto::merkle {

namespace {

bool Unreserved(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@': return true;
    default: return false;
  }
}

}  // namespace

std::string PathEscape(ByteView segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (uint8_t c : segment) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

errors::Result<Bytes> PathUnescape(std::string_view text) {
  Bytes out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(static_cast<uint8_t>(text[i]));
      continue;
    }
    if (i + 2 >= text.size() || strings::HexDigitValue(text[i + 1]) < 0 || strings::HexDigitValue(text[i + 2]) < 0) {
      std::string_view bad = text.substr(i, 3);
      return errors::Error::NewWithStack(format::Sprintf("invalid URL escape %q", std::string(bad)));
    }
    out.push_back(static_cast<uint8_t>(strings::HexDigitValue(text[i + 1]) << 4 | strings::HexDigitValue(text[i + 2])));
    i += 2;
  }
  return out;
}

KeyPath KeyPath::AppendKey(ByteView key, KeyEncoding enc) const {
  KeyPath p = *this;
  p.keys_.push_back(Key{Bytes(key.begin(), key.end()), enc});
  return p;
}

std::string KeyPath::String() const {
  std::string out;
  for (const Key& k : keys_) {
    switch (k.enc) {
      case KeyEncoding::kURL: {
        std::string text = PathEscape(k.name);
        // "x:" marks a hex key; a text key that starts so must not read back
        // as one (the proof of one key would then show as another's value).
        if (text.size() >= 2 && text[0] == 'x' && text[1] == ':') text.replace(1, 1, "%3A");
        out += "/" + text;
        break;
      }
      case KeyEncoding::kHex: out += "/x:" + encoding::HexEncodeUpper(k.name); break;
      default: throw errors::Panic("unexpected key encoding type");
    }
  }
  return out;
}

errors::Result<std::vector<Bytes>> KeyPathToKeys(std::string_view path) {
  if (path.empty() || path[0] != '/') {
    return errors::Error::NewWithStack("key path string must start with a forward slash '/'");
  }
  std::vector<Bytes> keys;
  std::string_view rest = path.substr(1);
  size_t i = 0;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.size() >= 2 && part[0] == 'x' && part[1] == ':') {
      auto r = encoding::HexDecode(part.substr(2));
      if (r.err) {
        return errors::WrapPrefix(format::Sprintf("decoding hex-encoded part #%d: /%s", i, std::string(part)), r.err);
      }
      keys.push_back(std::move(r.value));
    } else {
      auto r = PathUnescape(part);
      if (r.err) {
        return errors::WrapPrefix(format::Sprintf("decoding url-encoded part #%d: /%s", i, std::string(part)), r.err);
      }
      keys.push_back(std::move(r.value));
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
    ++i;
  }
  return keys;
}

}  // namespace zyx::crypto::merkle
