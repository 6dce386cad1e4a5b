#include "chain/x/mint/module.h"

#include "chain/x/mint/types/mint.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::chain::mint {

std::string AppModuleBasic::DefaultGenesis() const {
  return amino::json::MustMarshalJSON(types::ModuleCdc(), types::DefaultGenesisState());
}

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::GenesisState data;
  if (auto err = amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &data)) {
    return zyx::errors::Wrap(err, format::Sprintf("failed to unmarshal %s genesis state: %v", types::kModuleName, err));
  }
  return types::ValidateGenesis(data);
}

}  // namespace zyx::chain::mint
