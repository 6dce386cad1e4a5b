// One sealed codec shared by many threads: lookups of cached type
// information and first meetings of new types race safely (run under
// ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "libs/amino/json/register.h"
#include "libs/amino/testing_types_test.h"

namespace zyx::amino {
namespace {

using testing::Example1;
using testing::Key;
using testing::Key4;
using testing::KeySet;

struct Fresh {
  std::vector<Example1> items;
  ZYX_RECORD(Fresh, "amino.Fresh", F(&Fresh::items, "Items"));
};

TEST(ConcurrencyTest, ThreadsShareOneCodec) {
  Codec cdc;
  cdc.RegisterInterface<Key>();
  cdc.RegisterConcrete<Key4>("amino/Key4");
  cdc.RegisterConcrete<KeySet>("amino/KeySet");
  cdc.Seal();

  auto set = std::make_shared<KeySet>();
  set->k = 1;
  set->keys = {std::make_shared<Key4>(std::array<uint8_t, 4>{1, 2, 3, 4}), std::make_shared<KeySet>()};
  const std::shared_ptr<Key> key = set;
  const Bytes want = cdc.MustMarshalBinaryBare(key);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (cdc.MustMarshalBinaryBare(key) != want) ++failures;
        std::shared_ptr<Key> back;
        if (cdc.UnmarshalBinaryBare(want, &back) || back == nullptr) ++failures;
        // Every thread meets this type for the first time at about once.
        Fresh f{{Example1{"n", t, true, 0, {}, {}, i}}};
        Fresh g;
        if (cdc.UnmarshalBinaryBare(cdc.MustMarshalBinaryBare(f), &g) || g.items.size() != 1) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace zyx::amino
