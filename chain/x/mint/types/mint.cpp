/*
 * Computes what a block mints and how inflation moves, and builds and checks the genesis state.
 * BlockProvision takes the time from genesis to the previous block, has Supply turn it into a
 * rate, and multiplies that by the nanoseconds since the previous block. The Minter methods are
 * const, so moving the block times forward and storing a new inflation are left to the caller.
 */
#include "chain/x/mint/types/mint.h"

#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "libs/format/format.h"

namespace zyx::chain::mint::types {

Dec TotalMintSupply() { return sdk::types::MustNewDecFromStr("200000000000000000000000000"); }
Dec InitSupplyPerDuration() { return sdk::types::MustNewDecFromStr("800000000000000000").QuoInt64(1000000000); }

Minter InitialMinter(Dec total_provisions, Dec minted_per_duration, Dec inflation) {
  Minter m;
  m.TotalProvisions = std::move(total_provisions);
  m.MintedPerDuration = std::move(minted_per_duration);
  m.Inflation = std::move(inflation);
  m.AnnualProvisions = sdk::types::NewDecWithPrec(0, 0);
  return m;
}

Minter DefaultInitialMinter() {
  return InitialMinter(TotalMintSupply(), InitSupplyPerDuration(), sdk::types::NewDecWithPrec(13, 2));
}

errors::Error ValidateMinter(const Minter& m) { return sdk::mint::types::ValidateInflation(m.Inflation); }

Dec Minter::NextInflationRate(const Params& params, const Dec& bonded_ratio) const {
  return sdk::mint::types::NextInflation(Inflation, params, bonded_ratio, kBlocksPerYearDivisor);
}

Dec Supply(const Dec& last_supply, const Dec& delta_t, const Dec& last_remain) {
  Dec supply = last_supply, dt = delta_t, remain = last_remain;
  // Era by era; each era is as long as its share lasts at its rate.
  while (true) {
    // Both values are halved together, so an era keeps its length: by default 10^26 / (8 x 10^8) =
    // 1.25 x 10^17 ns. With dt = 2.5 x 10^17 + 1, two eras are taken off, 1 ns is left and the
    // rate is 2 x 10^8. The exact end of an era still has the old rate. A zero rate panics in the
    // division.
    const Dec era = remain.Quo(supply);
    if (dt.LTE(era)) return supply;
    dt = dt.Sub(era);
    supply = supply.QuoInt64(2);
    remain = remain.QuoInt64(2);
  }
}

sdk::types::Coin Minter::BlockProvision(const sdk::types::Context& ctx, const Params& params) const {
  const int64_t elapsed = LatestBlockTime.Sub(GenesisBlockTime).Nanoseconds();
  const Dec remain = TotalProvisions.QuoInt64(2);
  Dec rate = Supply(MintedPerDuration, sdk::types::NewDecWithPrec(elapsed, 0), remain);
  // At height 1 the rate is minted as it stands, one nanosecond's worth. Later the whole interval
  // is paid at the rate of the previous block's time, even when an era ends inside it.
  if (ctx.BlockHeight() > 1) {
    const int64_t interval = ctx.BlockTime().Sub(LatestBlockTime).Nanoseconds();
    if (interval <= 0) {
      throw errors::Panic(format::Sprintf("invalid block time, current block time %s, previous block time %s",
                                          ctx.BlockTime().String(), LatestBlockTime.String()));
    }
    rate = rate.MulInt64(interval);
  }
  return sdk::types::NewCoin(params.MintDenom, rate.TruncateInt());
}

GenesisState DefaultGenesisState() { return GenesisState{DefaultInitialMinter(), DefaultParams()}; }

// The parameters are checked first, so their error hides one in the minter.
errors::Error ValidateGenesis(const GenesisState& state) {
  if (auto err = state.params.Validate()) return err;
  return ValidateMinter(state.minter);
}

namespace {
constinit sdk::codec::ModuleCodec g_cdc([](amino::Codec& cdc) { sdk::codec::RegisterCrypto(cdc); },
                                        sdk::codec::ModuleCodec::kSealed);
}  // namespace

void RegisterModuleCodec() { g_cdc.Get(); }

const amino::Codec& ModuleCdc() { return g_cdc.Get(); }

}  // namespace zyx::chain::mint::types
