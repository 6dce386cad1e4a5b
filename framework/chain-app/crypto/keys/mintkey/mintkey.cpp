/*
 * Converts private keys, key entries and public keys to armored text and back. Encrypting derives
 * a box secret from the passphrase and a random salt, seals the key bytes and writes the salt into
 * the headers; decrypting checks the headers, derives the same secret from that salt and opens the
 * box. Entries and public keys are armored without encryption and are checked by block type and
 * version. The only shared state is the bcrypt cost, which both directions read when they derive
 * the secret, so it must be the same at both times.
 */
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"

#include <array>
#include <atomic>

#include "framework/chain-app/crypto/keys/keyerror/keyerror.h"
#include "libs/crypto/armor/armor.h"
#include "libs/crypto/bcrypt/bcrypt.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/random.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/crypto/xsalsa20symmetric/symmetric.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::sdk::crypto::keys::mintkey {
namespace {

namespace armor = ::zyx::crypto::armor;
namespace bcrypt = ::zyx::crypto::bcrypt;
namespace symmetric = ::zyx::crypto::xsalsa20symmetric;

constexpr std::string_view kDefaultAlgo = "secp256k1";

// A function-local static is initialised on first use, and that is thread-safe in C++. Relaxed
// ordering is enough for its loads and stores because the number guards no other data.
std::atomic<int>& CostSetting() {
  static std::atomic<int> cost{kDefaultBcryptSecurityParameter};
  return cost;
}

// A missing header and an empty one look the same to callers; both come back as the empty string.
std::string HeaderOf(const armor::Headers& headers, const std::string& key) {
  auto it = headers.find(key);
  return it == headers.end() ? std::string() : it->second;
}

// SHA-256 of the whole bcrypt text of the passphrase under `salt`.
errors::Result<std::array<uint8_t, 32>> BoxSecret(std::span<const uint8_t> salt, std::string_view passphrase) {
  // The cost is read at this moment. A change between encrypting and decrypting yields a different
  // bcrypt text, hence a different secret.
  auto hashed = bcrypt::GenerateFromPassword(salt, bcrypt::Bytes(passphrase), BcryptSecurityParameter());
  if (hashed.err) return hashed.err;
  return zyx::crypto::sha256::Sum(hashed.value);
}

struct Unarmored {
  armor::Headers headers;
  std::vector<uint8_t> body;
};

// Shared by the two unencrypted forms. The block type is compared before any header is read, so
// text of the wrong kind is reported as such and not as a bad version.
errors::Result<Unarmored> UnarmorBytes(std::string_view text, std::string_view block_type) {
  auto decoded = armor::DecodeArmor(text);
  if (decoded.err) return decoded.err;
  if (decoded.value.block_type != block_type) {
    return format::Errorf("unrecognized armor type %q, expected: %q", decoded.value.block_type, block_type);
  }
  return Unarmored{std::move(decoded.value.headers), std::move(decoded.value.data)};
}

}  // namespace

int BcryptSecurityParameter() { return CostSetting().load(std::memory_order_relaxed); }

errors::Error SetBcryptSecurityParameter(int cost) {
  // ResolveCost serves only as the range check; the number stored is the one passed in. After
  // setting 1, BcryptSecurityParameter() returns 1, and bcrypt maps it to its default when
  // hashing.
  if (auto resolved = bcrypt::ResolveCost(cost); resolved.err) return resolved.err;
  CostSetting().store(cost, std::memory_order_relaxed);
  return {};
}

std::string EncryptArmorPrivKey(const ::zyx::crypto::PrivKey& key, std::string_view passphrase, std::string_view algo) {
  std::vector<uint8_t> salt = ::zyx::crypto::CRandBytes(bcrypt::kSaltSize);
  // The salt is ours and the cost was checked when it was set, so this
  // cannot fail.
  auto secret = BoxSecret(salt, passphrase);
  if (secret.err) throw errors::Panic("Error generating bcrypt key from passphrase: " + secret.err.Text());
  std::vector<uint8_t> plain = key.Bytes();
  std::vector<uint8_t> sealed = symmetric::EncryptSymmetric(plain, secret.value);
  // Both buffers are overwritten only now because EncryptSymmetric has to read them first.
  std::fill(plain.begin(), plain.end(), 0);
  std::fill(secret.value.begin(), secret.value.end(), 0);

  // The 16 salt bytes become 32 upper-case hex digits. The salt must travel with the text, since
  // the secret cannot be derived again without it.
  armor::Headers headers{{"kdf", "bcrypt"}, {"salt", encoding::HexEncodeUpper(salt)}};
  if (!algo.empty()) headers.emplace("type", std::string(algo));
  return armor::EncodeArmor(kBlockTypePrivKey, headers, sealed);
}

DecryptedPrivKey UnarmorDecryptPrivKey(std::string_view text, std::string_view passphrase) {
  DecryptedPrivKey out;
  auto decoded = armor::DecodeArmor(text);
  if (decoded.err) {
    out.err = decoded.err;
    return out;
  }
  const armor::Armored& block = decoded.value;
  if (block.block_type != kBlockTypePrivKey) {
    out.err = format::Errorf("unrecognized armor type: %v", block.block_type);
    return out;
  }
  // Compared exactly, case included. A missing header also fails here, with nothing after the
  // colon in the message.
  if (std::string kdf = HeaderOf(block.headers, "kdf"); kdf != "bcrypt") {
    out.err = format::Errorf("unrecognized KDF type: %v", kdf);
    return out;
  }
  std::string salt_hex = HeaderOf(block.headers, "salt");
  if (salt_hex.empty()) {
    out.err = errors::Error::New("missing salt bytes");
    return out;
  }
  auto salt = encoding::HexDecode(salt_hex);
  if (salt.err) {
    out.err = format::Errorf("error decoding salt: %v", salt.err.Text());
    return out;
  }
  // A salt of the wrong length comes from edited or foreign text: an error
  // for the caller, never the end of the process.
  auto secret = BoxSecret(salt.value, passphrase);
  if (secret.err) {
    out.err = errors::Error::New("error generating bcrypt key from passphrase: " + secret.err.Text());
    return out;
  }

  // Filled in before the box is opened, so a caller with a wrong passphrase still learns the
  // algorithm.
  std::string algo = HeaderOf(block.headers, "type");
  out.algo = algo.empty() ? std::string(kDefaultAlgo) : algo;
  auto plain = symmetric::DecryptSymmetric(block.data, secret.value);
  // Done before the error check so that the failing path overwrites the secret as well.
  std::fill(secret.value.begin(), secret.value.end(), 0);
  if (plain.err) {
    // A box that does not authenticate is reported as a wrong password, though a damaged body or a
    // changed cost looks the same. Other errors, such as a body that is too short, pass through
    // unchanged.
    out.err = plain.err.Is(symmetric::ErrCiphertextDecryption()) ? keyerror::NewErrWrongPassword() : plain.err;
    return out;
  }
  auto key = ::zyx::crypto::encoding::amino::PrivKeyFromBytes(plain.value);
  std::fill(plain.value.begin(), plain.value.end(), 0);
  if (key.err) {
    out.err = key.err;
    return out;
  }
  out.key = std::move(key.value);
  return out;
}

std::string ArmorInfoBytes(std::span<const uint8_t> info) {
  return armor::EncodeArmor(kBlockTypeKeyInfo, {{"type", "Info"}, {"version", "0.0.0"}}, info);
}

errors::Result<std::vector<uint8_t>> UnarmorInfoBytes(std::string_view text) {
  auto unarmored = UnarmorBytes(text, kBlockTypeKeyInfo);
  if (unarmored.err) return unarmored.err;
  if (std::string version = HeaderOf(unarmored.value.headers, "version"); version != "0.0.0") {
    return format::Errorf("unrecognized version: %v", version);
  }
  // `body` is a member and not a local variable, so without std::move the return would copy it.
  return std::move(unarmored.value.body);
}

std::string ArmorPubKeyBytes(std::span<const uint8_t> pubkey, std::string_view algo) {
  armor::Headers headers{{"version", "0.0.1"}};
  if (!algo.empty()) headers.emplace("type", std::string(algo));
  return armor::EncodeArmor(kBlockTypePubKey, headers, pubkey);
}

UnarmoredPubKey UnarmorPubKeyBytes(std::string_view text) {
  UnarmoredPubKey out;
  auto unarmored = UnarmorBytes(text, kBlockTypePubKey);
  if (unarmored.err) {
    out.err = unarmored.err;
    return out;
  }
  const armor::Headers& headers = unarmored.value.headers;
  std::string version = HeaderOf(headers, "version");
  // Version 0.0.0 ignores any "type" header and means secp256k1; 0.0.1 reads the header and falls
  // back to secp256k1 when it is absent or empty.
  if (version == "0.0.0") {
    out.algo = kDefaultAlgo;
  } else if (version == "0.0.1") {
    std::string algo = HeaderOf(headers, "type");
    out.algo = algo.empty() ? std::string(kDefaultAlgo) : algo;
  } else {
    out.err = format::Errorf("unrecognized version: %v", version);
    return out;
  }
  out.bytes = std::move(unarmored.value.body);
  return out;
}

}  // namespace zyx::sdk::crypto::keys::mintkey
