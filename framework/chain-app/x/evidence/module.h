// The evidence module basic, holding the evidence handlers given to it: an
// outside module with its own evidence kind supplies one handler (its
// submission command and REST handler). The module is in no module list
// of the client.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/module/module.h"
#include "framework/chain-app/x/evidence/client/rest/rest.h"
#include "framework/chain-app/x/evidence/types/evidence.h"

namespace zyx::sdk::evidence {

// The module's values at its top level.
using types::DoubleSignJailEndTime;
using types::kKeyMaxEvidenceAge;
using types::ModuleCdc;

using CLIHandlerFn = std::function<::zyx::cli::CommandPtr(const sdk::types::module::CodecPtr& cdc)>;
using RESTHandlerFn = std::function<client::rest::EvidenceRESTHandler(const sdk::types::module::CLIContext& ctx)>;

struct EvidenceHandler {
  CLIHandlerFn CLIHandler;
  RESTHandlerFn RESTHandler;
};

class AppModuleBasic final : public sdk::types::module::ModuleBasic {
 public:
  explicit AppModuleBasic(std::vector<EvidenceHandler> handlers = {})
      : ModuleBasic("evidence"), evidence_handlers_(std::move(handlers)) {}

  // ModuleCdc JSON of the default genesis.
  std::string DefaultGenesis() const override;
  ::zyx::cli::CommandPtr GetQueryCmd(const sdk::types::module::CodecPtr& cdc) const override;
  // Every handler's command under `evidence submit`, in order.
  ::zyx::cli::CommandPtr GetTxCmd(const sdk::types::module::CodecPtr& cdc) const override;
  void RegisterCodec(amino::Codec& cdc) const override;
  // Calls every handler's REST function (nothing mounts what they give),
  // then registers the three query routes.
  void RegisterRESTRoutes(const sdk::types::module::CLIContext& ctx, sdk::client::router::Router& r) const override;
  zyx::errors::Error ValidateGenesis(std::string_view genesis) const override;

 private:
  std::vector<EvidenceHandler> evidence_handlers_;
};

}  // namespace zyx::sdk::evidence
