/*
 * Builds K-of-N threshold public keys, and collects and checks the signatures made for them.
 * Signatures gather in a Multisignature, where bit i stands for member i and the list follows the
 * order of the set bits; its encoded form is what VerifyBytes decodes and walks in that same
 * order. Encoding, decoding and the key's own bytes and address share one process-wide codec,
 * which is filled on first use.
 */
#include "libs/crypto/multisig/multisig.h"

#include <mutex>

#include "libs/amino/json/register.h"
#include "libs/crypto/address.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"
#include "libs/errors/depth.h"
#include "libs/format/format.h"

namespace zyx::crypto::multisig {
namespace detail {
// Allocated once and never deleted, so code that runs during static destruction can still use it.
// It registers nothing itself, which is why Codec and RegisterMemberKeyType call RegisterCodec
// first.
amino::Codec& MutableCodec() {
  static amino::Codec* cdc = new amino::Codec();
  return *cdc;
}
}  // namespace detail

namespace {

// How many threshold keys the current thread is verifying inside each other.
thread_local int g_verify_depth = 0;

// Ties the count to a scope, so each way out of VerifyBytes, an exception included, takes its
// level off again.
struct DepthGuard {
  DepthGuard() { ++g_verify_depth; }
  ~DepthGuard() { --g_verify_depth; }
};

}  // namespace

void RegisterCodec() {
  static std::once_flag once;
  // Threads that arrive during the first call wait for it to finish, so none of them sees a
  // half-filled codec.
  std::call_once(once, [] {
    amino::Codec& cdc = detail::MutableCodec();
    cdc.RegisterInterface<crypto::PubKey>();
    cdc.RegisterConcrete<PubKeyMultisigThreshold>(PubKeyAminoName);
    cdc.RegisterConcrete<ed25519::PubKeyEd25519>(ed25519::PubKeyAminoName);
    cdc.RegisterConcrete<sr25519::PubKeySr25519>(sr25519::PubKeyAminoName);
    cdc.RegisterConcrete<secp256k1::PubKeySecp256k1>(secp256k1::PubKeyAminoName);
  });
}

const amino::Codec& Codec() {
  RegisterCodec();
  return detail::MutableCodec();
}

crypto::PubKeyPtr NewPubKeyMultisigThreshold(int64_t k, std::vector<crypto::PubKeyPtr> pubkeys) {
  if (k <= 0) throw errors::Panic("threshold k of n multisignature: k <= 0");
  if (static_cast<int64_t>(pubkeys.size()) < k) {
    throw errors::Panic("threshold k of n multisignature: len(pubkeys) < k");
  }
  // Null entries count towards the length above: {a, nullptr} with k = 1 gets this far and is
  // stopped here.
  for (const auto& pk : pubkeys) {
    if (!pk) throw errors::Panic("nil pubkey");
  }
  auto key = std::make_shared<PubKeyMultisigThreshold>();
  key->K = static_cast<uint64_t>(k);
  key->PubKeys = std::move(pubkeys);
  return key;
}

bytes::HexBytes PubKeyMultisigThreshold::Address() const { return crypto::AddressHash(Bytes()); }

std::vector<uint8_t> PubKeyMultisigThreshold::Bytes() const {
  auto r = Codec().MarshalBinaryBare(*this);
  if (r.err) {
    throw errors::Panic(errors::WrapPrefix(
        "threshold key has no bare form (a member's key type is not known to the "
        "multisig codec)",
        r.err));
  }
  return std::move(r.value);
}

bool PubKeyMultisigThreshold::Equals(const crypto::PubKey& other) const {
  const auto* o = dynamic_cast<const PubKeyMultisigThreshold*>(&other);
  if (o == nullptr || o->K != K || o->PubKeys.size() != PubKeys.size()) return false;
  for (size_t i = 0; i < PubKeys.size(); ++i) {
    // At least one side is null here, so the pointers match only when both are. The dereference
    // below needs two real members.
    if (!PubKeys[i] || !o->PubKeys[i]) {
      if (PubKeys[i] != o->PubKeys[i]) return false;
      continue;
    }
    if (!PubKeys[i]->Equals(*o->PubKeys[i])) return false;
  }
  return true;
}

bool PubKeyMultisigThreshold::VerifyBytes(std::span<const uint8_t> msg, std::span<const uint8_t> sig) const {
  // Tested before the guard adds its level: the outermost key sees 0, so kMaxNestingDepth nested
  // levels pass and one more is refused. A member that is itself a threshold key comes back here
  // on the same thread.
  if (g_verify_depth >= errors::kMaxNestingDepth) return false;
  DepthGuard guard;
  Multisignature ms;
  if (Codec().UnmarshalBinaryBare(sig, &ms)) return false;
  // A missing array counts as size 0, so a key that has members fails the size comparison below
  // before the array is dereferenced.
  const int64_t size = ms.BitArray ? ms.BitArray->Size() : 0;
  // A decoded array may claim bits it does not hold; such a claim is no
  // signature.
  if (ms.BitArray && !ms.BitArray->SizeWithinBytes()) return false;
  if (static_cast<int64_t>(PubKeys.size()) != size) return false;
  const int64_t nsigs = static_cast<int64_t>(ms.Sigs.size());
  // With K = 2 and three members, two or three signatures go on, while one or four are refused.
  if (nsigs < 0 || static_cast<uint64_t>(nsigs) < K || nsigs > size) return false;
  // Set bits are counted apart from signatures: "x__" with two signatures passes the line above,
  // yet names just one member.
  if (static_cast<uint64_t>(ms.BitArray ? ms.BitArray->NumTrueBitsBefore(size) : 0) < K) return false;
  // Moves on set bits only. For "x_x", Sigs[0] is checked with member 0 and Sigs[1] with member 2.
  size_t j = 0;
  for (int64_t i = 0; i < size; ++i) {
    if (!ms.BitArray->GetIndex(i)) continue;
    // Bits may outnumber signatures: "xxx" with two of them would read past the list at the third
    // bit.
    if (j >= ms.Sigs.size()) return false;
    const auto& member = PubKeys[static_cast<size_t>(i)];
    if (!member || !member->VerifyBytes(msg, ms.Sigs[j])) return false;
    ++j;
  }
  return true;
}

// `n` has to be the member count of the key that will verify the result, since VerifyBytes refuses
// a different size.
Multisignature NewMultisig(int64_t n) {
  Multisignature ms;
  ms.BitArray = bitarray::NewCompactBitArray(n);
  return ms;
}

void Multisignature::AddSignature(std::vector<uint8_t> sig, int64_t index) {
  if (!BitArray) throw errors::Panic("multisig: AddSignature on a multisignature without members");
  // The number of set bits below `index` is the signature's place in Sigs: with "x_x", index 2
  // gives 1.
  const int64_t j = BitArray->NumTrueBitsBefore(index);
  if (BitArray->GetIndex(index)) {
    Sigs[static_cast<size_t>(j)] = std::move(sig);
    return;
  }
  // The bit is set before Sigs is touched, so a refused index leaves the list as it was.
  if (!BitArray->SetIndex(index, true)) {
    throw errors::Panic(
        format::Sprintf("multisig: member index %d outside the bit array of size %d", index, BitArray->Size()));
  }
  if (j >= static_cast<int64_t>(Sigs.size())) {
    Sigs.push_back(std::move(sig));
  } else {
    Sigs.insert(Sigs.begin() + j, std::move(sig));
  }
}

errors::Error Multisignature::AddSignatureFromPubKey(std::vector<uint8_t> sig, const crypto::PubKey& pubkey,
                                                     const std::vector<crypto::PubKeyPtr>& keys) {
  const int64_t index = getIndex(pubkey, keys);
  if (index == -1) {
    std::string list;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) list += '\n';
      if (keys[i]) list += format::Sprintf("%X", keys[i]->Bytes());
    }
    return format::Errorf("provided key %X doesn't exist in pubkeys: \n%s", pubkey.Bytes(), list);
  }
  // The position in `keys` becomes the bit number, so `keys` must be in the same order as the
  // verifying key's PubKeys.
  AddSignature(std::move(sig), index);
  return {};
}

std::vector<uint8_t> Multisignature::Marshal() const { return errors::Must(Codec().MarshalBinaryBare(*this)); }

int64_t getIndex(const crypto::PubKey& pk, const std::vector<crypto::PubKeyPtr>& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] && pk.Equals(*keys[i])) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace zyx::crypto::multisig

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::crypto::multisig::PubKeyMultisigThreshold)
