/*
 * Keeps a service's state in two atomic flags, started_ and stopped_: 0/0 is new, 1/0 running, 1/1
 * stopped. Start and Stop first claim their flag by compare-and-swap, then check the other one and
 * give the claim back if the move is not allowed, and call the hook through impl_ after that.
 * Reset clears both flags and installs a new quit signal.
 */
#include "libs/service/service.h"

namespace zyx::service {

BaseService::BaseService(log::Logger logger, std::string name, Service* impl)
    : Logger(std::move(logger)), name_(std::move(name)), impl_(impl ? impl : this) {}

void BaseService::Record(void (log::Logger::*fn)(std::string_view, std::initializer_list<log::Value>) const,
                         const std::string& text) const {
  (Logger.*fn)(text, {"impl", impl_->String()});
}

bool BaseService::IsRunning() const { return started_.load() == 1 && stopped_.load() == 0; }

errors::Error BaseService::OnReset() { throw errors::Panic("The service cannot be reset"); }

// Returns a copy under the lock because Reset replaces quit_.
sync::Signal BaseService::Quit() const {
  std::lock_guard<std::mutex> l(quit_mu_);
  return quit_;
}

errors::Error BaseService::Start() {
  uint32_t expected = 0;
  if (!started_.compare_exchange_strong(expected, 1)) {
    // A stopped service answers that it is stopped, not that it runs.
    if (stopped_.load() == 1) {
      Record(&log::Logger::Error, "Not starting " + name_ + " -- already stopped");
      return ErrAlreadyStopped();
    }
    Record(&log::Logger::Debug, "Not starting " + name_ + " -- already started");
    return ErrAlreadyStarted();
  }
  // The claim can succeed while another thread's Stop has stopped_ at 1, so it is undone.
  if (stopped_.load() == 1) {
    Record(&log::Logger::Error, "Not starting " + name_ + " -- already stopped");
    started_.store(0);
    return ErrAlreadyStopped();
  }
  Record(&log::Logger::Info, "Starting " + name_);
  // A failed hook clears started_, so Start can be tried again.
  if (errors::Error err = impl_->OnStart()) {
    started_.store(0);
    return err;
  }
  return {};
}

errors::Error BaseService::Stop() {
  uint32_t expected = 0;
  if (!stopped_.compare_exchange_strong(expected, 1)) {
    Record(&log::Logger::Debug, "Stopping " + name_ + " (ignoring: already stopped)");
    return ErrAlreadyStopped();
  }
  // Without restoring stopped_, a later Start would be refused as already stopped.
  if (started_.load() == 0) {
    Record(&log::Logger::Error, "Not stopping " + name_ + " -- have not been started yet");
    stopped_.store(0);
    return ErrNotStarted();
  }
  Record(&log::Logger::Info, "Stopping " + name_);
  // The hook returns before the signal closes, so waiters wake after the cleanup.
  impl_->OnStop();
  Quit().Close();
  return {};
}

errors::Error BaseService::Reset() {
  uint32_t expected = 1;
  if (!stopped_.compare_exchange_strong(expected, 0)) {
    Record(&log::Logger::Debug, "Can't reset " + name_ + ". Not stopped");
    return errors::Error::New("can't reset running " + name_);
  }
  expected = 1;
  started_.compare_exchange_strong(expected, 0);
  {
    std::lock_guard<std::mutex> l(quit_mu_);
    quit_ = sync::Signal();
  }
  // Runs last: if the hook throws, the service is already back at 0/0.
  return impl_->OnReset();
}

}  // namespace zyx::service
