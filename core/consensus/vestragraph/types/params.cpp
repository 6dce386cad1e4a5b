/*
 * Holds the rules for consensus parameters: defaults, validation, hashing and updates from the
 * application. Validation looks key types up in a process-wide table that is filled once and read
 * through one accessor. An update yields a new value without validating it, so a caller that needs
 * valid limits has to run Validate on the result.
 */
#include "core/consensus/vestragraph/types/params.h"

#include <mutex>

#include "core/consensus/vestragraph/types/codec.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"
#include "libs/format/format.h"
#include "libs/amino/json/register.h"

namespace zyx::vestragraph::types {

namespace {
std::map<std::string, std::string>& Table() {
  // The map is allocated once and never deleted, so references to it stay usable while static
  // objects are destroyed at exit.
  static auto* t = new std::map<std::string, std::string>();
  return *t;
}
}  // namespace

namespace detail {
void FillKeyTypeTable() {
  static std::once_flag once;
  // Concurrent callers wait here until the one fill is done, so none returns to a half-filled
  // table.
  std::call_once(once, [] {
    auto& t = Table();
    t[ABCIPubKeyTypeEd25519] = crypto::ed25519::PubKeyAminoName;
    t[ABCIPubKeyTypeSr25519] = crypto::sr25519::PubKeyAminoName;
    t[ABCIPubKeyTypeSecp256k1] = crypto::secp256k1::PubKeyAminoName;
  });
}
}  // namespace detail

const std::map<std::string, std::string>& ABCIPubKeyTypesToAminoNames() {
  // Registration comes before the table is handed out, so callers need no set-up of their own.
  RegisterTypes();
  return Table();
}

bool ValidatorParams::IsValidPubkeyType(const std::string& type) const {
  for (const auto& t : PubKeyTypes) {
    if (t == type) return true;
  }
  return false;
}

ConsensusParams DefaultConsensusParams() {
  ConsensusParams p;
  // The order is MaxGas, MaxBytes, TimeIotaMs; all three are int64_t, so a swap would still
  // compile.
  p.Event = EventParams{-1, 131072, 1000};
  p.Validator.PubKeyTypes = {ABCIPubKeyTypeEd25519};
  return p;
}

bool ConsensusParams::Equals(const ConsensusParams& other) const {
  return Event == other.Event && Validator == other.Validator;
}

errors::Error ConsensusParams::Validate() const {
  if (Event.MaxBytes <= 0) return format::Errorf("event.MaxBytes must be greater than 0. Got %d", Event.MaxBytes);
  // The limit itself is allowed: 262144 passes, 262145 does not.
  if (Event.MaxBytes > kMaxEventSizeBytes) {
    return format::Errorf("event.MaxBytes is too big. %d > %d", Event.MaxBytes, kMaxEventSizeBytes);
  }
  if (Event.MaxGas < -1) return format::Errorf("event.MaxGas must be greater or equal to -1. Got %d", Event.MaxGas);
  if (Event.TimeIotaMs <= 0) {
    return format::Errorf("block.TimeIotaMs must be greater than 0. Got %v", Event.TimeIotaMs);
  }
  if (Validator.PubKeyTypes.empty()) return errors::Error::New("len(Validator.PubKeyTypes) must be greater than 0");
  const auto& table = ABCIPubKeyTypesToAminoNames();
  for (size_t i = 0; i < Validator.PubKeyTypes.size(); ++i) {
    // The lookup is case-sensitive: "Ed25519" is unknown although "ed25519" is listed.
    if (table.find(Validator.PubKeyTypes[i]) == table.end()) {
      return format::Errorf(
          "params.Validator.PubKeyTypes[%d], %s, is an unknown pubkey type", i, Validator.PubKeyTypes[i]);
    }
  }
  return {};
}

HexBytes ConsensusParams::Hash() const {
  // Parameters that differ only in TimeIotaMs or key types share one hash.
  const auto bz = CdcEncode(HashedParams{Event.MaxBytes, Event.MaxGas});
  // Zero fields are left out of the encoding, so {0, 0} gives no bytes. Validated parameters have
  // a MaxBytes above 0 and do not get here.
  if (bz.empty()) throw errors::Panic("cannot fail to encode ConsensusParams");
  return HexBytes(crypto::merkle::Sha256(bz));
}

ConsensusParams ConsensusParams::Update(const abci::types::ConsensusParams* update) const {
  ConsensusParams res = *this;
  if (update == nullptr) return res;
  // A part that is present replaces its values even with zeros or an empty list; TimeIotaMs is
  // carried over from the receiver.
  if (update->Block) {
    res.Event.MaxBytes = update->Block->MaxBytes;
    res.Event.MaxGas = update->Block->MaxGas;
  }
  if (update->Validator) res.Validator.PubKeyTypes = update->Validator->PubKeyTypes;
  return res;
}

}  // namespace zyx::vestragraph::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::vestragraph::types::ConsensusParams)
