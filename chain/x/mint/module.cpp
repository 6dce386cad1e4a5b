/*
 * Encodes the default mint genesis as amino JSON, and decodes given genesis text before
 * CheckGenesis receives the result together with a callback that validates the decoded state.
 */
#include "chain/x/mint/module.h"

#include "chain/x/mint/types/mint.h"
#include "libs/amino/json/json.h"

namespace zyx::chain::mint {

std::string AppModuleBasic::DefaultGenesis() const {
  return amino::json::MustMarshalJSON(types::ModuleCdc(), types::DefaultGenesisState());
}

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::GenesisState data;
  return CheckGenesis(
      amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &data), [&] { return types::ValidateGenesis(data); });
}

}  // namespace zyx::chain::mint
