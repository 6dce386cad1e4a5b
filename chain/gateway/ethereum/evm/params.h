// The EVM module's parameters with their parameter-store keys and checks,
// and the EVM chain schedule every EVM of the gateway runs with.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chain/x/evm/types/chain_config.h"
#include "framework/chain-app/x/params/subspace/subspace.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/chain_config.h"
#include "libs/record/record.h"

namespace zyx::chain::gateway::ethereum::evm {

using chain::evm::types::ChainConfig;
using sdk::types::Int;

inline constexpr std::string_view ParamStoreKeyEVMDenom = "EVMDenom";
inline constexpr std::string_view ParamStoreKeyEnableCreate = "EnableCreate";
inline constexpr std::string_view ParamStoreKeyEnableCall = "EnableCall";
inline constexpr std::string_view ParamStoreKeyExtraEIPs = "EnableExtraEIPs";
inline constexpr std::string_view ParamStoreKeyChainConfig = "ChainConfig";

struct Params : sdk::params::subspace::ParamSet {
  std::string EvmDenom;
  bool EnableCreate = false;
  bool EnableCall = false;
  std::vector<int64_t> ExtraEIPs;
  chain::evm::types::ChainConfig ChainConfig;

  // Five pairs over the fields themselves, in field order.
  sdk::params::subspace::ParamSetPairs GetParamSetPairs() override;
  // The denomination, the EIP list, then the chain configuration.
  errors::Error Validate() const;
  std::vector<int64_t> EIPs() const { return ExtraEIPs; }
  // YAML under the YAML keys, every field written; empty when a chain
  // configuration height is unset.
  std::string String() const;
  static constexpr bool kYAMLEveryField = true;

  ZYX_RECORD(Params, "types.Params", ZYX_F(EvmDenom, "evm_denom", kOmitEmpty),
             ZYX_F(EnableCreate, "enable_create", kOmitEmpty), ZYX_F(EnableCall, "enable_call", kOmitEmpty),
             ZYX_F(ExtraEIPs, "extra_eips", kOmitEmpty), ZYX_F(ChainConfig, "chain_config"));
};

// "zyx", both operations on, no extra EIPs, the default chain configuration.
Params DefaultParams();
// The parameter subspace's table of the five parameters.
sdk::params::subspace::KeyTable ParamKeyTable();

errors::Error validateEVMDenom(const std::any& v);
errors::Error validateBool(const std::any& v);
errors::Error validateEIPs(const std::any& v);
errors::Error validateChainConfig(const std::any& v);

// Every fork through Istanbul at 0, DAO fork support on, the mainnet
// EIP-150 hash; Muir Glacier, YoloV2 and eWASM never. The module's stored
// chain configuration plays no part.
::zyx::ethereum::ChainConfig GenerateChainConfig(const Int& chain_id);

}  // namespace zyx::chain::gateway::ethereum::evm
