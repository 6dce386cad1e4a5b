// The armored texts in which key material leaves and enters a keybase: a
// private key encrypted under a passphrase, a whole key entry, and a public
// key. The block types and header values are part of the stored and
// exported format: existing exports must keep importing.
//
//   std::string armor = mintkey::EncryptArmorPrivKey(*priv, passphrase, "secp256k1");
//   auto [key, algo, err] = mintkey::UnarmorDecryptPrivKey(armor, passphrase);
//   if (keyerror::IsErrWrongPassword(err)) ...
//
// The box secret is SHA-256 of the whole bcrypt text (version, cost, salt and
// hash) of the passphrase under a fresh 16-byte salt, at the process-wide
// cost BcryptSecurityParameter(). The cost is not stored in the armor: a key
// only decrypts under the cost it was encrypted with. All functions are
// stateless and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::crypto::keys::mintkey {

inline constexpr std::string_view kBlockTypePrivKey = "CORVANE PRIVATE KEY";
inline constexpr std::string_view kBlockTypeKeyInfo = "CORVANE KEY INFO";
inline constexpr std::string_view kBlockTypePubKey = "CORVANE PUBLIC KEY";

inline constexpr int kDefaultBcryptSecurityParameter = 12;

// The bcrypt cost used to encrypt and decrypt (default 12).
int BcryptSecurityParameter();
// Sets the cost. Costs above bcrypt's maximum (31) are refused with bcrypt's
// error and leave the setting unchanged; costs below 4 are kept and mean 10.
errors::Error SetBcryptSecurityParameter(int cost);

// The armored encrypted form of `key` ("type" header = `algo` unless empty).
// Fresh salt and nonce each call.
std::string EncryptArmorPrivKey(const ::zyx::crypto::PrivKey& key, std::string_view passphrase, std::string_view algo);

struct DecryptedPrivKey {
  ::zyx::crypto::PrivKeyPtr key;
  std::string algo;
  errors::Error err;
};
// The key of an armored encrypted private key. A wrong passphrase is
// keyerror::NewErrWrongPassword (code 2). `algo` is the "type" header or
// "secp256k1"; it is empty when the armor fails its checks before the box
// is opened.
DecryptedPrivKey UnarmorDecryptPrivKey(std::string_view armor, std::string_view passphrase);

// The key-entry armor of stored entry bytes, and its reverse.
std::string ArmorInfoBytes(std::span<const uint8_t> info);
errors::Result<std::vector<uint8_t>> UnarmorInfoBytes(std::string_view armor);

// The public-key armor of a key's byte form, and its reverse.
std::string ArmorPubKeyBytes(std::span<const uint8_t> pubkey, std::string_view algo);
struct UnarmoredPubKey {
  std::vector<uint8_t> bytes;
  std::string algo;
  errors::Error err;
};
UnarmoredPubKey UnarmorPubKeyBytes(std::string_view armor);

}  // namespace zyx::sdk::crypto::keys::mintkey
