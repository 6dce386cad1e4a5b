/*
 * Checks the memory database through its public interface: what an iterator fixes and what it
 * reads live, the copying of values, the printed and counted contents, and batches. The last test
 * runs one writer against three readers and uses the parity of the key count to detect a batch
 * seen in part.
 */
#include "libs/state-db/cv-db/mem_db.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace zyx::state_db::cv_db {
namespace {

TEST(MemDBTest, IteratorFixesKeysButReadsValuesLive) {
  auto db = NewMemDB();
  ASSERT_FALSE(db->Set("a", "1"));
  ASSERT_FALSE(db->Set("b", "2"));
  ASSERT_FALSE(db->Set("c", "3"));
  // The key list a, b, c is fixed here; the three changes below come after it.
  auto it = std::move(db->Iterator(std::nullopt, std::nullopt).value);
  ASSERT_FALSE(db->Delete("b"));     // still visited, value absent
  ASSERT_FALSE(db->Set("c", "33"));  // the new value shows
  ASSERT_FALSE(db->Set("d", "4"));   // not visited
  std::vector<std::pair<std::string, Bytes>> seen;
  for (; it->Valid(); it->Next()) seen.emplace_back(it->Key().str(), it->Value());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, Bytes>>{
                      {"a", Bytes::FromString("1")}, {"b", Bytes()}, {"c", Bytes::FromString("33")}}));
}

TEST(MemDBTest, HandsOutCopies) {
  auto db = NewMemDB();
  std::string value = "abc";
  ASSERT_FALSE(db->Set("k", value));
  // Changing the caller's buffer after Set must not reach the stored bytes.
  value[0] = 'X';
  Bytes got = db->Get("k").value;
  EXPECT_EQ(got, Bytes::FromString("abc"));
  // Overwriting the key must not alter the copy already handed out.
  ASSERT_FALSE(db->Set("k", "zzz"));
  EXPECT_EQ(got, Bytes::FromString("abc"));
}

TEST(MemDBTest, StatsAndPrint) {
  auto db = NewMemDB();
  EXPECT_EQ(db->Stats(), (Stats{{"database.type", "memDB"}, {"database.size", "0"}}));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(db->Print());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  ASSERT_FALSE(db->Set(Bytes{0x0A, 0xFF}, Bytes{0x00, 0x01}));
  // An absent value is stored as an empty one: the key counts towards the size and prints with
  // empty brackets.
  ASSERT_FALSE(db->Set(Bytes{0x61}, std::nullopt));
  EXPECT_EQ(db->Stats().at("database.size"), "2");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(db->Print());
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The table's own order: either line may come first.
  EXPECT_TRUE(out == "[0AFF]:\t[0001]\n[61]:\t[]\n" || out == "[61]:\t[]\n[0AFF]:\t[0001]\n") << out;
}

TEST(MemDBTest, ClosedBatchWritesNothing) {
  auto db = NewMemDB();
  BatchPtr b = db->NewBatch();
  b->Set("k", "v");
  b->Close();
  // Close emptied the list of operations, so Write has nothing to apply and still reports no
  // error.
  ASSERT_FALSE(b->Write());
  EXPECT_TRUE(db->Get("k").value.IsAbsent());
  EXPECT_FALSE(db->Close());
  ASSERT_FALSE(db->Set("k", "v"));  // Close keeps the database usable
  EXPECT_EQ(db->Get("k").value, Bytes::FromString("v"));
}

// Readers never see a batch half applied: every batch adds two keys, so the
// size a reader sees is always even. Run under ThreadSanitizer too.
TEST(MemDBTest, BatchesAreAtomicToReaders) {
  auto db = NewMemDB();
  constexpr int kBatches = 300;
  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  std::thread writer([&] {
    for (int i = 0; i < kBatches; ++i) {
      BatchPtr b = db->NewBatch();
      b->Set("x" + std::to_string(i), "v");
      b->Set("y" + std::to_string(i), "v");
      // Alternating covers both paths: WriteSync sends its last operation through the Sync method,
      // and must hold the lock across the batch just as Write does.
      if (i % 2 == 0) {
        EXPECT_FALSE(b->Write());
      } else {
        EXPECT_FALSE(b->WriteSync());
      }
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      while (!done) {
        if (r == 0) {
          // Reader 0 checks the size under the lock; the other two count the keys an iterator was
          // given.
          if (std::stoi(db->Stats().at("database.size")) % 2 != 0) ++odd;
        } else {
          // The keys are copied in one hold of the lock, so their count must be even although the
          // writer goes on during the walk.
          auto it = std::move(db->Iterator(std::nullopt, std::nullopt).value);
          int n = 0;
          for (; it->Valid(); it->Next()) {
            it->Value();
            ++n;
          }
          if (n % 2 != 0) ++odd;
        }
        // The key may not be there yet; a missing key is no error either way.
        EXPECT_FALSE(db->Get("x1").err);
        EXPECT_FALSE(db->Has("y2").err);
      }
    });
  }
  // The writer sets done as its last step, which is what lets the readers leave their loops.
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd.load(), 0);
  // The key names do not repeat, so 300 batches of two leave 600 entries.
  EXPECT_EQ(db->Stats().at("database.size"), std::to_string(2 * kBatches));
}

}  // namespace
}  // namespace zyx::state_db::cv_db
