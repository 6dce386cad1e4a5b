// One Duktape heap with a memory cap and a deadline that interrupts running
// script code. The engine's headers stay in .cpp files: callers that need
// the engine API include "duktape.h" there (this package puts its patched
// copy on their include path).
//
//   duktape::Heap heap(64 << 20);
//   heap.SetDeadline(std::chrono::steady_clock::now() + 1s);
//   duk_peval_string(heap.Ctx(), "while (true) {}");  // fails: "execution timeout"
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

struct duk_hthread;

namespace zyx::duktape {

inline constexpr size_t kDefaultHeapCap = size_t{64} << 20;

class Heap {
 public:
  explicit Heap(size_t capBytes = kDefaultHeapCap);
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // The heap's initial context.
  duk_hthread* Ctx() const { return ctx_; }

  // Running script code throws a RangeError "execution timeout" once the
  // deadline has passed or Interrupt was called, and keeps throwing at every
  // check after that, so a script cannot catch its way past it.
  void SetDeadline(std::chrono::steady_clock::time_point deadline);
  void ClearDeadline();
  // Safe from any thread.
  void Interrupt();
  // Clears the interruption and the deadline and forgets that the check fired.
  void Reset();
  // Whether the check stopped script code since the last Reset.
  bool TimedOut() const;

  // Whether an allocation was refused for the cap since construction.
  bool HitCap() const;
  size_t Used() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  duk_hthread* ctx_ = nullptr;
};

}  // namespace zyx::duktape
