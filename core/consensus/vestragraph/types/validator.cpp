/*
 * Builds validators from keys, encodes the part of them that is hashed, picks the proposer between
 * two, and renders validators as text.
 */
#include "core/consensus/vestragraph/types/validator.h"

#include "core/consensus/vestragraph/types/codec.h"
#include "libs/format/format.h"
#include "libs/amino/json/register.h"

namespace zyx::vestragraph::types {

namespace {
// What the set hash covers of a validator.
struct HashedValidator {
  // Address and ProposerPriority are left out, so a validator's Bytes stay the same while its
  // priority moves.
  crypto::PubKeyPtr PubKey{};
  int64_t VotingPower = 0;
  ZYX_RECORD(HashedValidator, "types.hashedValidator", ZYX_F(PubKey), ZYX_F(VotingPower))
};
}  // namespace

// Address is declared before PubKey and so is set first, while key still holds the pointer; with
// the two swapped in the struct, key would already be moved from and the address left empty.
Validator::Validator(crypto::PubKeyPtr key, int64_t voting_power)
    : Address(key ? HexBytes(key->Address()) : HexBytes()), PubKey(std::move(key)), VotingPower(voting_power) {}

std::vector<uint8_t> Validator::Bytes() const { return CdcEncode(HashedValidator{PubKey, VotingPower}); }

std::string PubKeyString(const crypto::PubKeyPtr& key) {
  if (!key) return "<nil>";
  std::string out;
  format::Spec spec;
  spec.verb = 'v';
  key->ZyxFormat(out, spec);
  return out;
}

std::string Validator::String() const {
  return format::Sprintf("Validator{%v %v VP:%v A:%v}", Address, PubKeyString(PubKey), VotingPower, ProposerPriority);
}

std::string ValidatorString(const Validator* v) {
  if (v == nullptr) return "nil-Validator";
  return v->String();
}

// When v is present, other must be too, since it is read at once. With priorities 5 and 3 the 5
// wins; at 5 and 5 the smaller address does.
const Validator* CompareProposerPriority(const Validator* v, const Validator* other) {
  if (v == nullptr) return other;
  if (v->ProposerPriority > other->ProposerPriority) return v;
  if (v->ProposerPriority < other->ProposerPriority) return other;
  const auto c = v->Address <=> other->Address;
  if (c < 0) return v;
  if (c > 0) return other;
  throw errors::Panic("Cannot compare identical validators");
}

std::string ValidatorListString(const std::vector<ValidatorPtr>& vals) {
  std::string out;
  for (size_t i = 0; i < vals.size(); ++i) {
    if (i > 0) out += ',';
    out += format::Sprintf("%s:%d", vals[i]->Address, vals[i]->VotingPower);
  }
  return out;
}

}  // namespace zyx::vestragraph::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::vestragraph::types::Validator)
