/*
 * Supplies the EVM module's default parameters, ties them to the parameter subspace and checks
 * them. Each pair from GetParamSetPairs joins a store key, the address of a field and one of the
 * validate functions, which receive a std::any and so test the held type before the value.
 * GenerateChainConfig stands apart: it reads no Params and builds a fixed fork schedule around the
 * chain id it is given.
 */
#include "chain/gateway/ethereum/evm/params.h"

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/yaml_record.h"
#include "libs/format/format.h"

namespace zyx::chain::gateway::ethereum::evm {

namespace subspace = sdk::params::subspace;

Params DefaultParams() {
  Params p;
  p.EvmDenom = "zyx";
  p.EnableCreate = true;
  p.EnableCall = true;
  p.ChainConfig = chain::evm::types::DefaultChainConfig();
  return p;
}

subspace::KeyTable ParamKeyTable() {
  Params p;
  return subspace::NewKeyTable().RegisterParamSet(p);
}

// The pairs hold the addresses of this object's fields, so they must not outlive it, and a copy of
// the Params needs pairs of its own.
subspace::ParamSetPairs Params::GetParamSetPairs() {
  return {
      subspace::NewParamSetPair(ParamStoreKeyEVMDenom, &EvmDenom, validateEVMDenom),
      subspace::NewParamSetPair(ParamStoreKeyEnableCreate, &EnableCreate, validateBool),
      subspace::NewParamSetPair(ParamStoreKeyEnableCall, &EnableCall, validateBool),
      subspace::NewParamSetPair(ParamStoreKeyExtraEIPs, &ExtraEIPs, validateEIPs),
      subspace::NewParamSetPair(ParamStoreKeyChainConfig, &ChainConfig, validateChainConfig),
  };
}

errors::Error Params::Validate() const {
  // The first failure is returned, so a bad denomination hides a bad chain configuration. The two
  // switches have no check because either bool value is valid.
  if (auto err = sdk::types::ValidateDenom(EvmDenom)) return err;
  if (auto err = validateEIPs(ExtraEIPs)) return err;
  return ChainConfig.Validate();
}

std::string Params::String() const {
  if (ChainConfig.String().empty()) return "";
  return errors::Must(sdk::types::RecordYAML(*this));
}

errors::Error validateEVMDenom(const std::any& v) {
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a wrong
  // type becomes an ordinary error: an int64_t yields "invalid parameter EVM denom type: int64".
  const auto* s = std::any_cast<std::string>(&v);
  if (s == nullptr) return format::Errorf("invalid parameter EVM denom type: %s", subspace::TypeNameOf(v));
  return sdk::types::ValidateDenom(*s);
}

errors::Error validateBool(const std::any& v) {
  if (std::any_cast<bool>(&v) == nullptr) return format::Errorf("invalid parameter type: %s", subspace::TypeNameOf(v));
  return {};
}

errors::Error validateEIPs(const std::any& v) {
  // The element type must match exactly, and the numbers are not looked at: a vector of int32_t is
  // refused, while {-5} in int64_t passes.
  if (std::any_cast<std::vector<int64_t>>(&v) == nullptr) {
    return format::Errorf("invalid EIP slice type: %s", subspace::TypeNameOf(v));
  }
  return {};
}

errors::Error validateChainConfig(const std::any& v) {
  const auto* c = std::any_cast<chain::evm::types::ChainConfig>(&v);
  if (c == nullptr) return format::Errorf("invalid chain config type: %s", subspace::TypeNameOf(v));
  return c->Validate();
}

::zyx::ethereum::ChainConfig GenerateChainConfig(const Int& chain_id) {
  ::zyx::ethereum::ChainConfig c;
  c.ChainID = chain::evm::types::IntToWord(chain_id);
  // Height 0 turns a fork on from the start. MuirGlacierBlock is left unset here, whereas the
  // module's default configuration converts to one with Muir Glacier at 0.
  c.HomesteadBlock = 0;
  c.DAOForkBlock = 0;
  c.DAOForkSupport = true;
  c.EIP150Block = 0;
  c.EIP150Hash = ::zyx::ethereum::HexToHash("0x2086799aeebeae135c246c65021c82b4e15a2c451340993aacfd2751886514f0");
  c.EIP155Block = 0;
  c.EIP158Block = 0;
  c.ByzantiumBlock = 0;
  c.ConstantinopleBlock = 0;
  c.PetersburgBlock = 0;
  c.IstanbulBlock = 0;
  return c;
}

}  // namespace zyx::chain::gateway::ethereum::evm

// Printed through the interface it implements.
ZYX_RECORD_DEFINE(zyx::chain::gateway::ethereum::evm::Params)
