// The punishment module's records as the client shares them with the node:
// a black-listed validator, the black-list query's answer, the genesis
// record, and the module codec (unsealed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/abci/types/validator.h"
#include "framework/chain-app/types/yaml.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::chain::punishment::types {

inline constexpr const char* kModuleName = "punishment";
inline constexpr const char* kQuerierRoute = "punishment";
inline constexpr const char* kValidatorName = "punishment/Validator";
// The status the node gives a validator on the black list.
inline constexpr int64_t kInBlackList = 2;

struct Validator {
  std::string Hex;
  abci::types::PubKey PubKey;
  int64_t Height = 0;
  ZYX_RECORD(Validator, "types.Validator", ZYX_F(Hex, "hex"), ZYX_F(PubKey, "pubKey"), ZYX_F(Height, "height"))
};

// {"inBlackList":"<n>"}: the integer quoted, as the codec writes it.
struct QueryResInBlackList {
  int64_t InBlackList = 0;
  // YAML: keyed by the lower-cased field name, the integer plain.
  static constexpr auto kYAMLKeys = sdk::types::YAMLKeys::kFieldNames;
  ZYX_RECORD(QueryResInBlackList, "types.QueryResInBlackList", ZYX_F(InBlackList, "inBlackList"))
};

struct GenesisState {
  std::vector<Validator> validators;
  ZYX_RECORD(GenesisState, "types.GenesisState", F(&GenesisState::validators, "Validators", "whois_records"))
};

// The first record without a hex text, a height or key data.
errors::Error ValidateGenesis(const std::vector<Validator>& validators);

// "punishment/Validator".
void RegisterCodec(amino::Codec& cdc);
void RegisterModuleCodec();
amino::Codec& ModuleCdc();

}  // namespace zyx::chain::punishment::types
