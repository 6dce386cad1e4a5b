// The supply module's records: the chain's total supply, the module's
// genesis, the request records of its queries, its store key and codecs.
//
//   RegisterModule();   // start-up: ModuleAccount on auth's codec, then ModuleCdc
//   auto s = NewSupply(coins).Inflate(more);
//   if (auto err = s.ValidateBasic()) ...;   // "invalid total supply: ..."
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/coin.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::supply::types {

using sdk::types::Coins;

inline constexpr std::string_view kModuleName = "supply";
inline constexpr std::string_view kQuerierRoute = "supply";
inline constexpr const char* kQueryTotalSupply = "total_supply";
inline constexpr const char* kQuerySupplyOf = "supply_of";
// The node keeps the supply record under this one-byte key.
inline constexpr std::array<uint8_t, 1> kSupplyKey = {0x00};

class SupplyI {
 public:
  ZYX_INTERFACE(SupplyI, "exported.SupplyI");
  virtual ~SupplyI() = default;
  virtual std::shared_ptr<SupplyI> Deflate(const Coins& amount) const = 0;
  virtual Coins GetTotal() const = 0;
  virtual std::shared_ptr<SupplyI> Inflate(const Coins& amount) const = 0;
  virtual std::shared_ptr<SupplyI> SetTotal(const Coins& total) const = 0;
  virtual std::string String() const = 0;
  virtual errors::Error ValidateBasic() const = 0;
};

// A value: every changing operation gives a new record.
class Supply final : public SupplyI {
 public:
  Coins Total;

  Supply() = default;
  explicit Supply(Coins total) : Total(std::move(total)) {}

  // The total minus `amount`; an amount that would go below zero is fatal
  // ("negative coin amount"). Coins that reach zero leave the list.
  std::shared_ptr<SupplyI> Deflate(const Coins& amount) const override;
  Coins GetTotal() const override { return Total; }
  std::shared_ptr<SupplyI> Inflate(const Coins& amount) const override;
  std::shared_ptr<SupplyI> SetTotal(const Coins& total) const override;
  std::string String() const override;  // the YAML form
  // "invalid total supply: %s" for a total that is not a valid coin list.
  errors::Error ValidateBasic() const override;
  std::string MarshalYAML() const;

  ZYX_RECORD(Supply, "types.Supply", ZYX_F(Total, "total"))
};

Supply NewSupply(Coins total);

struct GenesisState {
  Coins Supply;
  ZYX_RECORD(GenesisState, "types.GenesisState", ZYX_F(Supply, "supply"))
};
GenesisState DefaultGenesisState();  // {"supply":[]}
// ValidateBasic of a supply record holding the genesis supply.
errors::Error ValidateGenesis(const GenesisState& data);

// The request of custom/supply/total_supply: {"Page":"1","Limit":"0"}.
struct QueryTotalSupplyParams {
  int64_t Page = 0;
  int64_t Limit = 0;
  ZYX_RECORD(QueryTotalSupplyParams, "types.QueryTotalSupplyParams", ZYX_F(Page), ZYX_F(Limit))
};

// The request of custom/supply/supply_of: {"Denom":"zyx"}.
struct QuerySupplyOfParams {
  std::string Denom;
  ZYX_RECORD(QuerySupplyOfParams, "types.QuerySupplyOfParams", ZYX_F(Denom))
};

// The interfaces ModuleAccountI and SupplyI, then ModuleAccount as
// "halden-sdk/ModuleAccount" and Supply as "halden-sdk/Supply".
void RegisterCodec(amino::Codec& cdc);
// ModuleAccount on auth's codec (never sealed), once.
void RegisterAuthAccountTypes();
// A new codec, RegisterCodec, the key types, sealed. Idempotent.
void RegisterModuleCodec();
const amino::Codec& ModuleCdc();
// RegisterAuthAccountTypes, then RegisterModuleCodec.
void RegisterModule();

}  // namespace zyx::sdk::supply::types
