/*
 * Implements Schnorr signatures over ristretto255, with libsodium doing the group arithmetic and a
 * transcript supplying the challenge. A mini secret expands to a scalar x and a nonce seed, and x
 * gives the public key A = x B. Signing returns R = r B and s = k x + r; verifying accepts when s
 * B - k A gives R back. Both sides draw k from the transcript, so they must append the same labels
 * and values in the same order.
 */
#include "libs/crypto/sr25519/sr25519.h"

#include <sodium.h>

#include <cstring>
#include <mutex>

#include "libs/crypto/libcrypto/libcrypto.h"
#include "libs/crypto/ed25519/edwards25519.h"
#include "libs/rand/random.h"

namespace zyx::crypto::sr25519 {

using ::zyx::crypto::libcrypto::LibCrypto;
namespace {

void EnsureSodium() {
  // If the lambda throws, the flag stays unset and the next caller tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw errors::Panic("libsodium failed to initialise");
  });
}

// n x base point; the identity (all zero bytes) where libsodium reports it.
void BaseMul(uint8_t out[32], const uint8_t n[32]) {
  if (crypto_scalarmult_ristretto255_base(out, n) != 0) std::memset(out, 0, 32);
}

// A 64-byte challenge or witness reduced modulo L.
void ReduceWide(uint8_t out[32], const uint8_t wide[64]) { crypto_core_ristretto255_scalar_reduce(out, wide); }

}  // namespace

// Ristretto255's group is edwards25519's prime-order subgroup: one order L.
bool IsCanonicalScalar(std::span<const uint8_t, 32> s) { return ed25519::edwards25519::ScMinimal(s); }

SecretKey ExpandEd25519(std::span<const uint8_t, kMiniSecretSize> mini) {
  uint8_t h[64];
  LibCrypto().SHA512(mini.data(), mini.size(), h);
  // Clearing the low three bits makes the division by 8 exact. Clearing bits 254 and 255 and then
  // setting 254 puts the quotient between 2^251 and 2^252, so it is non-zero and below L.
  h[0] &= 248;
  h[31] &= 63;
  h[31] |= 64;
  SecretKey sk;
  // Divide the clamped 256-bit little-endian value by the cofactor 8.
  for (size_t i = 0; i < 32; ++i) {
    // The low three bits of the next byte become the top three of this one: 0x48 followed by 0x05
    // gives 0x09 | 0xa0 = 0xa9, which is 0x0548 / 8.
    const uint8_t next = i + 1 < 32 ? h[i + 1] : 0;
    sk.scalar[i] = static_cast<uint8_t>((h[i] >> 3) | (next << 5));
  }
  std::memcpy(sk.nonce.data(), h + 32, 32);
  sodium_memzero(h, sizeof(h));
  return sk;
}

errors::Result<PublicKey> DerivePublicKey(const SecretKey& secret) {
  EnsureSodium();
  if (!IsCanonicalScalar(secret.scalar)) return errors::Error::New("secret scalar is not below the group order");
  PublicKey pub{};
  if (crypto_scalarmult_ristretto255_base(pub.data(), secret.scalar.data()) != 0) {
    return errors::Error::New("secret scalar gives the identity point");
  }
  return pub;
}

Transcript SigningTranscript(std::span<const uint8_t> context, std::span<const uint8_t> message) {
  Transcript t("SigningContext");
  t.AppendMessage("", context);
  t.AppendMessage("sign-bytes", message);
  return t;
}

errors::Result<Signature> Sign(const SecretKey& secret, const PublicKey& pub, Transcript t) {
  EnsureSodium();
  t.AppendMessage("proto-name", "Schnorr-sig");
  t.AppendMessage("sign:pk", pub);

  std::array<uint8_t, 32> fresh{};
  if (auto err = rand::ReadSystemRandom(fresh)) return err;
  // The builder works on a copy of the state, so the nonce and the fresh bytes never enter the
  // transcript that the verifier has to reproduce.
  auto builder = t.BuildRng();
  builder.RekeyWithWitnessBytes("signing", secret.nonce);
  TranscriptRng rng = builder.Finalize(fresh);
  // 64 bytes are far wider than L, which keeps the bias of r after reduction negligible.
  uint8_t wide[64];
  rng.FillBytes(wide);
  uint8_t r[32];
  ReduceWide(r, wide);

  Signature sig{};
  BaseMul(sig.data(), r);  // R = r B
  // R goes in before the challenge is drawn, so k depends on it.
  t.AppendMessage("sign:R", std::span<const uint8_t>(sig.data(), 32));

  uint8_t challenge[64];
  t.ChallengeBytes("sign:c", challenge);
  uint8_t k[32];
  ReduceWide(k, challenge);

  uint8_t kx[32];
  crypto_core_ristretto255_scalar_mul(kx, k, secret.scalar.data());
  crypto_core_ristretto255_scalar_add(sig.data() + 32, kx, r);  // s = k x + r
  sig[63] |= 0x80;

  // Anyone who learns r can solve s = k x + r for the secret x, so r and the values it came from
  // are wiped.
  sodium_memzero(r, sizeof(r));
  sodium_memzero(wide, sizeof(wide));
  sodium_memzero(kx, sizeof(kx));
  sodium_memzero(fresh.data(), fresh.size());
  return sig;
}

bool Verify(std::span<const uint8_t> pub, std::span<const uint8_t> sig, Transcript t) {
  // The copies and libsodium calls below read fixed sizes from bare pointers, so the lengths are
  // checked first.
  if (sig.size() != kSignatureSize || pub.size() != kPublicKeySize) return false;
  EnsureSodium();
  if (crypto_core_ristretto255_is_valid_point(pub.data()) != 1) return false;

  uint8_t big_r[32];
  uint8_t s[32];
  std::memcpy(big_r, sig.data(), 32);
  std::memcpy(s, sig.data() + 32, 32);
  s[31] &= 0x7f;
  if (crypto_core_ristretto255_is_valid_point(big_r) != 1) return false;
  // s + L would give the same s B, and with it a second signature for the same message.
  if (!IsCanonicalScalar(std::span<const uint8_t, 32>(s, 32))) return false;

  t.AppendMessage("proto-name", "Schnorr-sig");
  t.AppendMessage("sign:pk", pub);
  t.AppendMessage("sign:R", std::span<const uint8_t>(big_r, 32));
  uint8_t challenge[64];
  t.ChallengeBytes("sign:c", challenge);
  uint8_t k[32];
  ReduceWide(k, challenge);

  // R' = s B - k A
  uint8_t sb[32];
  uint8_t ka[32];
  BaseMul(sb, s);
  // libsodium reports an identity product as a failure; zero bytes encode the identity, so the
  // equation can still be evaluated.
  if (crypto_scalarmult_ristretto255(ka, k, pub.data()) != 0) std::memset(ka, 0, 32);
  uint8_t expect[32];
  if (crypto_core_ristretto255_sub(expect, sb, ka) != 0) return false;
  return sodium_memcmp(expect, big_r, 32) == 0;
}

}  // namespace zyx::crypto::sr25519
