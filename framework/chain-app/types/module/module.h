// Module basics: what every module offers without any state (its name,
// codec registrations, default and checked genesis, REST routes and
// commands), and BasicManager, which runs each step over the application's
// module list.
//
//   auto mgr = module::NewBasicManager({std::make_shared<bank::AppModuleBasic>(), ...});
//   mgr.RegisterCodec(*cdc);
//   mgr.AddQueryCommands(query_cmd, cdc);
//   mgr.RegisterRESTRoutes(server_ctx, router);
//
// The manager keeps the modules by name and visits them in no fixed order:
// nothing may depend on the order.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/cli/command.h"
#include "libs/errors/errors.h"

// Named here only; a module's source includes what it uses of them.
namespace zyx::amino {
class Codec;
}  // namespace zyx::amino
namespace zyx::sdk::client::context {
class CLIContext;
}  // namespace zyx::sdk::client::context
namespace zyx::sdk::client::router {
class Router;
}  // namespace zyx::sdk::client::router

namespace zyx::sdk::types::module {

using CLIContext = client::context::CLIContext;
// The same type as client::context::CodecPtr.
using CodecPtr = std::shared_ptr<const ::zyx::amino::Codec>;

class AppModuleBasic {
 public:
  virtual ~AppModuleBasic() = default;
  // The module's default genesis state (raw JSON).
  virtual std::string DefaultGenesis() const = 0;
  // The module's query command, or null.
  virtual cli::CommandPtr GetQueryCmd(const CodecPtr& cdc) const = 0;
  // The module's transaction command, or null.
  virtual cli::CommandPtr GetTxCmd(const CodecPtr& cdc) const = 0;
  virtual std::string Name() const = 0;
  // Registers the module's concrete types.
  virtual void RegisterCodec(amino::Codec& cdc) const = 0;
  // Mounts the module's REST routes.
  virtual void RegisterRESTRoutes(const CLIContext& ctx, client::router::Router& r) const = 0;
  // Checks a genesis state (raw JSON; empty when the genesis has none).
  virtual zyx::errors::Error ValidateGenesis(std::string_view genesis) const = 0;
};
using AppModuleBasicPtr = std::shared_ptr<const AppModuleBasic>;

// The base a module basic starts from: it keeps the module's name and
// offers nothing else until the module overrides it (no query or
// transaction command, no codec type, no REST route). Genesis stays the
// module's own; CheckGenesis gives the usual decode-then-check answer.
//
//   class AppModuleBasic final : public sdk::types::module::ModuleBasic {
//    public:
//     AppModuleBasic() : ModuleBasic("bank") {}
//     ...
//   };
//   errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
//     types::GenesisState data;
//     return CheckGenesis(amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &data),
//                         [&] { return types::ValidateGenesis(data); });
//   }
class ModuleBasic : public AppModuleBasic {
 public:
  explicit ModuleBasic(std::string_view name);

  cli::CommandPtr GetQueryCmd(const CodecPtr& cdc) const override;  // null
  cli::CommandPtr GetTxCmd(const CodecPtr& cdc) const override;     // null
  std::string Name() const override;
  void RegisterCodec(amino::Codec& cdc) const override;                                      // registers nothing
  void RegisterRESTRoutes(const CLIContext& ctx, client::router::Router& r) const override;  // mounts nothing

 protected:
  // `decoded` is the decoder's answer for the genesis text: a failure comes
  // back as GenesisDecodeError(Name(), decoded) and `check` is not run;
  // otherwise check's answer.
  zyx::errors::Error CheckGenesis(const zyx::errors::Error& decoded,
                                  const std::function<zyx::errors::Error()>& check) const;

 private:
  std::string name_;
};

class BasicManager {
 public:
  BasicManager() = default;
  // Keyed by Name; a later module with the same name replaces the earlier.
  explicit BasicManager(const std::vector<AppModuleBasicPtr>& modules);

  const std::map<std::string, AppModuleBasicPtr>& Modules() const { return modules_; }

  void RegisterCodec(amino::Codec& cdc) const;
  // Module name -> its default genesis.
  std::map<std::string, std::string> DefaultGenesis() const;
  // Each module checks the entry under its name (empty when missing); the
  // first error is returned unchanged and later modules are not asked.
  zyx::errors::Error ValidateGenesis(const std::map<std::string, std::string>& genesis) const;
  void RegisterRESTRoutes(const CLIContext& ctx, client::router::Router& r) const;
  // Adds every module's transaction (query) command that is not null.
  void AddTxCommands(const cli::CommandPtr& root, const CodecPtr& cdc) const;
  void AddQueryCommands(const cli::CommandPtr& root, const CodecPtr& cdc) const;

 private:
  std::map<std::string, AppModuleBasicPtr> modules_;
};

BasicManager NewBasicManager(const std::vector<AppModuleBasicPtr>& modules);

// What ValidateGenesis answers for a genesis text that does not decode:
// "failed to unmarshal <module> genesis state: <cause>", wrapping the cause.
zyx::errors::Error GenesisDecodeError(std::string_view module, const zyx::errors::Error& cause);

}  // namespace zyx::sdk::types::module
