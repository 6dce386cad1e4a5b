// Password-based JWE compact tokens: PBES2-HS256+A128KW key management with
// A256GCM content encryption, the form of the file store's items.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::keyring::jwe {

inline constexpr std::string_view kAlg = "PBES2-HS256+A128KW";
inline constexpr std::string_view kEnc = "A256GCM";
// PBKDF2 iterations of a new token.
inline constexpr int kDefaultIterations = 8192;
// Tokens asking for more are refused rather than run for hours.
inline constexpr int64_t kMaxIterations = 10'000'000;

ZYX_SENTINEL(ErrDecrypt, "jwe: decryption failed: wrong passphrase or damaged data")

// The compact token of `plaintext` under `passphrase`. `extra_headers` are
// further text members of the protected header (such as "created").
errors::Result<std::string> Encrypt(std::span<const uint8_t> plaintext, std::string_view passphrase,
                                    const std::vector<std::pair<std::string, std::string>>& extra_headers,
                                    int iterations = kDefaultIterations);

// The plaintext of a token; malformed tokens and other algorithms are refused
// with an error, a wrong passphrase gives ErrDecrypt().
errors::Result<std::vector<uint8_t>> Decrypt(std::string_view token, std::string_view passphrase);

}  // namespace zyx::keyring::jwe
