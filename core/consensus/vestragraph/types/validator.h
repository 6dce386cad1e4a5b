// A validator: a key with a voting power and a proposer priority.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "libs/crypto/crypto.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::vestragraph::types {

struct Validator {
  HexBytes Address{};
  crypto::PubKeyPtr PubKey{};
  int64_t VotingPower = 0;
  int64_t ProposerPriority = 0;

  Validator() = default;
  // Address from the key.
  Validator(crypto::PubKeyPtr key, int64_t voting_power);

  std::shared_ptr<Validator> Copy() const { return std::make_shared<Validator>(*this); }
  // The canonical encoding of {PubKey, VotingPower}: what the set hash covers.
  std::vector<uint8_t> Bytes() const;
  // "Validator{%v %v VP:%v A:%v}".
  std::string String() const;

  ZYX_RECORD(Validator, "types.Validator", ZYX_F(Address, "address"), ZYX_F(PubKey, "pub_key"),
             ZYX_F(VotingPower, "voting_power"), ZYX_F(ProposerPriority, "proposer_priority"))
  ZYX_AMINO_OUT_OF_LINE(Validator);
};

using ValidatorPtr = std::shared_ptr<Validator>;

// The winner of the proposer choice between v (possibly absent: then other)
// and other: the higher priority, then the smaller address; identical
// addresses are a Panic ("Cannot compare identical validators").
const Validator* CompareProposerPriority(const Validator* v, const Validator* other);

// "nil-Validator" for an absent validator.
std::string ValidatorString(const Validator* v);

// "%s:%d" of every validator (address, power) joined by ",".
std::string ValidatorListString(const std::vector<ValidatorPtr>& vals);

// The key's text form (%v).
std::string PubKeyString(const crypto::PubKeyPtr& key);

}  // namespace zyx::vestragraph::types
