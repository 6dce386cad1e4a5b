/*
 * Runs small scripts to show that endless loops end with an error, whether by deadline or by
 * interrupt, and that memory growth stops at the cap.
 */
#include "libs/duktape/heap.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "duktape.h"

namespace zyx::duktape {
namespace {

using namespace std::chrono_literals;

std::string EvalError(Heap& heap, const char* src) {
  duk_context* ctx = heap.Ctx();
  if (duk_peval_string(ctx, src) == 0) {
    duk_pop(ctx);
    return "";
  }
  // The text is copied into a std::string before the pop, since popping may free the engine's
  // string. Both paths leave the stack as they found it.
  std::string text = duk_safe_to_string(ctx, -1);
  duk_pop(ctx);
  return text;
}

TEST(Heap, DeadlineStopsEndlessLoopEvenWhenCaught) {
  Heap heap;
  heap.SetDeadline(std::chrono::steady_clock::now() + 20ms);
  EXPECT_EQ(EvalError(heap, "while (true) { try { while (true) {} } catch (e) {} }"), "RangeError: execution timeout");
  EXPECT_TRUE(heap.TimedOut());
  heap.Reset();
  EXPECT_FALSE(heap.TimedOut());
  EXPECT_EQ(EvalError(heap, "var x = 0; for (var i = 0; i < 100000; i++) x += i;"), "");
}

TEST(Heap, InterruptFromAnotherThread) {
  Heap heap;
  // The flag persists, so it does not matter whether the thread runs before or during the script.
  std::thread t([&] { heap.Interrupt(); });
  EXPECT_EQ(EvalError(heap, "while (true) {}"), "RangeError: execution timeout");
  t.join();
  EXPECT_TRUE(heap.TimedOut());
}

TEST(Heap, CapRefusesAllocationWithAnError) {
  Heap heap(size_t{4} << 20);
  // The array keeps each string reachable, so garbage collection cannot make room.
  std::string err = EvalError(heap, "var a = [], s = 'x'; while (true) { s = s + s; a.push(s + '.'); }");
  EXPECT_NE(err, "");
  EXPECT_TRUE(heap.HitCap());
  EXPECT_LE(heap.Used(), size_t{4} << 20);
}

}  // namespace
}  // namespace zyx::duktape
