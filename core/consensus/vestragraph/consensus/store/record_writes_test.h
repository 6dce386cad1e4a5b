// A check for the block stores' event writes: a store that remembers its
// latest records (on disk or not, and which first-descendant keys of their
// own each has) against the same store remembering nothing, which asks the
// disk every time and scans an event's keys at each whole write. Both over
// LevelDB on disk, given the same seeded writes: new events, first
// descendants set alone, whole writes (some after entries were taken out
// of the record, as a redivision does), batches of several records,
// batches that fail on both, reads, and the remembering store opened again
// over its database. After every step both databases hold the same keys
// with the same values.
//
//   CheckRememberedWritesOnSeededSteps([](cv_db::DBPtr db, size_t keep) {
//     return std::make_shared<MyStore>(std::move(db), keep);
//   });
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/consensus/store/block_store.h"
#include "core/consensus/vestragraph/consensus/store/store_test_util.h"
#include "core/consensus/vestragraph/consensus/store/stored_records.h"
#include "core/consensus/vestragraph/store/faildb_test.h"
#include "libs/encoding/hex.h"
#include "libs/errors/errors.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus::store::testing {

namespace record_writes {

namespace cv_db = state_db::cv_db;

inline std::vector<std::pair<std::string, std::string>> Contents(cv_db::DB& db) {
  std::vector<std::pair<std::string, std::string>> out;
  auto it = errors::Must(db.Iterator(cv_db::ByteView(), cv_db::ByteView()));
  for (; it->Valid(); it->Next()) out.emplace_back(std::string(it->Key().str()), std::string(it->Value().str()));
  errors::Must(it->Error());
  return out;
}

// The first key where the two differ, in hexadecimal, with what each holds
// there; empty when they hold the same.
inline std::string FirstDifference(cv_db::DB& a, cv_db::DB& b) {
  const auto x = Contents(a), y = Contents(b);
  const auto hex = [](const std::string& s) {
    return encoding::HexEncode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  };
  for (size_t i = 0;; ++i) {
    if (i == x.size() && i == y.size()) return "";
    if (i == x.size()) return "only the second holds " + hex(y[i].first);
    if (i == y.size()) return "only the first holds " + hex(x[i].first);
    if (x[i] != y[i]) {
      return "at " + hex(std::min(x[i].first, y[i].first)) + ": " + hex(x[i].first) + " = " + hex(x[i].second) +
             " against " + hex(y[i].first) + " = " + hex(y[i].second);
    }
  }
}

}  // namespace record_writes

// make(db, keep): a store over db remembering `keep` latest records (0:
// none). 300 steps a seed, three seeds and two sizes of memory (one small
// enough to forget records between their writes).
template <class Make>
void CheckRememberedWritesOnSeededSteps(Make make) {
  namespace cv_db = state_db::cv_db;
  using vestragraph::store::testing_support::FailAfterWritesDB;
  constexpr int kOpen = 1 << 30;
  for (const size_t keep : {size_t{3}, StoredRecords::kKeep})
    for (const uint32_t seed : {5u, 23u, 4099u}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", records remembered " << keep);
      std::mt19937 rng(seed);
      testsupport::TempDir plainDir, keptDir;
      auto plainDb =
          std::make_shared<FailAfterWritesDB>(errors::Must(cv_db::NewLvlDB("blockstore", plainDir.path())), kOpen);
      auto keptDb =
          std::make_shared<FailAfterWritesDB>(errors::Must(cv_db::NewLvlDB("blockstore", keptDir.path())), kOpen);
      std::shared_ptr<BlockStore> plain = make(plainDb, 0);
      std::shared_ptr<BlockStore> kept = make(keptDb, keep);
      std::vector<types::WapperEventPtr> evs;
      const auto fresh = [&] {
        auto e = Ev(static_cast<uint8_t>(1 + evs.size() % 4), static_cast<int64_t>(evs.size() / 4),
                    static_cast<int>(seed % 1000));
        e->TopologicalIndex = static_cast<int64_t>(evs.size());
        e->Round = 0;
        e->LastAncestors[Addr(e->Event->Index % 4 + 1)] = {e->Event->Hex(), e->Event->Index};
        evs.push_back(e);
        return e;
      };
      for (int i = 0; i < 6; ++i) {
        auto e = fresh();
        plain->SetEvent(e);
        kept->SetEvent(e);
      }
      for (int step = 0; step < 300; ++step) {
        if (step == 150) {
          kept.reset();
          kept = make(keptDb, keep);  // the disk decides again
        }
        const int kind = static_cast<int>(rng() % 20);
        if (kind == 0) {
          // A read notes what it found of the event's keys.
          const auto& e = evs[rng() % evs.size()];
          auto a = plain->GetEvent(e->Event->Hash().Bytes());
          auto b = kept->GetEvent(e->Event->Hash().Bytes());
          ASSERT_FALSE(a.err);
          ASSERT_FALSE(b.err);
          ASSERT_EQ(a.value->MarshalExceptEvent(), b.value->MarshalExceptEvent()) << "step " << step;
          continue;
        }
        std::vector<RecordWrite> batch;
        std::vector<size_t> inBatch;
        const int writes = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < writes; ++k) {
          const int op = static_cast<int>(rng() % 10);
          if (op == 0 && evs.size() < 40) {
            auto e = fresh();
            inBatch.push_back(evs.size() - 1);
            const std::string c = Addr(static_cast<uint8_t>(1 + rng() % 8));
            e->FirstDescendants[c] = {evs[rng() % evs.size()]->Event->Hex(), static_cast<int64_t>(rng() % 50)};
            batch.push_back(
                {e, 0, nullptr, {}, rng() % 2 == 0 ? std::vector<std::string>{c} : std::vector<std::string>{}});
            continue;
          }
          const size_t r = rng() % evs.size();
          if (std::find(inBatch.begin(), inBatch.end(), r) != inBatch.end()) continue;  // once a batch
          inBatch.push_back(r);
          auto& e = evs[r];
          if (op <= 5) {
            std::vector<std::string> creators;
            for (int n = 0, many = 1 + static_cast<int>(rng() % 3); n < many; ++n) {
              const std::string c = Addr(static_cast<uint8_t>(1 + rng() % 8));
              e->FirstDescendants[c] = {evs[rng() % evs.size()]->Event->Hex(), static_cast<int64_t>(rng() % 50)};
              if (std::find(creators.begin(), creators.end(), c) == creators.end()) creators.push_back(c);
            }
            batch.push_back({e, 0, nullptr, {}, creators});
          } else {
            if (op == 9 && !e->FirstDescendants.empty()) {
              // Entries taken back: the record no longer names them, its
              // keys on disk still do.
              auto& m = e->FirstDescendants.Edit();
              auto it = m.begin();
              std::advance(it, static_cast<long>(rng() % m.size()));
              m.erase(it);
            }
            e->RoundReceived = static_cast<int64_t>(rng() % 9);
            batch.push_back({e, 0, nullptr, {}, {}});
          }
        }
        const bool fail = rng() % 12 == 0;
        if (fail) {
          plainDb->AllowMore(0);
          keptDb->AllowMore(0);
        }
        const auto apply = [&](BlockStore& s) {
          if (batch.size() == 1 && rng() % 2 == 0) {
            if (batch[0].firstDescendants.empty()) {
              s.SetEvent(batch[0].event);
            } else {
              s.SetFirstDescendants(batch[0].event, batch[0].firstDescendants);
            }
          } else {
            s.SetRecords(batch);
          }
        };
        if (fail) {
          const auto at = rng();
          rng.seed(at);
          EXPECT_THROW(apply(*plain), errors::Panic);
          rng.seed(at);
          EXPECT_THROW(apply(*kept), errors::Panic);
          plainDb->AllowMore(kOpen);
          keptDb->AllowMore(kOpen);
        } else {
          const auto at = rng();
          rng.seed(at);
          apply(*plain);
          rng.seed(at);
          apply(*kept);
        }
        ASSERT_EQ(record_writes::FirstDifference(*plainDb, *keptDb), "") << "step " << step;
      }
    }
}

}  // namespace zyx::vestragraph::consensus::store::testing
