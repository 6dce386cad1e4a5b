// Genutil's genesis record: the genesis transactions, each the codec JSON
// of one founding validator's signed StdTx (in its type envelope), kept
// undecoded; its reading out of a genesis document's application state and
// its check.
//
//   auto state = genutil::types::GetGenesisStateFromAppState(cdc, app_state);
//   if (state.err) return state.err;
//   if (auto err = genutil::types::ValidateGenesis(state.value)) return err;
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/genesis.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::genutil::types {

// The name of the module's entry in a genesis document's application state.
inline constexpr char kModuleName[] = "genutil";

// JSON text kept byte for byte.
using RawJSON = ::zyx::vestragraph::types::RawJSON;

// A genesis document's "app_state": module name -> that module's genesis.
using AppState = std::map<std::string, RawJSON>;

struct GenesisState {
  std::vector<RawJSON> GenTxs;
  ZYX_RECORD(GenesisState, "types.GenesisState", ZYX_F(GenTxs, "gentxs"))
};

GenesisState NewGenesisState(std::vector<RawJSON> gen_txs);

// The state of the "genutil" entry decoded with `cdc`'s JSON (its decoding
// error returned); without the entry an empty state.
errors::Result<GenesisState> GetGenesisStateFromAppState(const amino::Codec& cdc, const AppState& app_state);

// Each genesis transaction in order, decoded as a StdTx with the genutil
// codec (the decoding error returned unchanged), must carry exactly one
// message ("must provide genesis StdTx with exactly 1 CreateValidator
// message"), a MsgCreateValidator ("genesis transaction %v does not
// contain a MsgCreateValidator", the index from 0).
errors::Error ValidateGenesis(const GenesisState& state);

}  // namespace zyx::sdk::genutil::types
