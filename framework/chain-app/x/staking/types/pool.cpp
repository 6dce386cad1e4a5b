/*
 * Builds the pool record from two token amounts and prints it as text or YAML, the YAML being
 * derived from the record's declared fields.
 */
#include "framework/chain-app/x/staking/types/pool.h"

#include "framework/chain-app/types/yaml_record.h"
#include "libs/format/format.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::staking::types {

Pool NewPool(sdk::types::Int not_bonded, sdk::types::Int bonded) {
  Pool p;
  p.NotBondedTokens = std::move(not_bonded);
  p.BondedTokens = std::move(bonded);
  return p;
}

std::string Pool::String() const {
  return format::Sprintf(
      "Pool:\t\n  Not Bonded Tokens:  %s\t\n  Bonded Tokens:      %s", NotBondedTokens, BondedTokens);
}

// The return type has no place for an error, so Must makes a failed encoding fatal.
std::string Pool::MarshalYAML() const { return errors::Must(sdk::types::RecordYAML(*this)); }

}  // namespace zyx::sdk::staking::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::Pool)
