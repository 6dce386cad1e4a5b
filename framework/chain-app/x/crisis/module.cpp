/*
 * Connects the crisis module's genesis, codec and transaction command to the application by
 * delegating to its types and client code.
 */
#include "framework/chain-app/x/crisis/module.h"

#include "framework/chain-app/x/crisis/client/cli/tx.h"
#include "framework/chain-app/x/crisis/types/types.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::crisis {

std::string AppModuleBasic::DefaultGenesis() const {
  return amino::json::MustMarshalJSON(types::ModuleCdc(), types::DefaultGenesisState());
}

::zyx::cli::CommandPtr AppModuleBasic::GetTxCmd(const sdk::types::module::CodecPtr& cdc) const {
  return client::cli::GetTxCmd(cdc);
}

void AppModuleBasic::RegisterCodec(amino::Codec& cdc) const { types::RegisterCodec(cdc); }

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::GenesisState data;
  // Decoding runs first, as an argument; the lambda holds data by reference, so a later call sees
  // the decoded record.
  return CheckGenesis(
      amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &data), [&] { return types::ValidateGenesis(data); });
}

}  // namespace zyx::sdk::crisis
