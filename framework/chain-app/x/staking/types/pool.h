// The staking pool: the tokens not bonded and the tokens bonded to
// validators, as the node answers its "pool" query.
#pragma once

#include <string>

#include "framework/chain-app/types/int.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::staking::types {

struct Pool {
  sdk::types::Int NotBondedTokens;
  sdk::types::Int BondedTokens;

  // "Pool:\t\n  Not Bonded Tokens:  %s\t\n  Bonded Tokens:      %s"
  std::string String() const;
  // not_bonded_tokens and bonded_tokens as text.
  std::string MarshalYAML() const;

  ZYX_RECORD(Pool, "types.Pool", ZYX_F(NotBondedTokens, "not_bonded_tokens"), ZYX_F(BondedTokens, "bonded_tokens"))
  ZYX_AMINO_OUT_OF_LINE(Pool);
};

Pool NewPool(sdk::types::Int not_bonded, sdk::types::Int bonded);

}  // namespace zyx::sdk::staking::types
