// The slashing module's genesis: the parameters and the node's signing
// infos and missed blocks keyed by consensus address text. Its codec JSON
// is its own (the codec has no maps): {"params":{...},"signing_infos":{},
// "missed_blocks":{}}, map keys in sorted order.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/x/slashing/types/params.h"
#include "framework/chain-app/x/slashing/types/signing_info.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::slashing::types {

struct GenesisState {
  Params params;
  std::map<std::string, ValidatorSigningInfo> SigningInfos;
  std::map<std::string, std::vector<MissedBlock>> MissedBlocks;

  errors::Result<std::string> MarshalJSON() const;
  // Absent or null members stay empty; a member of the wrong shape is the
  // decoder's error and leaves the state as it was.
  errors::Error UnmarshalJSON(std::string_view text);

  ZYX_RECORD(GenesisState, "types.GenesisState", F(&GenesisState::params, "Params", "params"))
};

GenesisState NewGenesisState(Params params, std::map<std::string, ValidatorSigningInfo> signing_infos,
                             std::map<std::string, std::vector<MissedBlock>> missed_blocks);
// The default parameters and two empty maps.
GenesisState DefaultGenesisState();
// The parameters only, in this order: downtime fraction, double-sign
// fraction, minimum signed per window (each between zero and one), jail
// duration (at least a minute), window (at least 10). The first failure.
errors::Error ValidateGenesis(const GenesisState& data);

}  // namespace zyx::sdk::slashing::types
