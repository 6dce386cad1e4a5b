// The service half shared by the clients: the lifecycle operations of
// `Client` answered by one service::BaseService whose hooks are the
// client's own OnStart, OnStop and OnReset.
#pragma once

#include <string>

#include "core/abci/client/client.h"
#include "libs/log/logger.h"
#include "libs/service/service.h"

namespace zyx::abci::client::detail {

class ClientBase : public Client {
 public:
  bool IsRunning() const override { return base_.IsRunning(); }
  errors::Error Start() override { return base_.Start(); }
  errors::Error Stop() override { return base_.Stop(); }
  // Not supported: fatal ("The service cannot be reset").
  errors::Error Reset() override { return base_.Reset(); }
  errors::Error OnReset() override { return base_.OnReset(); }
  errors::Error OnStart() override { return {}; }
  void OnStop() override {}
  sync::Signal Quit() const override { return base_.Quit(); }
  std::string String() const override { return base_.String(); }
  void SetLogger(log::Logger l) override { base_.SetLogger(std::move(l)); }

 protected:
  explicit ClientBase(std::string name) : base_(log::Logger(), std::move(name), this) {}
  const log::Logger& Logger() const { return base_.Logger; }

 private:
  service::BaseService base_;
};

}  // namespace zyx::abci::client::detail

// The overriding declarations of the table's client forms, for a client class:
//   ZYX_ABCI_CLIENT_METHODS(ZYX_ABCI_CLIENT_OVERRIDE)
#define ZYX_ABCI_CLIENT_OVERRIDE(Name, Params, AppParams, Args) \
  ReqResPtr Name##Async Params override;                        \
  SyncResult<types::Response##Name> Name##Sync Params override;
