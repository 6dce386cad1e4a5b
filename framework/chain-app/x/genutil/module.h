// The genutil module basic: the genesis transactions' place in the
// application's module list. It registers nothing, mounts no route and
// offers no command; it writes and checks the "genutil" genesis entry.
//
//   auto genutil = std::make_shared<genutil::AppModuleBasic>();
//   manager = module::NewBasicManager({..., genutil, ...});
//
// Genesis JSON is read and written with the genutil codec.
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/module/module.h"
#include "framework/chain-app/x/genutil/types/codec.h"
#include "framework/chain-app/x/genutil/types/genesis.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::genutil {

inline constexpr std::string_view kModuleName = types::kModuleName;

// The module's codec and genesis check under the module's own name.
using types::ModuleCdc;
using types::ValidateGenesis;

class AppModuleBasic final : public sdk::types::module::AppModuleBasic {
 public:
  // {"gentxs":[]} (fatal when it cannot be encoded).
  std::string DefaultGenesis() const override;
  // No commands.
  ::zyx::cli::CommandPtr GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const override;
  ::zyx::cli::CommandPtr GetTxCmd(const sdk::types::module::CodecPtr& cdc) const override;
  std::string Name() const override { return std::string(kModuleName); }
  // Registers nothing.
  void RegisterCodec(amino::Codec& cdc) const override;
  // Mounts nothing.
  void RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx,
                          sdk::client::router::Router& r) const override;
  // Decodes the entry ("failed to unmarshal genutil genesis state: %v",
  // wrapping the decoder's error) and checks it.
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;
};

}  // namespace zyx::sdk::genutil
