#include "libs/cmap/cmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zyx::cmap {
namespace {

TEST(CMap, Operations) {
  CMap<int> m;
  EXPECT_EQ(m.Get("absent"), std::nullopt);
  EXPECT_FALSE(m.Has("absent"));
  m.Set("a", 1);
  m.Set("b", 2);
  m.Set("a", 3);
  EXPECT_EQ(m.Get("a"), 3);
  EXPECT_TRUE(m.Has("b"));
  EXPECT_EQ(m.Size(), 2u);
  auto keys = m.Keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  auto values = m.Values();
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<int>{2, 3}));
  m.Delete("a");
  m.Delete("a");
  EXPECT_EQ(m.Size(), 1u);
  m.Clear();
  EXPECT_EQ(m.Size(), 0u);
  EXPECT_TRUE(m.Keys().empty());
}

TEST(CMap, ConcurrentWritersAndReaders) {
  CMap<int> m;
  std::vector<std::thread> ts;
  for (int w = 0; w < 4; ++w) {
    ts.emplace_back([&m, w] {
      for (int i = 0; i < 500; ++i) {
        m.Set(std::to_string(w) + ":" + std::to_string(i), i);
        (void)m.Keys();
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(m.Size(), 2000u);
  EXPECT_EQ(m.Keys().size(), 2000u);
}

}  // namespace
}  // namespace zyx::cmap
