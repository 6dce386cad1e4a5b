/*
 * Computes inflation, yearly provisions and the coin minted per block, and supplies the default
 * genesis with its checks. The methods are const and return their results, so the caller must
 * store a new inflation before asking for annual provisions, and those before asking for a block's
 * share.
 */
#include "framework/chain-app/x/mint/types/minter.h"

#include <mutex>

#include "framework/chain-app/codec/codec.h"

namespace zyx::sdk::mint::types {

Dec Minter::NextInflationRate(const Params& params, const Dec& bonded_ratio) const {
  return NextInflation(Inflation, params, bonded_ratio, static_cast<int64_t>(params.BlocksPerYear));
}

Dec Minter::NextAnnualProvisions(const Params& /*params*/, const sdk::types::Int& total_supply) const {
  // With inflation 0.13 and a supply of 1000 this gives 130.
  return Inflation.MulInt(total_supply);
}

sdk::types::Coin Minter::BlockProvision(const Params& params) const {
  // BlocksPerYear is the divisor and must not be zero.
  const auto divisor = sdk::types::NewInt(static_cast<int64_t>(params.BlocksPerYear));
  // The fraction is cut off, not rounded: 10000000 a year over 6311520 blocks is about 1.58, so 1
  // is minted.
  return sdk::types::NewCoin(params.MintDenom, AnnualProvisions.QuoInt(divisor).TruncateInt());
}

// 13 with two decimals is 0.13.
Minter DefaultInitialMinter() { return Minter{sdk::types::NewDecWithPrec(13, 2), sdk::types::NewDecWithPrec(0, 0)}; }

errors::Error ValidateMinter(const Minter& m) { return ValidateInflation(m.Inflation); }

GenesisState DefaultGenesisState() { return GenesisState{DefaultInitialMinter(), DefaultParams()}; }

errors::Error ValidateGenesis(const GenesisState& state) {
  if (auto err = state.params.Validate()) return err;
  return ValidateMinter(state.minter);
}

namespace {
// constinit rules out dynamic initialization, so other globals' constructors cannot meet this
// object before it is initialized.
constinit sdk::codec::ModuleCodec g_cdc([](amino::Codec& cdc) { sdk::codec::RegisterCrypto(cdc); },
                                        sdk::codec::ModuleCodec::kSealed);
}  // namespace

void RegisterModuleCodec() { g_cdc.Get(); }

const amino::Codec& ModuleCdc() { return g_cdc.Get(); }

}  // namespace zyx::sdk::mint::types
