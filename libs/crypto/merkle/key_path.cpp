/*
 * Converts between a list of binary keys and a single slash-separated path text. KeyPath collects
 * keys with their encodings and String() writes them in order; KeyPathToKeys splits such a text
 * and decodes each part back to raw bytes. The encoding is not kept on the way back, only the key
 * bytes.
 */
#include "libs/crypto/merkle/key_path.h"

#include "libs/encoding/hex.h"
#include "libs/encoding/url.h"
#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::crypto::merkle {

std::string PathEscape(ByteView segment) {
  return encoding::PathEscape(std::string_view(reinterpret_cast<const char*>(segment.data()), segment.size()));
}

errors::Result<Bytes> PathUnescape(std::string_view text) {
  auto r = encoding::PathUnescape(text);
  if (r.err) return errors::Error::NewWithStack(r.err.Text());
  return Bytes(r.value.begin(), r.value.end());
}

// Works on a copy and leaves this path unchanged, so the caller must use the returned value.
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
      // Reached only by a value cast into the enum, because AppendKey stores the encoding
      // unchecked.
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
    // Splitting comes before unescaping, so an escaped %2F stays inside its key. Without a further
    // slash, find gives npos and substr takes the whole rest: "/a/" yields "a" and then an empty
    // key.
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // The prefix is looked for in the raw part, so "x%3A01" goes to the URL branch and decodes to
    // the text "x:01".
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
