/*
 * Gives default-built messages, whose pointers are null, shared empty objects to return, and
 * guards a subscription's end reason with a lock that readers can share.
 */
#include "libs/pubsub/subscription.h"

#include <mutex>

namespace zyx::pubsub {

const pubsub::Events& Message::Events() const {
  static const pubsub::Events kNone;
  return events_ ? *events_ : kNone;
}

const std::any& Message::Data() const {
  static const std::any kNone;
  return data_ ? *data_ : kNone;
}

errors::Error Subscription::Err() const {
  std::shared_lock<std::shared_mutex> l(mtx_);
  return err_;
}

void Subscription::Cancel(errors::Error reason) {
  {
    std::unique_lock<std::shared_mutex> l(mtx_);
    err_ = std::move(reason);
  }
  // Closed after the lock is released, so a woken reader can call Err() without waiting for this
  // thread.
  cancelled_.Close();
}

}  // namespace zyx::pubsub
