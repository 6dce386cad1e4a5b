// Key paths: the text form of the keys a proof consumes, outermost first,
// "/" before each key; a key is URL-escaped text or "x:" and upper-case hex.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libs/crypto/merkle/hash.h"
#include "libs/errors/errors.h"

namespace zyx::crypto::merkle {

enum class KeyEncoding : int { kURL = 0, kHex = 1 };

struct Key {
  Bytes name;
  KeyEncoding enc = KeyEncoding::kURL;
};

class KeyPath {
 public:
  KeyPath AppendKey(ByteView key, KeyEncoding enc) const;
  // The text; a URL-encoded key whose text would begin with "x:" has its colon
  // written as %3A, so that it cannot read back as a hex key. An encoding
  // outside the two kinds is a fatal error.
  std::string String() const;

  const std::vector<Key>& keys() const { return keys_; }

 private:
  std::vector<Key> keys_;
};

// The keys of a path text, outermost first.
errors::Result<std::vector<Bytes>> KeyPathToKeys(std::string_view path);

// URL path-segment escaping (RFC 3986): letters, digits and - _ . ~ $ & + : =
// @ stay, every other byte becomes %XX.
std::string PathEscape(ByteView segment);
// The reverse: %XX (either case) gives the byte, anything else stands for
// itself. Fails on a '%' not followed by two hex digits.
errors::Result<Bytes> PathUnescape(std::string_view text);

}  // namespace zyx::crypto::merkle
