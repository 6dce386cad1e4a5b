// The data store holds an insertion's event and round writes and puts them
// on disk in one batch at its end. The plain form writes each one at once.
// After every insertion (and after a restart from the disk) both disks must
// hold the same bytes under the same keys, each event's record as read back
// (first descendants set later have keys of their own in the batched one):
// the batch leaves what the writes one by one leave, so a crash between
// insertions finds the same store.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/store/faildb_test.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "libs/encoding/hex.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

namespace cv_db = state_db::cv_db;

std::map<std::string, std::string> Contents(cv_db::DB& db) {
  std::map<std::string, std::string> out;
  auto it = errors::Must(db.Iterator({}, {}));
  for (; it->Valid(); it->Next()) out[std::string(it->Key().str())] = std::string(it->Value().str());
  return out;
}

// The first key whose value differs, or the empty text.
std::string FirstDifference(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  for (const auto& [k, v] : a) {
    auto other = b.find(k);
    if (other == b.end()) return "only the plain store holds " + k;
    if (other->second != v) return "the stores differ at " + k;
  }
  for (const auto& [k, v] : b) {
    if (a.count(k) == 0) return "only the batched store holds " + k;
  }
  return {};
}

// The same, where an event's record counts as the block store reads it
// back: the batched store keeps first descendants set on stored events
// under keys of their own, the plain one rewrites the whole record.
// compared: the raw bytes of each event's keys in both stores when they
// were last found to read alike (read again only once those change).
std::string StoreDifference(const cv_db::DBPtr& plainDB, const cv_db::DBPtr& heldDB, bool nodeStore,
                            std::map<std::string, std::string>& compared) {
  auto a = Contents(*plainDB), b = Contents(*heldDB);
  std::map<std::string, std::string> raw;  // by event: its keys and values in both stores
  // The event of a record key or (descendant) of a first-descendant key: the
  // raw hash in the node's store, its hexadecimal text in the simple one.
  const auto eventOf = [&](const std::string& key, bool descendant) -> std::optional<std::string> {
    if (nodeStore) {
      if (descendant ? key.size() > 34 && key.rfind("wd", 0) == 0 : key.size() == 34 && key.rfind("we", 0) == 0) {
        return key.substr(2, 32);
      }
      return std::nullopt;
    }
    if (descendant ? key.size() > 68 && key.rfind("fd/", 0) == 0 : key.size() == 66 && key.rfind("e/", 0) == 0) {
      return key.substr(descendant ? 3 : 2, 64);
    }
    return std::nullopt;
  };
  std::set<std::string> events;
  for (auto* m : {&a, &b}) {
    for (auto it = m->begin(); it != m->end();) {
      if (auto h = eventOf(it->first, true)) {
        events.insert(*h);
        raw[*h] += (m == &a ? "a" : "b") + it->first + "=" + it->second + ";";
        it = m->erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& [k, v] : a) {
    auto other = b.find(k);
    if (other == b.end() || other->second == v) continue;
    if (auto h = eventOf(k, false)) events.insert(*h);
  }
  const auto record = [&](const cv_db::DBPtr& db, const std::string& h) {
    std::shared_ptr<store::BlockStore> disk;
    std::vector<uint8_t> hash;
    if (nodeStore) {
      disk = std::make_shared<vestragraph::store::BlockStore>(db);
      hash.assign(h.begin(), h.end());
    } else {
      disk = std::make_shared<store::fakeblockstore::FakeBlockStore>(db);
      hash = errors::Must(encoding::HexDecode(h));
    }
    auto ev = disk->GetEvent(hash);
    if (ev.err) return ev.err.Text();
    const auto dag = ev.value->MarshalExceptEvent();
    const auto bytes = types::CdcEncode(*ev.value->Event);
    return std::string(bytes.begin(), bytes.end()) + std::string(dag.begin(), dag.end());
  };
  for (const auto& h : events) {
    const std::string key = nodeStore ? "we" + h : "e/" + h;
    std::string& fingerprint = raw[h];
    for (auto* m : {&a, &b}) {
      auto it = m->find(key);
      fingerprint += (m == &a ? "A" : "B") + (it == m->end() ? std::string("-") : it->second) + ";";
    }
    a.erase(key);
    b.erase(key);
    auto done = compared.find(h);
    if (done != compared.end() && done->second == fingerprint) continue;
    if (record(plainDB, h) != record(heldDB, h)) {
      const std::string name =
          nodeStore
              ? encoding::HexEncode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(h.data()), h.size()))
              : h;
      return "the stores read event " + name + " differently";
    }
    compared[h] = fingerprint;
  }
  return FirstDifference(a, b);
}

// A graph over a data store whose disk is db, the node's block store or the
// simple one; a small memory cache, so that reads fall back to the disk.
struct Node {
  std::shared_ptr<store::DataStore> ds;
  std::unique_ptr<Vestragraph> g;
  std::vector<std::string> blocks;

  // knownRecords: how many event records the block store keeps as known
  // to be on disk (0: it asks the disk every time).
  Node(const cv_db::DBPtr& db, bool nodeStore, bool plain, const std::vector<uint8_t>& seeds,
       size_t knownRecords = store::StoredRecords::kKeep) {
    store::BlockStorePtr disk;
    if (nodeStore) {
      disk = std::make_shared<vestragraph::store::BlockStore>(db, knownRecords);
    } else {
      disk = std::make_shared<store::fakeblockstore::FakeBlockStore>(db, knownRecords);
    }
    ds = errors::Must(store::NewDataStore(40, disk, false, log::Logger()));
    ds->SetWriteThrough(plain);
    g = std::make_unique<Vestragraph>(
        ds,
        [this](const types::BlockPtr& b) {
          blocks.push_back(b->Hash().String());
          return errors::Error();
        },
        simulator::StubBlockMaker());
    errors::Must(g->Init(store::testing::SetOf(seeds)));
  }

  // What the core's start does: the graph from the last stored block.
  std::string Restart() {
    const int64_t height = ds->LastBlockHeight();
    if (height == 0) {
      ds->ForgetRoundsAbove(-1);
      return {};
    }
    auto block = ds->GetBlock(height);
    if (block.err) return block.err.Text();
    auto frame = ds->GetFrame(block.value->RoundReceived());
    if (frame.err) return frame.err.Text();
    if (auto err = g->Reset(block.value, frame.value)) return err.Text();
    return {};
  }

  errors::Error Insert(const types::WapperEventPtr& ev) {
    auto err = g->InsertEventAndRunConsensus(types::NewWapperEvent(ev->Event), true);
    bool normal = false;
    if (IsSelfParentError(err, &normal) && normal) return {};
    return err;
  }
};

// n validators, each event by a random creator with the newest event of
// another creator as other parent (one of the last three, so that some
// events arrive beside each other).
std::vector<types::WapperEventPtr> RandomEvents(const std::vector<uint8_t>& seeds, int count, std::mt19937_64& rng) {
  testing::Dag dag(seeds);
  std::vector<types::WapperEventPtr> out;
  std::vector<std::pair<std::string, uint8_t>> made;
  std::uniform_int_distribution<size_t> pick(0, seeds.size() - 1);
  for (int k = 0; k < count; ++k) {
    const uint8_t creator = seeds[pick(rng)];
    std::vector<std::string> others;
    for (auto it = made.rbegin(); it != made.rend() && others.size() < 3; ++it) {
      if (it->second != creator) others.push_back(it->first);
    }
    std::string other;
    if (!others.empty()) other = others[std::uniform_int_distribution<size_t>(0, others.size() - 1)(rng)];
    const std::string name = "e" + std::to_string(k);
    errors::Must(dag.Add(name, creator, other));
    made.emplace_back(name, creator);
    out.push_back(dag.ev.at(name));
  }
  return out;
}

std::string Compare(const std::vector<uint8_t>& seeds, const std::vector<types::WapperEventPtr>& events, bool nodeStore,
                    size_t restartAt) {
  auto plainDB = cv_db::NewMemDB();
  auto heldDB = cv_db::NewMemDB();
  auto plain = std::make_unique<Node>(plainDB, nodeStore, true, seeds);
  auto held = std::make_unique<Node>(heldDB, nodeStore, false, seeds);
  std::vector<std::string> plainBlocks, heldBlocks;
  std::map<std::string, std::string> compared;
  // The events up to the restart, then, as a restarted core takes them
  // again from its peers, all of them.
  std::vector<size_t> order;
  for (size_t i = 0; i < restartAt; ++i) order.push_back(i);
  for (size_t i = 0; i < events.size(); ++i) order.push_back(i);
  for (size_t k = 0; k < order.size(); ++k) {
    if (k == restartAt) {
      plainBlocks.insert(plainBlocks.end(), plain->blocks.begin(), plain->blocks.end());
      heldBlocks.insert(heldBlocks.end(), held->blocks.begin(), held->blocks.end());
      plain = std::make_unique<Node>(plainDB, nodeStore, true, seeds);
      held = std::make_unique<Node>(heldDB, nodeStore, false, seeds);
      const std::string a = plain->Restart();
      const std::string b = held->Restart();
      if (a != b) return "the restarts differ: " + a + " against " + b;
      if (auto d = StoreDifference(plainDB, heldDB, nodeStore, compared); !d.empty()) return "after the restart: " + d;
    }
    const size_t i = order[k];
    auto a = plain->Insert(events[i]);
    auto b = held->Insert(events[i]);
    if (a.Text() != b.Text()) return "event " + std::to_string(i) + ": " + a.Text() + " against " + b.Text();
    if (auto d = StoreDifference(plainDB, heldDB, nodeStore, compared); !d.empty()) {
      return "after event " + std::to_string(i) + ": " + d;
    }
  }
  plainBlocks.insert(plainBlocks.end(), plain->blocks.begin(), plain->blocks.end());
  heldBlocks.insert(heldBlocks.end(), held->blocks.begin(), held->blocks.end());
  if (plainBlocks != heldBlocks) return "the blocks differ";
  if (plainBlocks.empty()) return "no block was made";
  return {};
}

// Seeded graphs of 4 to 8 validators over both block stores, with a restart
// from the disk at a random insertion: for a budget of 3 s of wall time (the
// seed is printed; ZYX_HELD_WRITES_SEED replays it), at least two graphs.
TEST(HeldWrites, TheBatchLeavesTheDiskAsThePlainWritesDo) {
  uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("ZYX_HELD_WRITES_SEED")) seed = std::strtoull(given, nullptr, 10);
  std::mt19937_64 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int runs = 0;
  for (; runs < 2 || std::chrono::steady_clock::now() < deadline; ++runs) {
    const size_t n = std::uniform_int_distribution<size_t>(4, 8)(rng);
    std::vector<uint8_t> seeds;
    for (size_t i = 1; i <= n; ++i) seeds.push_back(static_cast<uint8_t>(i));
    const int count = static_cast<int>(n) * 24;
    const auto events = RandomEvents(seeds, count, rng);
    const size_t restartAt = std::uniform_int_distribution<size_t>(events.size() / 3, events.size() - 1)(rng);
    const bool nodeStore = runs % 2 == 0;
    const std::string failure = Compare(seeds, events, nodeStore, restartAt);
    ASSERT_TRUE(failure.empty()) << "seed " << seed << ", graph " << runs << " (" << n << " validators, "
                                 << (nodeStore ? "node" : "simple") << " store, restart at " << restartAt
                                 << "): " << failure;
  }
  std::printf("held writes: %d graphs from seed %llu\n", runs, static_cast<unsigned long long>(seed));
}

// The block stores keep in memory which event records are on disk, so that
// a flush need not read the disk to tell an event's first sight. Against the
// same stores asking the disk every time (the plain form): seeded graphs over
// both block stores, held flushes, a restart from the disk at a random
// insertion; after every insertion the disks hold the same keys and bytes.
// A store that knows only a few records (each soon forgotten) too.
TEST(HeldWrites, KnownRecordsWriteWhatTheDiskReadsWrote) {
  uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("ZYX_HELD_WRITES_SEED")) seed = std::strtoull(given, nullptr, 10);
  std::mt19937_64 rng(seed);
  for (int run = 0; run < 4; ++run) {
    const size_t n = std::uniform_int_distribution<size_t>(4, 8)(rng);
    std::vector<uint8_t> seeds;
    for (size_t i = 1; i <= n; ++i) seeds.push_back(static_cast<uint8_t>(i));
    const auto events = RandomEvents(seeds, static_cast<int>(n) * 24, rng);
    const size_t restartAt = std::uniform_int_distribution<size_t>(events.size() / 3, events.size() - 1)(rng);
    const bool nodeStore = run % 2 == 0;
    const size_t known = run < 2 ? store::StoredRecords::kKeep : 3;
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", graph " << run << " (" << n << " validators, "
                                      << (nodeStore ? "node" : "simple") << " store, " << known
                                      << " known records, restart at " << restartAt << ")");
    auto askDB = cv_db::NewMemDB();
    auto knowDB = cv_db::NewMemDB();
    auto ask = std::make_unique<Node>(askDB, nodeStore, false, seeds, 0);
    auto know = std::make_unique<Node>(knowDB, nodeStore, false, seeds, known);
    std::vector<size_t> order;
    for (size_t i = 0; i < restartAt; ++i) order.push_back(i);
    for (size_t i = 0; i < events.size(); ++i) order.push_back(i);
    for (size_t k = 0; k < order.size(); ++k) {
      if (k == restartAt) {
        ask = std::make_unique<Node>(askDB, nodeStore, false, seeds, 0);
        know = std::make_unique<Node>(knowDB, nodeStore, false, seeds, known);
        ASSERT_EQ(ask->Restart(), know->Restart());
      }
      const size_t i = order[k];
      ASSERT_EQ(ask->Insert(events[i]).Text(), know->Insert(events[i]).Text()) << "event " << i;
      ASSERT_EQ(FirstDifference(Contents(*askDB), Contents(*knowDB)), "") << "after event " << i;
    }
    ASSERT_EQ(ask->blocks, know->blocks);
  }
}

// A batch that did not land leaves its records unknown: the event's first
// descendants set after it write the whole record, which then reads back,
// on both block stores.
TEST(HeldWrites, AFailedBatchLeavesItsRecordsUnknown) {
  for (const bool nodeStore : {true, false}) {
    SCOPED_TRACE(nodeStore ? "node store" : "simple store");
    std::mt19937_64 rng(5);
    const std::vector<uint8_t> seeds{1, 2, 3, 4};
    const auto events = RandomEvents(seeds, 8, rng);
    auto mem = cv_db::NewMemDB();
    auto gate = std::make_shared<vestragraph::store::testing_support::FailAfterWritesDB>(mem, 1 << 20);
    store::BlockStorePtr disk;
    if (nodeStore) {
      disk = std::make_shared<vestragraph::store::BlockStore>(gate);
    } else {
      disk = std::make_shared<store::fakeblockstore::FakeBlockStore>(gate);
    }
    disk->SetEvent(events[0]);
    auto ev = std::make_shared<types::WapperEvent>(*events[1]);
    // Refused whole: in one batch, then on its own.
    gate->AllowMore(0);
    EXPECT_THROW(disk->SetRecords({store::RecordWrite{ev, 0, nullptr, {}, {}}}), errors::Panic);
    EXPECT_THROW(disk->SetEvent(ev), errors::Panic);
    gate->AllowMore(1 << 20);
    const std::string creator = errors::Must(events[0]->Event->CreatorAddr());
    ev->FirstDescendants[creator] = {events[0]->Event->Hex(), events[0]->Event->Index};
    disk->SetRecords({store::RecordWrite{ev, 0, nullptr, {}, {creator}}});
    auto got = disk->GetEvent(ev->Event->Hash().Bytes());
    ASSERT_FALSE(got.err) << got.err.Text();
    EXPECT_EQ(got.value->MarshalExceptEvent(), ev->MarshalExceptEvent());
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
