// K-of-N threshold public keys and the multisignatures they verify.
//
//   auto key = multisig::NewPubKeyMultisigThreshold(2, {a, b, c});
//   auto ms = multisig::NewMultisig(3);
//   ms.AddSignatureFromPubKey(sig_a, *a, keys);        // one per signer
//   ms.AddSignatureFromPubKey(sig_c, *c, keys);
//   bool ok = key->VerifyBytes(msg, ms.Marshal());
//
// Member i owns bit i of the multisignature's bit array; the signatures are
// kept in the order of their bits. Members may be Ed25519, sr25519,
// secp256k1 or threshold keys themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "libs/amino/codec.h"
#include "libs/crypto/crypto.h"
#include "libs/crypto/multisig/bitarray/bitarray.h"

namespace zyx::crypto::multisig {

inline constexpr const char* PubKeyAminoName = "zyx/PubKeyMultisigThreshold";

struct PubKeyMultisigThreshold final : crypto::PubKey {
  uint64_t K = 0;
  std::vector<crypto::PubKeyPtr> PubKeys;

  // AddressHash of Bytes.
  bytes::HexBytes Address() const override;
  // The bare form through the package codec. A member of a key type the
  // codec does not know (one never given to RegisterMemberKeyType) cannot
  // be encoded: a Panic naming the reason.
  std::vector<uint8_t> Bytes() const override;
  bool Equals(const crypto::PubKey& other) const override;
  // `sig` is an encoded Multisignature. False for every defect, for a bit
  // array claiming more bits than its bytes hold, and past the nesting
  // limit of threshold keys inside threshold keys.
  bool VerifyBytes(std::span<const uint8_t> msg, std::span<const uint8_t> sig) const override;

  ZYX_RECORD(PubKeyMultisigThreshold, "multisig.PubKeyMultisigThreshold", ZYX_F(K, "threshold"),
             ZYX_F(PubKeys, "pubkeys"));
};

// Panics "threshold k of n multisignature: k <= 0",
// "threshold k of n multisignature: len(pubkeys) < k" and "nil pubkey", in
// this order of checks.
crypto::PubKeyPtr NewPubKeyMultisigThreshold(int64_t k, std::vector<crypto::PubKeyPtr> pubkeys);

struct Multisignature {
  std::shared_ptr<bitarray::CompactBitArray> BitArray;
  std::vector<std::vector<uint8_t>> Sigs;

  // Inserts the signature at its place in bit order, or replaces the one
  // member `index` already gave. `index` must be below the array's size.
  void AddSignature(std::vector<uint8_t> sig, int64_t index);
  // The error "provided key %X doesn't exist in pubkeys: \n%s" for a signer
  // that is not a member (nothing changes).
  errors::Error AddSignatureFromPubKey(std::vector<uint8_t> sig, const crypto::PubKey& pubkey,
                                       const std::vector<crypto::PubKeyPtr>& keys);
  // The amino bare form (no prefix).
  std::vector<uint8_t> Marshal() const;

  ZYX_RECORD(Multisignature, "multisig.Multisignature", ZYX_F(BitArray), ZYX_F(Sigs));
};

Multisignature NewMultisig(int64_t n);

// The position of the first member equal to `pk`, or -1.
int64_t getIndex(const crypto::PubKey& pk, const std::vector<crypto::PubKeyPtr>& keys);

// Builds the package codec (PubKey, "zyx/PubKeyMultisigThreshold",
// "zyx/PubKeyEd25519", "zyx/PubKeySr25519", "zyx/PubKeySecp256k1").
// Idempotent; a start-up step (after the member key packages').
void RegisterCodec();
const amino::Codec& Codec();

namespace detail {
amino::Codec& MutableCodec();
}

// Lets threshold keys hold members of key type T (registered under `name`
// on the package codec, no options), so their Bytes and Address exist.
// Once per type, at start-up, before such keys are encoded. The caller's
// unit includes libs/amino/json/register.h (RegisterConcrete's body).
template <class T>
void RegisterMemberKeyType(std::string name) {
  RegisterCodec();
  detail::MutableCodec().template RegisterConcrete<T>(std::move(name));
}

}  // namespace zyx::crypto::multisig
