// Bounds a blocking GLib call: the cancellable is cancelled when the call
// has not returned within the time given. GLib() must have opened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "libs/keyring/glib_api.h"

namespace zyx::keyring::internal {

class CancelAfter {
 public:
  explicit CancelAfter(std::chrono::milliseconds d) : cancellable_(GLib().g_cancellable_new()) {
    thread_ = std::thread([this, d] {
      std::unique_lock<std::mutex> lock(mu_);
      if (!cv_.wait_for(lock, d, [this] { return done_; })) GLib().g_cancellable_cancel(cancellable_);
    });
  }
  ~CancelAfter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    GLib().g_object_unref(cancellable_);
  }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace zyx::keyring::internal
