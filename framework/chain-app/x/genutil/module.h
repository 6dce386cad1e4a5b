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

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  AppModuleBasic() : ModuleBasic(kModuleName) {}

  // {"gentxs":[]} (fatal when it cannot be encoded).
  std::string DefaultGenesis() const override;
  // No commands, no codec type, no route: the base's.
  // Decodes the entry ("failed to unmarshal genutil genesis state: %v",
  // wrapping the decoder's error) and checks it.
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;
};

}  // namespace zyx::sdk::genutil
