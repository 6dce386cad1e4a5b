/*
 * Builds a tree of cancellable contexts. Derive gives each new Core a strong pointer to its
 * parent, while a cancellable parent lists its children weakly, so an abandoned child can be
 * freed. Explicit cancels, deadline timers and a parent's end all go through CancelCore, which
 * settles the error under the core's mutex, then releases it to close the signal and walk the
 * children.
 */
#include "libs/sync/context.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "libs/sync/timer.h"

namespace zyx::sync {

// mu guards err, children and timer. The parent and deadline are set before the core is shared and
// then stay fixed, so they are read without it.
struct Context::Core {
  std::mutex mu;
  const bool cancellable;
  Signal done;
  errors::Error err;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<Core> parent;
  std::vector<std::weak_ptr<Core>> children;
  std::unique_ptr<Timer> timer;  // the deadline

  explicit Core(bool can_cancel) : cancellable(can_cancel) {}
};

namespace {

void CancelCore(const std::shared_ptr<Context::Core>& c, const errors::Error& err, bool detach_from_parent) {
  if (!c->cancellable) return;
  std::vector<std::weak_ptr<Context::Core>> children;
  std::unique_ptr<Timer> timer;
  {
    std::lock_guard<std::mutex> lk(c->mu);
    if (c->err) return;
    c->err = err;
    children.swap(c->children);
    timer = std::move(c->timer);
  }
  // err is already set, so a thread woken by Done finds it in Err.
  c->done.Close();
  for (const auto& w : children)
    if (auto child = w.lock()) CancelCore(child, err, false);
  if (detach_from_parent && c->parent) {
    std::lock_guard<std::mutex> lk(c->parent->mu);
    auto& sib = c->parent->children;
    sib.erase(std::remove_if(sib.begin(), sib.end(),
                             [&c](const std::weak_ptr<Context::Core>& w) {
                               auto p = w.lock();
                               return !p || p == c;
                             }),
              sib.end());
  }
  if (timer) timer->Stop();
  // `timer` is destroyed here; from its own thread it only detaches.
}

}  // namespace

Context Context::Background() {
  static const Context background(std::make_shared<Core>(false));
  return background;
}

Context Context::WithCancel() const { return Derive(std::nullopt); }

Context Context::WithDeadline(Clock::time_point deadline) const { return Derive(deadline); }

Context Context::WithTimeout(std::chrono::nanoseconds timeout) const { return Derive(Clock::now() + timeout); }

Context Context::Derive(std::optional<Clock::time_point> deadline) const {
  auto child = std::make_shared<Core>(true);
  child->parent = core_;
  const auto parent_deadline = Deadline();
  child->deadline = deadline;
  // With the parent due in 3 s and the child in 5 s, the child reports 3 s and gets no timer.
  if (parent_deadline && (!deadline || *parent_deadline < *deadline)) {
    // The parent ends first and takes the child with it.
    child->deadline = parent_deadline;
    deadline.reset();
  }

  errors::Error parent_err;
  if (core_->cancellable) {
    // The error check and the registration share one lock: a concurrent cancel either finds the
    // child listed or leaves an error seen here.
    std::lock_guard<std::mutex> lk(core_->mu);
    parent_err = core_->err;
    if (!parent_err) {
      auto& kids = core_->children;
      kids.erase(std::remove_if(kids.begin(), kids.end(), [](const auto& w) { return w.expired(); }), kids.end());
      kids.push_back(child);
    }
  }
  if (parent_err) {
    CancelCore(child, parent_err, false);
    return Context(child);
  }
  if (deadline) {
    if (Clock::now() >= *deadline) {
      CancelCore(child, ErrDeadlineExceeded(), true);
      return Context(child);
    }
    // The child owns the timer, so a strong capture would form a cycle and keep both alive.
    std::weak_ptr<Core> weak = child;
    auto timer = std::make_unique<Timer>([weak] {
      if (auto c = weak.lock()) CancelCore(c, ErrDeadlineExceeded(), true);
    });
    timer->ResetAt(*deadline);
    std::lock_guard<std::mutex> lk(child->mu);
    // The child may have been cancelled since the timer was armed. Its CancelCore has then already
    // run, so the timer is dropped here instead of stored.
    if (!child->err) child->timer = std::move(timer);
  }
  return Context(child);
}

void Context::Cancel() const { CancelCore(core_, ErrCanceled(), true); }

Signal Context::Done() const { return core_->done; }

errors::Error Context::Err() const {
  std::lock_guard<std::mutex> lk(core_->mu);
  return core_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return core_->deadline; }

}  // namespace zyx::sync
