// Concurrent use of cache stores over one memory database: a shared cache
// store used by several threads, each also writing through a cache store of
// its own over the shared one (locks taken from the outermost inwards).
// Meant for the thread sanitizer; it checks the final contents too.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/chain-app/store/cachekv/cachekv.h"
#include "framework/chain-app/store/cachekv/db_store.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::sdk::store::cachekv {
namespace {

TEST(CacheKVStressTest, TwoCacheLevelsOverMemDB) {
  auto db = NewDBStore(state_db::cv_db::NewMemDB());
  auto shared = NewStore(db);
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "t" + std::to_string(t) + "/";
      for (int r = 0; r < kRounds; ++r) {
        auto mine = types::AsCacheKVStore(shared->CacheWrap());
        mine->Set(Bytes::FromString(own + std::to_string(r % 17)), Bytes::FromString(std::to_string(r)));
        mine->Delete(Bytes::FromString(own + std::to_string((r + 5) % 17)));
        (void)mine->Get(Bytes::FromString("t" + std::to_string((t + 1) % kThreads) + "/3"));
        {
          auto it = mine->Iterator(ByteView(), ByteView());
          for (; it->Valid(); it->Next()) (void)it->Value();
        }
        mine->Write();
        shared->Set(Bytes::FromString("common"), Bytes::FromString(own));
        if (r % 20 == 0) shared->Write();
        auto it = shared->ReverseIterator(Bytes::FromString(own), ByteView());
        for (; it->Valid(); it->Next()) (void)it->Key();
      }
    });
  }
  for (auto& th : threads) th.join();
  shared->Write();

  // Each thread's last round set key (kRounds-1)%17 and deleted (kRounds+4)%17.
  for (int t = 0; t < kThreads; ++t) {
    const std::string own = "t" + std::to_string(t) + "/";
    EXPECT_EQ(db->Get(Bytes::FromString(own + std::to_string((kRounds - 1) % 17))),
              Bytes::FromString(std::to_string(kRounds - 1)));
    EXPECT_TRUE(db->Get(Bytes::FromString(own + std::to_string((kRounds + 4) % 17))).IsAbsent());
  }
  EXPECT_TRUE(db->Has(Bytes::FromString("common")));
}

}  // namespace
}  // namespace zyx::sdk::store::cachekv
