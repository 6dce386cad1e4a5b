/*
 * Encodes an empty genutil genesis entry and checks an incoming one by decoding it, then
 * validating the decoded state.
 */
#include "framework/chain-app/x/genutil/module.h"

#include "libs/amino/json/json.h"

namespace zyx::sdk::genutil {

std::string AppModuleBasic::DefaultGenesis() const {
  return amino::json::MustMarshalJSON(types::ModuleCdc(), types::NewGenesisState({}));
}

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::GenesisState state;
  // The decoder fills state while the arguments are evaluated, so the lambda, which captures it by
  // reference, sees the decoded value.
  return CheckGenesis(
      amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &state), [&] { return types::ValidateGenesis(state); });
}

}  // namespace zyx::sdk::genutil
