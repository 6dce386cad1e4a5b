// The auth module basic: the accounts' and the standard transaction's
// place in the application's module list (name, codec registrations,
// default and checked genesis, the account REST route, the `auth` query
// and transaction command groups).
//
//   auto auth = std::make_shared<auth::AppModuleBasic>();
//   manager = module::NewBasicManager({auth, ...});
//
// Genesis JSON is read and written with the auth module codec
// (types::ModuleCdc). The transaction REST routes (/txs...) are not the
// module's: the application mounts them with client::rest::RegisterTxRoutes.
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"
#include "framework/chain-app/x/auth/keeper/keeper.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/genesis.h"
#include "framework/chain-app/x/auth/types/params.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::auth {

inline constexpr std::string_view kModuleName = "auth";
// The account store, which is also the account query's route.
inline constexpr std::string_view kStoreKey = "acc";

// What the module offers under its own name: its codec, the account
// store's layout and the parameter keys.
using keeper::kAddressStoreKeyPrefix;
using keeper::kGlobalAccountNumberKey;
using types::kKeyMaxMemoCharacters;
using types::kKeySigVerifyCostED25519;
using types::kKeySigVerifyCostSecp256k1;
using types::kKeyTxSigLimit;
using types::kKeyTxSizeCostPerByte;
using types::ModuleCdc;

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  AppModuleBasic() : ModuleBasic(kModuleName) {}

  // The default parameters and no accounts, in the module codec's JSON
  // (fatal when it cannot be encoded).
  std::string DefaultGenesis() const override;
  // `query auth` with `account`.
  ::zyx::cli::CommandPtr GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const override;
  // `tx auth` with `multisign` and `sign`.
  ::zyx::cli::CommandPtr GetTxCmd(const sdk::types::module::CodecPtr& cdc) const override;
  // The account interfaces, BaseAccount and StdTx.
  void RegisterCodec(amino::Codec& cdc) const override;
  // GET /auth/accounts/{address} for the store "acc".
  void RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx, sdk::client::router::Router& r) const override;
  // Decodes the genesis ("failed to unmarshal auth genesis state: %v",
  // wrapping the decoder's error), then the parameters and the accounts.
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;
};

}  // namespace zyx::sdk::auth
