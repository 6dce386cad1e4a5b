/*
 * Makes and checks Ed25519 signatures and wraps the raw bytes in the key types. Signing and key
 * derivation go to libsodium, while verification looks the decoded key up in a cache, rebuilds R
 * from S and the message hash, and compares encodings. The key classes delegate to these functions
 * and use the package codec for their amino bytes. Functions that use libsodium's state call
 * InitSodium first, and one key cache serves all callers of Verify.
 */
#include "libs/crypto/ed25519/ed25519.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>

#include "libs/amino/json/register.h"
#include "libs/amino/once_codec.h"
#include "libs/crypto/address.h"
#include "libs/crypto/ed25519/edwards25519.h"
#include "libs/crypto/ed25519/edwards25519_table.h"
#include "libs/crypto/ed25519/key_cache.h"
#include "libs/format/format.h"
#include "libs/rand/random.h"

namespace zyx::crypto::ed25519 {
namespace {

// call_once lets any thread come here first. If the initialisation throws, the flag stays unset
// and the next call tries again.
void InitSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw errors::Panic("ed25519: libsodium failed to initialise");
  });
}

KeyCache& ProcessKeys() {
  static KeyCache keys{KeyCache::Limits{}};
  return keys;
}

// constinit rules out dynamic initialisation, so static initialisers in other source files can use
// the codec whatever order they run in.
constinit amino::OnceCodec g_cdc(
    [](amino::Codec& cdc) {
      cdc.RegisterInterface<crypto::PubKey>();
      cdc.RegisterConcrete<PubKeyEd25519>(PubKeyAminoName);
      cdc.RegisterInterface<crypto::PrivKey>();
      cdc.RegisterConcrete<PrivKeyEd25519>(PrivKeyAminoName);
    },
    amino::OnceCodec::kUnsealed);
}  // namespace

void RegisterCodec() { g_cdc.Get(); }

const amino::Codec& Codec() { return g_cdc.Get(); }

std::array<uint8_t, PrivKeyEd25519Size> NewKeyFromSeed(std::span<const uint8_t> seed) {
  if (seed.size() != SeedSize) throw errors::Panic(format::Sprintf("ed25519: bad seed length: %d", seed.size()));
  InitSodium();
  std::array<uint8_t, PrivKeyEd25519Size> priv{};
  uint8_t pub[32];
  crypto_sign_seed_keypair(pub, priv.data(), seed.data());
  sodium_memzero(pub, sizeof pub);
  return priv;
}

std::array<uint8_t, SignatureSize> Sign(std::span<const uint8_t> private_key, std::span<const uint8_t> msg) {
  if (private_key.size() != PrivKeyEd25519Size) {
    throw errors::Panic(format::Sprintf("ed25519: bad private key length: %d", private_key.size()));
  }
  InitSodium();
  std::array<uint8_t, SignatureSize> sig{};
  // libsodium hashes the stored public half (bytes 32..63) into k, as we need.
  crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), private_key.data());
  return sig;
}

// Computes [S]B - [k]A and compares its encoding with the first half of `sig`. A wrong key length
// panics before the signature is looked at; every later failure returns false.
bool VerifyWith(KeyCache& keys, std::span<const uint8_t> public_key, std::span<const uint8_t> msg,
                std::span<const uint8_t> sig) {
  if (public_key.size() != PubKeyEd25519Size) {
    throw errors::Panic(format::Sprintf("ed25519: bad public key length: %d", public_key.size()));
  }
  // S is little-endian in bytes 32..63 and must be below L, which is under 2^253, so its top three
  // bits have to be clear. Values from L up to 2^253 pass this test and are left to ScMinimal.
  if (sig.size() != SignatureSize || (sig[63] & 0xE0) != 0) return false;
  const auto known = keys.Find(public_key.first<32>());
  if (!known) return false;
  const auto s = sig.subspan<32, 32>();
  if (!edwards25519::ScMinimal(s)) return false;

  InitSodium();
  // k is SHA-512(R || key || msg) reduced mod L. The key goes in as the caller's bytes, not
  // re-encoded, so two encodings of one point give different k.
  uint8_t digest[64];
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, sig.data(), 32);
  crypto_hash_sha512_update(&st, public_key.data(), 32);
  crypto_hash_sha512_update(&st, msg.data(), msg.size());
  crypto_hash_sha512_final(&st, digest);
  uint8_t k[32];
  crypto_core_ed25519_scalar_reduce(k, digest);

  const std::span<const uint8_t, 32> ks(k);
  // Both overloads must give the same point; the table only makes it cheaper. R is never decoded,
  // so a non-canonical R cannot match the canonical bytes produced here.
  const auto r = edwards25519::ToBytes(known->table ? edwards25519::DoubleScalarMultVartime(ks, *known->table, s)
                                                    : edwards25519::DoubleScalarMultVartime(ks, known->negated, s));
  return sodium_memcmp(r.data(), sig.data(), 32) == 0;
}

bool Verify(std::span<const uint8_t> public_key, std::span<const uint8_t> msg, std::span<const uint8_t> sig) {
  return VerifyWith(ProcessKeys(), public_key, msg, sig);
}

PrivKeyEd25519 GenPrivKey() {
  std::array<uint8_t, SeedSize> seed{};
  if (auto err = rand::ReadSystemRandom(seed)) throw errors::Panic(err);
  PrivKeyEd25519 key(NewKeyFromSeed(seed));
  // The seed is wiped from this local array; the returned key still holds it in bytes 0..31.
  sodium_memzero(seed.data(), seed.size());
  return key;
}

bytes::HexBytes PubKeyEd25519::Address() const { return crypto::AddressHash(bytes); }

std::vector<uint8_t> PubKeyEd25519::Bytes() const { return Codec().MustMarshalBinaryBare(*this); }

bool PubKeyEd25519::Equals(const crypto::PubKey& other) const {
  // The cast gives null for another concrete key type, which makes the keys unequal even when
  // their bytes agree.
  const auto* o = dynamic_cast<const PubKeyEd25519*>(&other);
  return o != nullptr && o->bytes == bytes;
}

bool PubKeyEd25519::VerifyBytes(std::span<const uint8_t> msg, std::span<const uint8_t> sig) const {
  if (sig.size() != SignatureSize) return false;
  return Verify(bytes, msg, sig);
}

std::string PubKeyEd25519::String() const {
  return format::Sprintf("PubKeyEd25519{%X}", std::span<const uint8_t>(bytes));
}

std::vector<uint8_t> PrivKeyEd25519::Bytes() const { return Codec().MustMarshalBinaryBare(*this); }

bool PrivKeyEd25519::Equals(const crypto::PrivKey& other) const {
  const auto* o = dynamic_cast<const PrivKeyEd25519*>(&other);
  if (o == nullptr) return false;
  InitSodium();
  // The time taken does not show where the keys first differ; only the type test above returns
  // early.
  return sodium_memcmp(o->bytes.data(), bytes.data(), bytes.size()) == 0;
}

crypto::PubKeyPtr PrivKeyEd25519::PubKey() const {
  PubKeyEd25519 pub;
  std::copy(bytes.begin() + 32, bytes.end(), pub.bytes.begin());
  // The OR of all 32 bytes is zero only if each of them is zero. The stored half is not checked
  // against the seed.
  uint8_t acc = 0;
  for (uint8_t b : pub.bytes) acc |= b;
  if (acc == 0) throw errors::Panic("Expected PrivKeyEd25519 to include concatenated pubkey bytes");
  return std::make_shared<const PubKeyEd25519>(pub);
}

errors::Result<std::vector<uint8_t>> PrivKeyEd25519::Sign(std::span<const uint8_t> msg) const {
  const auto sig = ed25519::Sign(bytes, msg);
  return std::vector<uint8_t>(sig.begin(), sig.end());
}

}  // namespace zyx::crypto::ed25519

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::crypto::ed25519::PubKeyEd25519)
ZYX_RECORD_DEFINE(zyx::crypto::ed25519::PrivKeyEd25519)
