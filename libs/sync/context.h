// sync::Context: cancellation and deadlines passed down a call tree.
//
// `Context::Background()` is never done. `WithCancel`, `WithDeadline` and
// `WithTimeout` derive a child; cancelling a context (by `Cancel` or by its
// deadline) closes its `Done()` signal, sets `Err()` to ErrCanceled() or
// ErrDeadlineExceeded(), and cancels every child with the same error.
// Cancelling twice keeps the first error. A Context is a handle: copies share
// one context; a child keeps its parent alive.
//
//   auto ctx = sync::Context::Background().WithTimeout(std::chrono::seconds(5));
//   sync::Select sel;
//   const int got = sel.Receive(replies, reply);
//   sel.Wait(ctx.Done());
//   if (sel.Run() != got) return ctx.Err();
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "libs/errors/errors.h"
#include "libs/sync/signal.h"

namespace zyx::sync {

ZYX_SENTINEL(ErrCanceled, "context canceled")
ZYX_SENTINEL(ErrDeadlineExceeded, "context deadline exceeded")

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: never cancelled; its Cancel does nothing.
  static Context Background();

  Context WithCancel() const;
  // Done at `deadline` at the latest (earlier when the parent is).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(std::chrono::nanoseconds timeout) const;

  // Cancels this context and its children with ErrCanceled().
  void Cancel() const;
  // Closed once the context is cancelled.
  Signal Done() const;
  // No error while not cancelled; then ErrCanceled() or ErrDeadlineExceeded().
  errors::Error Err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;

  struct Core;

 private:
  explicit Context(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  Context Derive(std::optional<Clock::time_point> deadline) const;
  std::shared_ptr<Core> core_;
};

}  // namespace zyx::sync
