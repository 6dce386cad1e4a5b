/*
 * Converts public keys, receipts and validator sets between the engine's form and the ABCI form.
 * Outgoing keys go through ToABCI, which picks the type name from the key's class; its two callers
 * differ in how they answer a refusal, Cv2Pb::PubKey by throwing and Receipts by returning an
 * error that names the receipt. Incoming keys are picked by type name and measured before their
 * bytes are copied. The converters hold no state, so calls may come in any order.
 */
#include "core/consensus/vestragraph/types/protobuf.h"

#include "core/consensus/vestragraph/types/params.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"
#include "libs/amino/codec.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::types {

namespace ed = crypto::ed25519;
namespace sr = crypto::sr25519;
namespace secp = crypto::secp256k1;

namespace {

// The ABCI form of the three validator key types; false for any other key.
bool ToABCI(const crypto::PubKeyPtr& key, abci::types::PubKey* out) {
  if (!key) return false;
  if (const auto* k = dynamic_cast<const ed::PubKeyEd25519*>(key.get())) {
    out->Type = ABCIPubKeyTypeEd25519;
    out->Data = std::vector<uint8_t>(k->bytes.begin(), k->bytes.end());
    return true;
  }
  if (const auto* k = dynamic_cast<const sr::PubKeySr25519*>(key.get())) {
    out->Type = ABCIPubKeyTypeSr25519;
    out->Data = std::vector<uint8_t>(k->bytes.begin(), k->bytes.end());
    return true;
  }
  if (const auto* k = dynamic_cast<const secp::PubKeySecp256k1*>(key.get())) {
    out->Type = ABCIPubKeyTypeSecp256k1;
    out->Data = std::vector<uint8_t>(k->bytes.begin(), k->bytes.end());
    return true;
  }
  return false;
}

// Serves the error texts, so it has to accept the very keys ToABCI refuses. A null key gets a
// fixed text because it must not be dereferenced; for others typeid yields the dynamic class, not
// the PubKey base.
std::string KeyTypeName(const crypto::PubKeyPtr& key) {
  if (!key) return "<nil>";
  const crypto::PubKey& k = *key;  // typeid of a plain reference: no smart-pointer call inside it
  return amino::DemangledName(typeid(k));
}

}  // namespace

abci::types::PubKey Cv2Pb::PubKey(const crypto::PubKeyPtr& key) const {
  abci::types::PubKey out;
  if (!ToABCI(key, &out)) {
    throw errors::Panic(format::Sprintf("unknown pubkey type: %v %v", PubKeyString(key), KeyTypeName(key)));
  }
  return out;
}

errors::Result<std::vector<abci::types::Receipt>> Cv2Pb::Receipts(const types::Receipts& receipts) const {
  std::vector<abci::types::Receipt> out;
  out.reserve(receipts.size());
  for (size_t i = 0; i < receipts.size(); ++i) {
    // The index counts from 0, so a null second entry reads "receipt 1 is absent".
    if (!receipts[i]) return format::Errorf("receipt %d is absent", i);
    const Receipt& r = *receipts[i];
    // A temporary Signature holding just the validator bytes, its other field empty, is built to
    // reuse Pubkey() for decoding them.
    Signature holder{r.Validator, {}};
    auto key = holder.Pubkey();
    if (key.err) return errors::WrapPrefix(format::Sprintf("receipt %d: undecodable validator key", i), key.err);
    abci::types::Receipt pb;
    // A key can decode and still be refused here, as a multisig key is. ToABCI is called directly
    // because PubKey would throw, and bytes that came from a peer must end in an error instead.
    if (!ToABCI(key.value, &pb.PubKey)) {
      return format::Errorf(
          "receipt %d: unknown pubkey type: %v %v", i, PubKeyString(key.value), KeyTypeName(key.value));
    }
    pb.EventCnt = r.EventCnt;
    pb.TxCnt = r.TxCnt;
    out.push_back(std::move(pb));
  }
  return out;
}

std::vector<abci::types::ValidatorUpdate> Cv2Pb::ValidatorUpdates(const ValidatorSet& set) const {
  std::vector<abci::types::ValidatorUpdate> out;
  out.reserve(set.Validators.size());
  for (const auto& v : set.Validators) {
    abci::types::ValidatorUpdate u;
    // A refused key throws out of the loop, so the caller never gets a partial list.
    u.PubKey = PubKey(v->PubKey);
    u.Power = v->VotingPower;
    out.push_back(std::move(u));
  }
  return out;
}

errors::Result<crypto::PubKeyPtr> Pb2Cv::PubKey(const abci::types::PubKey& pk) const {
  const std::vector<uint8_t> empty;
  // Absent Data is read as zero bytes, so a known type then fails its size check ("Got 0, expected
  // 32" for ed25519). The fallback is a named local because the reference must stay valid to the
  // end of the function.
  const std::vector<uint8_t>& data = pk.Data ? *pk.Data : empty;
  if (pk.Type == ABCIPubKeyTypeEd25519) {
    // The check has to precede the copy: std::copy writes as many bytes as the input has, and the
    // key's array is fixed.
    if (data.size() != ed::PubKeyEd25519Size) {
      return format::Errorf("invalid size for PubKeyEd25519. Got %d, expected %d", data.size(), ed::PubKeyEd25519Size);
    }
    auto k = std::make_shared<ed::PubKeyEd25519>();
    std::copy(data.begin(), data.end(), k->bytes.begin());
    return crypto::PubKeyPtr(k);
  }
  if (pk.Type == ABCIPubKeyTypeSr25519) {
    auto k = std::make_shared<sr::PubKeySr25519>();
    if (data.size() != k->bytes.size()) {
      return format::Errorf("invalid size for PubKeySr25519. Got %d, expected %d", data.size(), k->bytes.size());
    }
    std::copy(data.begin(), data.end(), k->bytes.begin());
    return crypto::PubKeyPtr(k);
  }
  if (pk.Type == ABCIPubKeyTypeSecp256k1) {
    auto k = std::make_shared<secp::PubKeySecp256k1>();
    if (data.size() != k->bytes.size()) {
      return format::Errorf("invalid size for PubKeySecp256k1. Got %d, expected %d", data.size(), k->bytes.size());
    }
    std::copy(data.begin(), data.end(), k->bytes.begin());
    return crypto::PubKeyPtr(k);
  }
  return format::Errorf("unknown pubkey type %v", pk.Type);
}

errors::Result<std::vector<ValidatorPtr>> Pb2Cv::ValidatorUpdates(
    const std::vector<abci::types::ValidatorUpdate>& updates) const {
  std::vector<ValidatorPtr> out;
  out.reserve(updates.size());
  for (const auto& u : updates) {
    auto key = PubKey(u.PubKey);
    if (key.err) return key.err;
    // Updates keep their order, and repeated keys are not merged.
    out.push_back(std::make_shared<Validator>(key.value, u.Power));
  }
  return out;
}

}  // namespace zyx::vestragraph::types
