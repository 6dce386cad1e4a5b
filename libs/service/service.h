// The service lifecycle shared by long-lived components: start once, stop
// once, tell whether running, and signal the end to whoever waits.
//
//   class Server : public service::BaseService {
//    public:
//     explicit Server(log::Logger l) : BaseService(std::move(l), "Server") {}
//     errors::Error OnStart() override { ...; return {}; }
//     void OnStop() override { ... }
//   };
//
// Concurrency: Start, Stop and IsRunning may be called from any thread; the
// compare-and-swap on each flag lets exactly one caller win a start and one
// a stop, so OnStart and OnStop run at most once per cycle and the quit
// signal closes exactly once. Stop does NOT wait for a running OnStart: some
// services' OnStart runs until they stop (a connection's write loop) or
// retries for ever (a client that keeps dialling), so OnStop may run while
// OnStart is still running. A service whose OnStop can meet its OnStart
// guards its own state. Reset is called only when no other thread uses the
// service; SetLogger before the service starts.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "libs/errors/errors.h"
#include "libs/log/logger.h"
#include "libs/sync/signal.h"

namespace zyx::service {

ZYX_SENTINEL(ErrAlreadyStarted, "already started")
ZYX_SENTINEL(ErrAlreadyStopped, "already stopped")
ZYX_SENTINEL(ErrNotStarted, "not started")

class Service {
 public:
  virtual ~Service() = default;
  virtual bool IsRunning() const = 0;
  virtual errors::Error OnReset() = 0;
  virtual errors::Error OnStart() = 0;
  virtual void OnStop() = 0;
  // Closed when the service stops.
  virtual sync::Signal Quit() const = 0;
  virtual errors::Error Reset() = 0;
  virtual void SetLogger(log::Logger l) = 0;
  virtual errors::Error Start() = 0;
  virtual errors::Error Stop() = 0;
  virtual std::string String() const = 0;
};

class BaseService : public Service {
 public:
  // `impl` is the service whose hooks Start, Stop and Reset call; by
  // default the object itself (a class deriving from BaseService).
  BaseService(log::Logger logger, std::string name, Service* impl = nullptr);

  bool IsRunning() const override;
  // Default hooks: OnStart succeeds, OnStop does nothing, OnReset is fatal
  // ("The service cannot be reset").
  errors::Error OnReset() override;
  errors::Error OnStart() override { return {}; }
  void OnStop() override {}
  sync::Signal Quit() const override;
  errors::Error Reset() override;
  void SetLogger(log::Logger l) override { Logger = std::move(l); }
  errors::Error Start() override;
  errors::Error Stop() override;
  std::string String() const override { return name_; }
  // Blocks until the quit signal closes.
  void Wait() const { Quit().Wait(); }

  // Where the lifecycle records go.
  log::Logger Logger;

 private:
  void Record(void (log::Logger::*fn)(std::string_view, std::initializer_list<log::Value>) const,
              const std::string& text) const;

  std::string name_;
  std::atomic<uint32_t> started_{0};
  std::atomic<uint32_t> stopped_{0};
  mutable std::mutex quit_mu_;
  sync::Signal quit_;
  Service* impl_;
};

}  // namespace zyx::service
