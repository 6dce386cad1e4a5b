#include "libs/state-db/cv-db/mem_db.h"

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/state-db/cv-db/sorted_mem_db_test.h"

namespace zyx::state_db::cv_db {
namespace {

TEST(MemDBTest, IteratorFixesKeysButReadsValuesLive) {
  auto db = NewMemDB();
  ASSERT_FALSE(db->Set("a", "1"));
  ASSERT_FALSE(db->Set("b", "2"));
  ASSERT_FALSE(db->Set("c", "3"));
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
  value[0] = 'X';
  Bytes got = db->Get("k").value;
  EXPECT_EQ(got, Bytes::FromString("abc"));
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
          if (std::stoi(db->Stats().at("database.size")) % 2 != 0) ++odd;
        } else {
          auto it = std::move(db->Iterator(std::nullopt, std::nullopt).value);
          int n = 0;
          for (; it->Valid(); it->Next()) {
            it->Value();
            ++n;
          }
          if (n % 2 != 0) ++odd;
        }
        EXPECT_FALSE(db->Get("x1").err);
        EXPECT_FALSE(db->Has("y2").err);
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(db->Stats().at("database.size"), std::to_string(2 * kBatches));
}

// Random operation streams, each run on the memory database and on the plain
// sorted form: every answer (reads, iterators made at any point and walked
// while writes go on, batches, sizes) must be the same. The shapes stress
// the key order (bytes above 0x7F, the empty key, absent bounds and keys),
// long write runs between range reads (keys written and removed before any
// read, enough of them to be swept), and reads between every few writes.
struct StreamShape {
  const char* name;
  int keys;  // the pool the stream's keys are drawn from
  int steps;
  int iterate_per;  // one iterator made per this many steps (about)
  int delete_per;   // of every 10 writes, this many are deletes
  int max_len;      // of a key
};

class MemDBStream {
 public:
  MemDBStream(const StreamShape& shape, uint64_t seed) : shape_(shape), rng_(seed) {
    // Bytes on both sides of 0x7F, so a signed comparison would misorder.
    static constexpr uint8_t kAlphabet[] = {0x00, 0x01, 'a', 'b', 0x7F, 0x80, 0xFF};
    pool_.emplace_back();  // the empty key
    for (int i = 1; i < shape.keys; ++i) {
      std::string k;
      const size_t len = 1 + rng_() % shape.max_len;
      for (size_t j = 0; j < len; ++j) k.push_back(static_cast<char>(kAlphabet[rng_() % sizeof(kAlphabet)]));
      pool_.push_back(std::move(k));
    }
  }

  void Run() {
    for (step_ = 0; step_ < shape_.steps; ++step_) {
      const uint32_t r = rng_() % 100;
      if (r < 55) {
        Write(*db_, *oracle_);
      } else if (r < 63) {
        Read();
      } else if (r < 75) {
        Batch();
      } else if (r < 93) {
        Step();
      } else if (shape_.iterate_per <= 1 || rng_() % shape_.iterate_per < 8) {
        Open();
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_EQ(db_->Stats(), oracle_->Stats()) << Where();
    while (!open_.empty()) {
      Step();
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

 private:
  struct Pair {
    IteratorPtr got, want;
  };

  std::string Where() const { return std::string(shape_.name) + ", step " + std::to_string(step_); }
  ByteView Key() {
    const uint32_t r = rng_() % 50;
    if (r == 0) return ByteView();  // absent: the empty key
    return ByteView(pool_[rng_() % pool_.size()]);
  }
  Bytes Value() {
    if (rng_() % 10 == 0) return Bytes();  // absent: stored empty
    std::string v(rng_() % 5, '\0');
    for (char& c : v) c = static_cast<char>(rng_());
    return Bytes::FromString(v);
  }
  ByteView Bound(std::string& buf) {
    switch (rng_() % 6) {
      case 0: return ByteView();                    // open
      case 1: return ByteView(std::string_view());  // present and empty
      case 2: {                                     // a key in no pool
        buf.assign(1 + rng_() % 3, static_cast<char>(rng_() % 256));
        return ByteView(buf);
      }
      default: return ByteView(pool_[rng_() % pool_.size()]);
    }
  }

  // On the databases or on a batch of each.
  template <class Got, class Want>
  void Write(Got& got, Want& want) {
    const ByteView k = Key();
    if (static_cast<int>(rng_() % 10) < shape_.delete_per) {
      (void)got.Delete(k);
      (void)want.Delete(k);
    } else {
      const Bytes v = Value();
      (void)got.Set(k, v);
      (void)want.Set(k, v);
    }
  }

  void Read() {
    const ByteView k = Key();
    const auto g = db_->Get(k);
    const auto w = oracle_->Get(k);
    ASSERT_EQ(g.value, w.value) << Where() << ": Get " << Bytes(k);
    ASSERT_EQ(db_->Has(k).value, oracle_->Has(k).value) << Where() << ": Has " << Bytes(k);
  }

  void Batch() {
    BatchPtr got = db_->NewBatch(), want = oracle_->NewBatch();
    const int n = 1 + static_cast<int>(rng_() % 20);
    for (int i = 0; i < n; ++i) Write(*got, *want);
    switch (rng_() % 6) {
      case 0:  // closed: writes nothing
        got->Close();
        want->Close();
        break;
      case 1:  // written twice: the same operations again
        ASSERT_FALSE(got->Write());
        ASSERT_FALSE(want->Write());
        [[fallthrough]];
      case 2:
        ASSERT_FALSE(got->WriteSync());
        ASSERT_FALSE(want->WriteSync());
        break;
      default: ASSERT_FALSE(got->Write()); ASSERT_FALSE(want->Write());
    }
  }

  void Open() {
    if (open_.size() >= 4) return;
    std::string sb, eb;
    const ByteView start = Bound(sb), end = Bound(eb);
    const bool reverse = rng_() % 2 == 0;
    Pair p;
    p.got = std::move((reverse ? db_->ReverseIterator(start, end) : db_->Iterator(start, end)).value);
    p.want = std::move((reverse ? oracle_->ReverseIterator(start, end) : oracle_->Iterator(start, end)).value);
    ASSERT_EQ(p.got->Domain(), p.want->Domain()) << Where();
    open_.push_back(std::move(p));
  }

  // One step of an open iterator; at times its whole rest, or a close.
  void Step() {
    if (open_.empty()) return;
    const size_t i = rng_() % open_.size();
    Pair& p = open_[i];
    const uint32_t r = rng_() % 20;
    ASSERT_EQ(p.got->Valid(), p.want->Valid()) << Where();
    if (r == 0 || !p.want->Valid()) {
      p.got->Close();
      ASSERT_FALSE(p.got->Valid()) << Where();
      open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
    if (r == 1) {  // the rest in one walk
      std::vector<std::pair<Bytes, Bytes>> got, want;
      p.got->Walk([&](ByteView k, ByteView v) {
        got.emplace_back(Bytes(k), Bytes(v));
        return true;
      });
      for (; p.want->Valid(); p.want->Next()) want.emplace_back(p.want->Key(), p.want->Value());
      ASSERT_EQ(got, want) << Where();
      return;
    }
    ASSERT_EQ(p.got->KeyView().str(), p.want->Key().str()) << Where();
    ASSERT_EQ(p.got->Value(), p.want->Value()) << Where() << ": the value of " << p.want->Key();
    p.got->Next();
    p.want->Next();
  }

  const StreamShape& shape_;
  std::mt19937_64 rng_;
  std::vector<std::string> pool_;
  std::shared_ptr<MemDB> db_ = NewMemDB();
  std::shared_ptr<testing_support::SortedMemDB> oracle_ = std::make_shared<testing_support::SortedMemDB>();
  std::vector<Pair> open_;
  int step_ = 0;
};

TEST(MemDBTest, AnswersAsTheSortedFormOnRandomStreams) {
  static const StreamShape kShapes[] = {
      {"few keys, reads between every few writes", 12, 3000, 1, 4, 3},
      {"many keys, long write runs between reads", 4000, 40000, 400, 5, 8},
      {"written and mostly removed before a read", 8000, 60000, 5000, 7, 8},
      {"the empty key and one-byte keys", 9, 2000, 2, 3, 1},
  };
  // ZYX_TEST_SEED replays a failure's seed.
  const char* env = std::getenv("ZYX_TEST_SEED");
  const char* given = env != nullptr && *env != '\0' ? env : nullptr;
  const uint64_t first = given != nullptr ? std::stoull(given) : std::random_device{}();
  const int runs = given != nullptr ? 1 : 4;
  for (const StreamShape& shape : kShapes) {
    for (int i = 0; i < runs; ++i) {
      const uint64_t seed = first + static_cast<uint64_t>(i);
      SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_TEST_SEED replays it)");
      MemDBStream(shape, seed).Run();
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace zyx::state_db::cv_db
