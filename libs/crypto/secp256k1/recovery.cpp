/*
 * Signs 32-byte hashes so that the signer's public key can be recovered from the signature, and
 * verifies plain signatures over such hashes. The 65 bytes from SignRecoverable go straight into
 * RecoverPubkey, which gives the key that UncompressedPublicKey derives from the same secret. The
 * functions share the package context and report bad input as an error value or false.
 */
#include "libs/crypto/secp256k1/recovery.h"

#include "libs/crypto/libsecp256k1/libsecp256k1.h"
#include "libs/crypto/secp256k1/context.h"

namespace zyx::crypto::secp256k1 {

// libsecp256k1, opened by the first call.
using ::zyx::crypto::libsecp256k1::LibSecp256k1;
namespace {

ZYX_SENTINEL(ErrInvalidSecretKey, "invalid private key")
ZYX_SENTINEL(ErrInvalidSignatureLen, "invalid signature length")
ZYX_SENTINEL(ErrInvalidRecoveryID, "invalid signature recovery id")
ZYX_SENTINEL(ErrRecoverFailed, "recovery failed")

}  // namespace

errors::Result<RecoverableSignature> SignRecoverable(std::span<const uint8_t, 32> hash,
                                                     std::span<const uint8_t, 32> seckey) {
  const secp256k1_context* ctx = LibraryContext();
  // Refuses 0 and values at or above the group order before anything is signed.
  if (LibSecp256k1().secp256k1_ec_seckey_verify(ctx, seckey.data()) != 1) return ErrInvalidSecretKey();
  secp256k1_ecdsa_recoverable_signature sig;
  // The library's default nonce is RFC 6979 and its S is always low.
  if (LibSecp256k1().secp256k1_ecdsa_sign_recoverable(ctx, &sig, hash.data(), seckey.data(), nullptr, nullptr) != 1) {
    return ErrInvalidSecretKey();
  }
  RecoverableSignature out{};
  int recid = 0;
  LibSecp256k1().secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data(), &recid, &sig);
  // The id is stored as the plain value 0 to 3, the range RecoverPubkey accepts, with no offset
  // added.
  out[64] = static_cast<uint8_t>(recid);
  return out;
}

errors::Result<UncompressedPubKey> RecoverPubkey(std::span<const uint8_t, 32> hash, std::span<const uint8_t> sig) {
  if (sig.size() != RecoverableSignatureSize) return ErrInvalidSignatureLen();
  // Has to come before parsing: the library treats an id outside 0 to 3 as a caller's mistake, and
  // its default handler for that aborts the process.
  if (sig[64] > 3) return ErrInvalidRecoveryID();
  const secp256k1_context* ctx = LibraryContext();
  secp256k1_ecdsa_recoverable_signature rsig;
  // Parsing refuses R or S at or above the order; recovery refuses zeros.
  if (LibSecp256k1().secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &rsig, sig.data(), sig[64]) != 1) {
    return ErrRecoverFailed();
  }
  secp256k1_pubkey pk;
  if (LibSecp256k1().secp256k1_ecdsa_recover(ctx, &pk, &rsig, hash.data()) != 1) return ErrRecoverFailed();
  UncompressedPubKey out{};
  // Holds the buffer's capacity going in and the written length coming out. The uncompressed form
  // needs all 65 bytes.
  size_t len = out.size();
  LibSecp256k1().secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pk, SECP256K1_EC_UNCOMPRESSED);
  return out;
}

errors::Result<UncompressedPubKey> UncompressedPublicKey(std::span<const uint8_t, 32> seckey) {
  const secp256k1_context* ctx = LibraryContext();
  secp256k1_pubkey pk;
  if (LibSecp256k1().secp256k1_ec_seckey_verify(ctx, seckey.data()) != 1 ||
      LibSecp256k1().secp256k1_ec_pubkey_create(ctx, &pk, seckey.data()) != 1) {
    return ErrInvalidSecretKey();
  }
  UncompressedPubKey out{};
  size_t len = out.size();
  LibSecp256k1().secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pk, SECP256K1_EC_UNCOMPRESSED);
  return out;
}

bool VerifyHash(std::span<const uint8_t, 32> hash, std::span<const uint8_t> sig, std::span<const uint8_t> pubkey) {
  // The compact parser takes a bare pointer and reads 64 bytes, so the length must be checked
  // first. A 65-byte recoverable signature is refused here; pass its first 64 bytes.
  if (sig.size() != 64 || pubkey.empty()) return false;
  const secp256k1_context* ctx = LibraryContext();
  secp256k1_pubkey pk;
  if (LibSecp256k1().secp256k1_ec_pubkey_parse(ctx, &pk, pubkey.data(), pubkey.size()) != 1) return false;
  secp256k1_ecdsa_signature s;
  if (LibSecp256k1().secp256k1_ecdsa_signature_parse_compact(ctx, &s, sig.data()) != 1) return false;
  // The library refuses a signature whose S is in the upper half.
  return LibSecp256k1().secp256k1_ecdsa_verify(ctx, &s, hash.data(), &pk) == 1;
}

}  // namespace zyx::crypto::secp256k1
