/*
 * Runs a Duktape heap under a memory cap and a time limit. The engine gets the address of State as
 * its user data and passes it to the allocator functions, which keep the count of live bytes, and
 * to the timeout check, which reads the deadline and the interrupt flag. The allocation fields are
 * plain because they belong to the heap's own thread; the stop signals are atomic so that another
 * thread can set them while a script runs.
 */
#include "libs/duktape/heap.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "duktape.h"

namespace zyx::duktape {

struct Heap::State {
  size_t cap = 0;
  size_t used = 0;  // only the heap's own thread allocates
  bool hitCap = false;
  // Steady-clock nanoseconds; 0: no deadline.
  std::atomic<int64_t> deadline{0};
  std::atomic<bool> interrupted{false};
  std::atomic<bool> fired{false};
};

namespace {

// Every block carries its size in front, so the cap counts what is live.
constexpr size_t kHeader = alignof(std::max_align_t);

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void* CappedAlloc(void* udata, duk_size_t size) {
  auto* st = static_cast<Heap::State*>(udata);
  if (size == 0) return nullptr;
  // Testing size against the cap first keeps cap - size from wrapping. With cap 100 and 70 in use,
  // 30 bytes fit (70 > 70 is false) and 31 are refused. The header bytes are not counted.
  if (size > st->cap || st->used > st->cap - size) {
    st->hitCap = true;
    return nullptr;
  }
  auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (p == nullptr) return nullptr;
  std::memcpy(p, &size, sizeof(size));
  st->used += size;
  // The header is as long as the strictest alignment, so the address after it is aligned as
  // malloc's own.
  return p + kHeader;
}

void CappedFree(void* udata, void* ptr) {
  if (ptr == nullptr) return;
  auto* st = static_cast<Heap::State*>(udata);
  auto* p = static_cast<unsigned char*>(ptr) - kHeader;
  size_t size;
  std::memcpy(&size, p, sizeof(size));
  st->used -= size;
  std::free(p);
}

void* CappedRealloc(void* udata, void* ptr, duk_size_t size) {
  if (ptr == nullptr) return CappedAlloc(udata, size);
  if (size == 0) {
    CappedFree(udata, ptr);
    return nullptr;
  }
  auto* st = static_cast<Heap::State*>(udata);
  auto* p = static_cast<unsigned char*>(ptr) - kHeader;
  size_t old;
  std::memcpy(&old, p, sizeof(old));
  // The old block is left out of the sum: with cap 100, 90 in use and an old block of 40, a new
  // size up to 50 fits. A refusal leaves the old block alive and still counted, as realloc's
  // contract demands.
  size_t others = st->used - old;
  if (size > st->cap || others > st->cap - size) {
    st->hitCap = true;
    return nullptr;
  }
  auto* q = static_cast<unsigned char*>(std::realloc(p, size + kHeader));
  if (q == nullptr) return nullptr;
  std::memcpy(q, &size, sizeof(size));
  st->used = others + size;
  return q + kHeader;
}

// Reached only for errors outside any protected call, which the callers
// of this package never leave; there is no way back into the caller.
void Fatal(void*, const char* msg) {
  std::fprintf(stderr, "duktape: fatal error: %s\n", msg ? msg : "(none)");
  std::abort();
}

}  // namespace

Heap::Heap(size_t capBytes) : state_(std::make_unique<State>()) {
  state_->cap = capBytes;
  ctx_ = duk_create_heap(CappedAlloc, CappedRealloc, CappedFree, state_.get(), Fatal);
  if (ctx_ == nullptr) throw std::bad_alloc();
}

Heap::~Heap() {
  // Destroying the heap calls CappedFree, which reads State, so it must happen before the member
  // state_ is released.
  if (ctx_ != nullptr) duk_destroy_heap(ctx_);
}

void Heap::SetDeadline(std::chrono::steady_clock::time_point deadline) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  // Zero means no deadline, so a deadline of exactly 0 ns is moved to 1.
  state_->deadline.store(ns == 0 ? 1 : ns, std::memory_order_relaxed);
}

void Heap::ClearDeadline() { state_->deadline.store(0, std::memory_order_relaxed); }

void Heap::Interrupt() { state_->interrupted.store(true, std::memory_order_release); }

// hitCap and used are kept, as they describe the memory and not the run.
void Heap::Reset() {
  state_->interrupted.store(false, std::memory_order_relaxed);
  state_->deadline.store(0, std::memory_order_relaxed);
  state_->fired.store(false, std::memory_order_relaxed);
}

bool Heap::TimedOut() const { return state_->fired.load(std::memory_order_relaxed); }
bool Heap::HitCap() const { return state_->hitCap; }
size_t Heap::Used() const { return state_->used; }

}  // namespace zyx::duktape

// The engine calls this from its bytecode executor every few thousand
// instructions; a non-zero answer throws "execution timeout" into the script.
extern "C" int zyx_duk_exec_timeout_check(void* udata) {
  auto* st = static_cast<zyx::duktape::Heap::State*>(udata);
  if (st == nullptr) return 0;
  // The interrupt flag comes first and spares the clock read. Neither it nor the deadline is
  // cleared here, so later checks stop the script again.
  bool stop = st->interrupted.load(std::memory_order_acquire);
  if (!stop) {
    int64_t d = st->deadline.load(std::memory_order_relaxed);
    stop = d != 0 && zyx::duktape::NowNs() >= d;
  }
  if (stop) st->fired.store(true, std::memory_order_relaxed);
  return stop ? 1 : 0;
}
