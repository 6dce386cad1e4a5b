// An independent JWE (PBES2-HS256+A128KW, A256GCM) encoder and decoder for
// tests, written directly on OpenSSL from RFC 7516/7518. A test program gets
// it with `TEST_LIBS libs_keyring_joseoracle`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/testsupport/json/json.h"

namespace zyx::keyring::testing {

std::string B64UrlEncode(const std::vector<uint8_t>& in);
std::optional<std::vector<uint8_t>> B64UrlDecode(const std::string& in);

struct Decoded {
  testsupport::Json header;
  std::string plaintext;
};

// Decrypts a compact token; nullopt when anything fails.
std::optional<Decoded> OracleDecrypt(const std::string& token, const std::string& pass);

// A token made independently, with fixed salt, key and IV.
std::string OracleEncrypt(const std::string& header_json, const std::string& plaintext, const std::string& pass);

}  // namespace zyx::keyring::testing
