/*
 * Reads the genutil entry out of an application state and checks its transactions, which stay raw
 * JSON until ValidateGenesis decodes them one by one and stops at the first failure.
 */
#include "framework/chain-app/x/genutil/types/genesis.h"

#include <memory>

#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/genutil/types/codec.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::genutil::types {

GenesisState NewGenesisState(std::vector<RawJSON> gen_txs) { return GenesisState{std::move(gen_txs)}; }

errors::Result<GenesisState> GetGenesisStateFromAppState(const amino::Codec& cdc, const AppState& app_state) {
  GenesisState state;
  auto it = app_state.find(kModuleName);
  if (it == app_state.end()) return state;
  // On failure a fresh state is returned, so a partly filled one does not reach the caller.
  if (auto err = amino::json::UnmarshalJSON(cdc, it->second.text, &state)) return {GenesisState{}, err};
  return state;
}

errors::Error ValidateGenesis(const GenesisState& state) {
  for (size_t i = 0; i < state.GenTxs.size(); ++i) {
    auth::types::StdTx tx;
    if (auto err = amino::json::UnmarshalJSON(ModuleCdc(), state.GenTxs[i].text, &tx)) return err;
    const auto msgs = tx.GetMsgs();
    // This must precede msgs[0], which would be out of range for a transaction without messages.
    if (msgs.size() != 1)
      return errors::Error::New("must provide genesis StdTx with exactly 1 CreateValidator message");
    if (!std::dynamic_pointer_cast<const staking::types::MsgCreateValidator>(msgs[0])) {
      return format::Errorf("genesis transaction %v does not contain a MsgCreateValidator", i);
    }
  }
  // An empty list gets here without entering the loop, so it is valid.
  return {};
}

}  // namespace zyx::sdk::genutil::types
