// The first-descendant walk over an in-memory store reads its records at
// the places the store hands out and ends most chains at the record it
// ended at before without reading it (only made the most recently used);
// over a store that offers no places every read is the plain look-up. An
// in-memory store drops the least recently used record for good when it
// is full, so which records it still holds depends on every read the walk
// makes: the two must read alike. Both take the same events on seeded
// random graphs, with validator sets registered for rounds already divided
// into, other parents taken late, and caches small enough to drop records
// on the way; after every event they must agree on the answer, the event's
// round, timestamp and witness flag and the blocks, and at each set change
// and at the end on which records are held and their first descendants.
// ZYX_TEST_SEED=<seed> runs one seed alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/graph/simulator/stub_block_maker.h"
#include "core/consensus/vestragraph/consensus/store/forwarding_store_test.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/consensus/store/store_test_util.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

// The entries as text, participant by participant.
std::map<std::string, std::pair<std::string, int64_t>> EntriesOf(const types::WapperEvent& ev) {
  std::map<std::string, std::pair<std::string, int64_t>> out;
  for (const auto& [p, c] : ev.FirstDescendants) out[p] = {c.Hash, c.Index};
  return out;
}

// Everything as the in-memory store it wraps, but the reads at places are
// left to the Store defaults: GetEvent and SetEvent.
class PlainReads final : public store::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  types::ValidatorPtr RepertoireMember(const std::string& addr) override { return s_->RepertoireMember(addr); }
};

struct Side {
  std::shared_ptr<store::InmemStore> memory;
  store::StorePtr store;
  std::unique_ptr<Vestragraph> g;
  std::vector<std::string> blocks;
};

void Open(Side& s, bool places, int64_t cache, const types::ValidatorSetPtr& set) {
  s.memory = errors::Must(store::NewInmemStore(log::Logger(), cache));
  if (places) {
    s.store = s.memory;
  } else {
    s.store = std::make_shared<PlainReads>(s.memory);
  }
  auto* blocks = &s.blocks;
  s.g = std::make_unique<Vestragraph>(
      s.store,
      [blocks](const types::BlockPtr& b) {
        blocks->push_back(b->Hash().String());
        return errors::Error();
      },
      simulator::StubBlockMaker());
  errors::Must(s.g->Init(set));
}

// The same records held, with the same first descendants (each read
// alike on both sides, so the look-ups leave both as alike as they were).
void SameRecords(Side& placed, Side& plain, const std::vector<std::string>& ids, uint64_t seed) {
  for (const auto& id : ids) {
    auto a = placed.memory->GetEvent(id);
    auto b = plain.memory->GetEvent(id);
    ASSERT_EQ(a.err.IsNil(), b.err.IsNil()) << "seed " << seed << ": " << id << " held by one store only";
    if (a.err) continue;
    ASSERT_EQ(EntriesOf(*a.value), EntriesOf(*b.value)) << "seed " << seed << ": first descendants of " << id;
  }
}

void RunSeed(uint64_t seed) {
  SCOPED_TRACE("ZYX_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const int n = 4 + static_cast<int>(rng() % 9);
  constexpr int64_t kCaches[] = {24, 60, 150, 100000};
  const int64_t cache = kCaches[rng() % 4];
  const int events = 150 + static_cast<int>(rng() % 350);
  std::vector<uint8_t> seeds;
  for (int i = 0; i < n; ++i) seeds.push_back(static_cast<uint8_t>(i + 1));
  Side placed, plain;
  Open(placed, true, cache, store::testing::SetOf(seeds));
  Open(plain, false, cache, store::testing::SetOf(seeds));

  std::vector<std::string> last(static_cast<size_t>(n));
  std::vector<int64_t> index(static_cast<size_t>(n), -1);
  std::vector<std::string> ids;
  std::set<int64_t> registered;  // a round takes one set
  for (int k = 0; k < events; ++k) {
    const auto c = static_cast<size_t>(rng() % static_cast<uint64_t>(n));
    // Mostly the newest event of another creator; now and then an older
    // one of its chain, as a creator that heard late would take.
    std::string other;
    const auto o = static_cast<size_t>(rng() % static_cast<uint64_t>(n));
    if (o != c && !last[o].empty()) other = last[o];
    if (!other.empty() && rng() % 8 == 0 && !ids.empty()) other = ids[rng() % ids.size()];
    auto e = std::make_shared<types::Event>();
    e->Index = index[c] + 1;
    e->CreatorPubkey = types::HexBytes(types::testing::KeyFromSeed(seeds[c])->PubKey()->Bytes());
    e->Parents.Self = last[c];
    e->Parents.Other = other;
    e->TimeStamp = time::FromUnix(1600000000 + k, 0);
    errors::Must(e->Sign(*types::testing::KeyFromSeed(seeds[c])));
    auto copy = std::make_shared<types::Event>(*e);
    const auto errPlaced = placed.g->InsertEventAndRunConsensus(types::NewWapperEvent(e), true);
    const auto errPlain = plain.g->InsertEventAndRunConsensus(types::NewWapperEvent(copy), true);
    ASSERT_EQ(errPlaced.IsNil(), errPlain.IsNil())
        << "event " << k << ": " << errPlaced.Text() << " / " << errPlain.Text();
    if (errPlaced) continue;
    const std::string id = e->Hex();
    ids.push_back(id);
    last[c] = id;
    index[c] = e->Index;
    {
      const std::string& x = id;
      auto ra = placed.g->Round(x), rb = plain.g->Round(x);
      ASSERT_EQ(ra.err.IsNil(), rb.err.IsNil()) << "event " << k;
      ASSERT_EQ(ra.value, rb.value) << "event " << k << ": round of " << x;
      auto wa = placed.g->Witness(x), wb = plain.g->Witness(x);
      ASSERT_EQ(wa.value, wb.value) << "event " << k << ": witness flag of " << x;
      auto ta = placed.g->LamportTimestamp(x), tb = plain.g->LamportTimestamp(x);
      ASSERT_EQ(ta.value, tb.value) << "event " << k;
    }
    ASSERT_EQ(placed.blocks, plain.blocks) << "event " << k;
    ASSERT_EQ(placed.g->LastConsensusRound(), plain.g->LastConsensusRound()) << "event " << k;
    // Now and then a set for a round already divided into, without one
    // validator: both divide again.
    const int64_t round = std::max<int64_t>(1, placed.store->LastRound() - static_cast<int64_t>(rng() % 3));
    if (rng() % 60 == 0 && registered.insert(round).second) {
      std::vector<uint8_t> next;
      const auto out = rng() % static_cast<uint64_t>(n + 1);
      for (size_t i = 0; i < seeds.size(); ++i) {
        if (i != out) next.push_back(seeds[i]);
      }
      for (Side* s : {&placed, &plain}) {
        const auto set = s->store->SetValidatorSet(round, store::testing::SetOf(next));
        ASSERT_TRUE(set.IsNil()) << set.Text();
        const auto err = s->g->ValidatorSetRegistered(round);
        ASSERT_TRUE(err.IsNil()) << err.Text();
      }
      SameRecords(placed, plain, ids, seed);
    }
  }
  SameRecords(placed, plain, ids, seed);
  EXPECT_EQ(placed.g->GetStats().firstDescendantsSet, plain.g->GetStats().firstDescendantsSet);
}

TEST(PlaceReadsInMemory, DropTheRecordsPlainLookUpsDrop) {
  std::vector<uint64_t> seeds;
  if (const char* one = std::getenv("ZYX_TEST_SEED")) {
    seeds.push_back(std::strtoull(one, nullptr, 10));
  } else {
    for (uint64_t s = 1; s <= 24; ++s) seeds.push_back(s * 7919);
  }
  for (const uint64_t seed : seeds) {
    RunSeed(seed);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
