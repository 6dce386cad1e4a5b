// A full commit: a signed header with the validator set of its height (the
// set its ValidatorsHash names) and the set the node reported for the next
// height. The empty full commit (every reference absent) comes back beside
// an error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::lite {

struct FullCommit {
  std::shared_ptr<types::SignedHeader> SignedHeader{};
  types::ValidatorSetPtr Validators{};
  types::ValidatorSetPtr NextValidators{};

  // The header's height and chain ID; asking a full commit without a header
  // is a broken invariant (Panic "should not happen").
  int64_t Height() const;
  std::string ChainID() const;
  bool IsEmpty() const { return !SignedHeader && !Validators && !NextValidators; }

  // Both sets present and not empty, Validators the set the header names,
  // and the signed header's basic checks for chain_id.
  errors::Error ValidateFull(const std::string& chain_id) const;

  ZYX_RECORD(FullCommit, "lite.FullCommit", ZYX_F(SignedHeader, "signed_header"), ZYX_F(Validators, "validator_set"),
             ZYX_F(NextValidators, "next_validator_set"))
};

FullCommit NewFullCommit(types::SignedHeader shdr, types::ValidatorSetPtr vals, types::ValidatorSetPtr next);

}  // namespace zyx::vestragraph::lite
