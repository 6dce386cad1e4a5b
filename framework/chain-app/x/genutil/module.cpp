#include "framework/chain-app/x/genutil/module.h"

#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::genutil {

std::string AppModuleBasic::DefaultGenesis() const {
  return amino::json::MustMarshalJSON(types::ModuleCdc(), types::NewGenesisState({}));
}

::zyx::cli::CommandPtr AppModuleBasic::GetQueryCmd(const sdk::types::module::CodecPtr&) const { return nullptr; }

::zyx::cli::CommandPtr AppModuleBasic::GetTxCmd(const sdk::types::module::CodecPtr&) const { return nullptr; }

void AppModuleBasic::RegisterCodec(amino::Codec&) const {}

void AppModuleBasic::RegisterRESTRoutes(const sdk::types::module::CLIContext&, sdk::client::router::Router&) const {}

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::GenesisState state;
  if (auto err = amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &state)) {
    return zyx::errors::Wrap(err, format::Sprintf("failed to unmarshal %s genesis state: %v", kModuleName, err));
  }
  return types::ValidateGenesis(state);
}

}  // namespace zyx::sdk::genutil
