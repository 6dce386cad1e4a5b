// The block workers: every item of a batch runs exactly once, whether a
// thread or the caller (RunOrWait) takes it; a cancel skips only what no one
// took; WaitAll returns when the caller ran the items itself.
#include "chain/testutil/nodeapp/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace zyx::chain::testutil::nodeapp {
namespace {

TEST(Workers, EachItemRunsOnceWhoeverTakesIt) {
  for (const size_t threads : {0, 1, 3}) {
    SCOPED_TRACE(threads);
    Workers w(threads);
    constexpr size_t kItems = 2000;
    std::vector<std::atomic<int>> runs(kItems);
    w.Run(kItems, [&](size_t i) { runs[i].fetch_add(1); });
    // The caller takes every item in order, as DeliverTx does.
    for (size_t i = 0; i < kItems; ++i) {
      w.RunOrWait(i);
      ASSERT_EQ(runs[i].load(), 1) << i;
    }
    w.WaitAll();
    for (size_t i = 0; i < kItems; ++i) ASSERT_EQ(runs[i].load(), 1) << i;

    // A cancel halfway: what ran, ran once; the next batch runs in full.
    std::vector<std::atomic<int>> again(kItems);
    w.Run(kItems, [&](size_t i) { again[i].fetch_add(1); });
    for (size_t i = 0; i < kItems / 2; ++i) w.RunOrWait(i);
    w.Cancel();
    for (size_t i = 0; i < kItems; ++i) ASSERT_LE(again[i].load(), 1) << i;
    for (size_t i = 0; i < kItems / 2; ++i) ASSERT_EQ(again[i].load(), 1) << i;
    for (size_t i = 0; i < kItems; ++i) w.Wait(i);  // skipped items count as finished

    std::atomic<int> third{0};
    w.Run(100, [&](size_t) { third.fetch_add(1); });
    for (size_t i = 0; i < 100; ++i) w.RunOrWait(i);
    w.WaitAll();
    EXPECT_EQ(third.load(), 100);
  }
}

}  // namespace
}  // namespace zyx::chain::testutil::nodeapp
