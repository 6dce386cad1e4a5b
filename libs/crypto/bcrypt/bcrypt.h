// bcrypt passphrase hashing, version "2a", with a caller-supplied 16-byte
// salt: the same salt, password and cost always give the same 60-character
// hash text. Stored hash texts are compared with CompareHashAndPassword.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::crypto::bcrypt {

inline constexpr int kMinCost = 4;
inline constexpr int kMaxCost = 31;
inline constexpr int kDefaultCost = 10;
inline constexpr size_t kSaltSize = 16;

ZYX_SENTINEL(ErrMismatchedHashAndPassword, "crypto/bcrypt: hashedPassword is not the hash of the given password")
ZYX_SENTINEL(ErrHashTooShort, "crypto/bcrypt: hashedSecret too short to be a bcrypted password")

// Kinds of the errors that carry a value; each returned error wraps its kind
// (test with err.Is(ErrInvalidCost()) and so on) and has the full text.
ZYX_SENTINEL(ErrHashVersionTooNew, "crypto/bcrypt: bcrypt algorithm version requested is newer than current version")
ZYX_SENTINEL(ErrInvalidHashPrefix, "crypto/bcrypt: bcrypt hashes must start with '$'")
ZYX_SENTINEL(ErrInvalidCost, "crypto/bcrypt: cost is outside allowed range")

// "crypto/bcrypt: bcrypt algorithm version 'V' requested is newer than current version '2'"
errors::Error HashVersionTooNewError(uint8_t version);
// "crypto/bcrypt: bcrypt hashes must start with '$', but hashedSecret started with 'C'"
errors::Error InvalidHashPrefixError(uint8_t first);
// "crypto/bcrypt: cost N is outside allowed range (4,31)"
errors::Error InvalidCostError(int cost);

// The cost a hash is made with: below kMinCost becomes kDefaultCost; above
// kMaxCost is InvalidCostError.
errors::Result<int> ResolveCost(int requested);

// The hash text "$2a$CC$<22 salt chars><31 hash chars>" of `password` under
// `salt` (exactly 16 bytes, else "salt len must be 16") at the resolved cost.
errors::Result<std::vector<uint8_t>> GenerateFromPassword(std::span<const uint8_t> salt,
                                                          std::span<const uint8_t> password, int cost);

// No error when `password` hashes to the stored text; ErrMismatchedHashAndPassword
// when it does not; else the error of parsing the stored text. The final
// comparison takes constant time.
errors::Error CompareHashAndPassword(std::span<const uint8_t> hashed, std::span<const uint8_t> password);

// Conveniences over text.
inline std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace zyx::crypto::bcrypt
