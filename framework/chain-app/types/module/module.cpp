/*
 * Keeps a set of modules by name and fans each application-wide step out to them: codec
 * registration, genesis, REST routes and commands. The modules sit in one map filled by the
 * constructor, and the other methods only walk it. ModuleBasic supplies defaults that do nothing,
 * so a module overrides just what it needs.
 */
#include "framework/chain-app/types/module/module.h"

#include "libs/format/format.h"

namespace zyx::sdk::types::module {

BasicManager::BasicManager(const std::vector<AppModuleBasicPtr>& modules) {
  // If two modules share a name, the later one replaces the earlier.
  for (const auto& m : modules) modules_[m->Name()] = m;
}

BasicManager NewBasicManager(const std::vector<AppModuleBasicPtr>& modules) { return BasicManager(modules); }

void BasicManager::RegisterCodec(amino::Codec& cdc) const {
  for (const auto& [name, m] : modules_) m->RegisterCodec(cdc);
}

std::map<std::string, std::string> BasicManager::DefaultGenesis() const {
  std::map<std::string, std::string> out;
  for (const auto& [name, m] : modules_) out[name] = m->DefaultGenesis();
  return out;
}

errors::Error BasicManager::ValidateGenesis(const std::map<std::string, std::string>& genesis) const {
  for (const auto& [name, m] : modules_) {
    auto it = genesis.find(name);
    // A module with no entry is still validated, with empty text, and must decide itself whether
    // that is acceptable. The first error ends the walk.
    if (auto err = m->ValidateGenesis(it == genesis.end() ? std::string_view() : std::string_view(it->second))) {
      return err;
    }
  }
  return {};
}

void BasicManager::RegisterRESTRoutes(const CLIContext& ctx, client::router::Router& r) const {
  for (const auto& [name, m] : modules_) m->RegisterRESTRoutes(ctx, r);
}

void BasicManager::AddTxCommands(const cli::CommandPtr& root, const CodecPtr& cdc) const {
  for (const auto& [name, m] : modules_) {
    // A null command means the module has none, as in the ModuleBasic defaults, and is skipped.
    if (auto cmd = m->GetTxCmd(cdc)) root->AddCommand(cmd);
  }
}

void BasicManager::AddQueryCommands(const cli::CommandPtr& root, const CodecPtr& cdc) const {
  for (const auto& [name, m] : modules_) {
    if (auto cmd = m->GetQueryCmd(cdc)) root->AddCommand(cmd);
  }
}

ModuleBasic::ModuleBasic(std::string_view name) : name_(name) {}

cli::CommandPtr ModuleBasic::GetQueryCmd(const CodecPtr&) const { return nullptr; }

cli::CommandPtr ModuleBasic::GetTxCmd(const CodecPtr&) const { return nullptr; }

std::string ModuleBasic::Name() const { return name_; }

void ModuleBasic::RegisterCodec(amino::Codec&) const {}

void ModuleBasic::RegisterRESTRoutes(const CLIContext&, client::router::Router&) const {}

zyx::errors::Error ModuleBasic::CheckGenesis(const zyx::errors::Error& decoded,
                                             const std::function<zyx::errors::Error()>& check) const {
  // The check runs only after a successful decode, so it never sees half-read state.
  if (decoded) return GenesisDecodeError(name_, decoded);
  return check();
}

zyx::errors::Error GenesisDecodeError(std::string_view module, const zyx::errors::Error& cause) {
  // Wraps the cause as well as printing it, and names the module that failed.
  return zyx::errors::Wrap(cause, format::Sprintf("failed to unmarshal %s genesis state: %v", module, cause));
}

}  // namespace zyx::sdk::types::module
