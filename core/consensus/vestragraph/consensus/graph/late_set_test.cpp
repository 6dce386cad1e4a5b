// A validator set registered at a block's commit for a round the graph has
// already divided events into (the block was decided late: one validator
// lagged, and several blocks came out of one insertion). Whatever the order
// in which a node took the events in, and so whether it had divided events
// of that round before the commit, it must end with the rounds, witness
// flags, fame, rounds received and blocks that the final list of sets gives:
// those of the plain algorithm (the oracle) run with every set registered
// from the start, for every round above the block whose commit registered
// the set. That block and those below it were made before any node knew of
// the set, and a block made is final: their rounds keep the fame the sets
// known then gave, which the set can change (a round decided late, by votes
// cast in the set's round or above). Those rounds are compared with the
// plain algorithm run without the set. Where the final sets would also
// change which events those blocks hold, no node could end with the final
// sets' history above them: only the rounds up to that block's are
// compared with the plain algorithm then. Every order must still end with
// the same rounds, fame and blocks as every other. A node restarted from its LevelDB store must give them too,
// and so must one that fast-synced to a block before, at or after the change.
//
// Seeds run for a fixed budget of 10 s (ZYX_LATE_SET_SECONDS changes it); a
// failure names its seed, and ZYX_LATE_SET_SEED=<seed> runs that seed alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/graph/oracle/oracle.h"
#include "core/consensus/vestragraph/consensus/graph/simulator/stub_block_maker.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/consensus/store/store_test_util.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/frame_check.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::consensus::graph {
namespace {
namespace late_set {

// The events of one seeded network, in the order they were made (each
// after its parents), and the set change one block makes.
struct Scenario {
  uint64_t seed = 0;
  int n = 4;
  int laggard = 3;           // makes few events, and its copies travel slowly
  int64_t changeHeight = 2;  // the block whose commit registers `next`
  // For the change block's round received + ahead: 4 as the core registers
  // it, or 3, a round the graph has nearly always divided events into by
  // then (a block decided late makes it so for 4).
  int64_t ahead = 4;
  types::ValidatorSetPtr next;  // every validator but one
  std::vector<types::EventPtr> events;
};

Scenario MakeScenario(uint64_t seed) {
  std::mt19937_64 r(seed);
  Scenario s;
  s.seed = seed;
  s.n = 4 + static_cast<int>(r() % 5);
  s.laggard = s.n - 1;
  s.changeHeight = 2 + static_cast<int64_t>(r() % 3);
  s.ahead = r() % 2 ? 4 : 3;
  const int out = static_cast<int>(r() % static_cast<uint64_t>(s.n));
  std::vector<uint8_t> kept;
  for (int i = 0; i < s.n; ++i) {
    if (i != out) kept.push_back(static_cast<uint8_t>(i + 1));
  }
  s.next = store::testing::SetOf(kept);
  std::vector<types::EventPtr> last(static_cast<size_t>(s.n));
  int64_t clock = 0;
  const int count = 40 * s.n + 160;
  for (int k = 0; k < count; ++k) {
    int c = static_cast<int>(r() % static_cast<uint64_t>(s.n - 1));
    if (r() % 5 == 0) c = s.laggard;
    int o = static_cast<int>(r() % static_cast<uint64_t>(s.n - 1));
    if (o >= c) ++o;
    auto e = std::make_shared<types::Event>();
    const auto& prev = last[static_cast<size_t>(c)];
    const auto key = types::testing::KeyFromSeed(static_cast<uint8_t>(c + 1));
    e->Index = prev ? prev->Index + 1 : 0;
    e->CreatorPubkey = types::HexBytes(key->PubKey()->Bytes());
    e->Parents.Self = prev ? prev->Hex() : "";
    e->Parents.Other = last[static_cast<size_t>(o)] ? last[static_cast<size_t>(o)]->Hex() : "";
    if (r() % 3 == 0) e->Txs.items.push_back(types::Tx(std::vector<uint8_t>{static_cast<uint8_t>(k % 251), 7}));
    e->TimeStamp = time::FromUnix(1600000000 + ++clock, 0);
    errors::Must(e->Sign(*key));
    last[static_cast<size_t>(c)] = e;
    s.events.push_back(e);
  }
  return s;
}

// Another order of the same events, each still after its parents: the
// laggard's events (and so all that build on them) mostly wait, so that
// the others run rounds ahead and blocks are decided in bursts.
std::vector<types::EventPtr> LaggedOrder(const Scenario& s, uint64_t salt) {
  std::mt19937_64 r(s.seed * 31 + salt);
  std::map<std::string, bool> in;
  std::vector<types::EventPtr> pool = s.events, out;
  const auto laggard =
      types::HexBytes(types::testing::KeyFromSeed(static_cast<uint8_t>(s.laggard + 1))->PubKey()->Bytes());
  while (!pool.empty()) {
    std::vector<size_t> ready, fast;
    for (size_t i = 0; i < pool.size(); ++i) {
      const auto& e = pool[i];
      const bool ok = (e->Parents.Self.empty() || in.count(e->Parents.Self)) &&
                      (e->Parents.Other.empty() || in.count(e->Parents.Other));
      if (!ok) continue;
      ready.push_back(i);
      if (!(e->CreatorPubkey == laggard)) fast.push_back(i);
    }
    const auto& from = !fast.empty() && r() % 12 != 0 ? fast : ready;
    const size_t i = from[r() % from.size()];
    in[pool[i]->Hex()] = true;
    out.push_back(pool[i]);
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return out;
}

// Another order, as a node that syncs takes events in: a creator's chain
// some events further on, each with every ancestor not yet in (self parent
// first, depth first), so that a chain runs rounds ahead of the others
// before the events that decide the rounds below come.
std::vector<types::EventPtr> SyncedOrder(const Scenario& s, uint64_t salt) {
  std::mt19937_64 r(s.seed * 131 + salt);
  std::map<std::string, types::EventPtr> byId;
  std::vector<std::vector<types::EventPtr>> chains(static_cast<size_t>(s.n));
  for (const auto& e : s.events) {
    byId[e->Hex()] = e;
    for (int c = 0; c < s.n; ++c) {
      if (e->CreatorPubkey ==
          types::HexBytes(types::testing::KeyFromSeed(static_cast<uint8_t>(c + 1))->PubKey()->Bytes())) {
        chains[static_cast<size_t>(c)].push_back(e);
      }
    }
  }
  std::map<std::string, bool> in;
  std::vector<types::EventPtr> out;
  std::function<void(const std::string&)> deliver = [&](const std::string& id) {
    if (id.empty() || in.count(id)) return;
    const auto& e = byId.at(id);
    deliver(e->Parents.Self);
    deliver(e->Parents.Other);
    in[id] = true;
    out.push_back(e);
  };
  std::vector<size_t> at(static_cast<size_t>(s.n), 0);
  while (out.size() < s.events.size()) {
    const auto c = static_cast<size_t>(r() % static_cast<uint64_t>(s.n));
    auto& chain = chains[c];
    if (chain.empty()) continue;
    at[c] = std::min(chain.size() - 1, at[c] + 1 + static_cast<size_t>(r() % 12));
    deliver(chain[at[c]]->Hex());
    if (at[c] == chain.size() - 1 && r() % 4 == 0) {
      for (auto& ch : chains) {
        if (!ch.empty()) deliver(ch.back()->Hex());
      }
    }
  }
  return out;
}

// What a graph ended with.
struct Outcome {
  struct Placed {
    int64_t round = -1;
    int64_t received = -1;
    bool witness = false;
    // Famous or not: a witness that came after its round was decided is
    // never voted on, and stays undecided where another order decided it
    // not famous.
    bool famous = false;
    friend bool operator==(const Placed&, const Placed&) = default;
  };
  std::map<std::string, Placed> events;
  // By height: the round received and the ids of the frame's events.
  std::vector<std::pair<int64_t, std::vector<std::string>>> blocks;
  int64_t registeredAt = -1;
  int64_t changeReceived = -1;  // the round received of the block whose commit registered the set
  int64_t redivisions = 0;
};

Outcome Gather(store::Store& s, const std::vector<types::EventPtr>& events) {
  Outcome o;
  for (const auto& e : events) {
    auto got = s.GetEvent(e->Hex());
    if (got.err) continue;
    Outcome::Placed p;
    p.round = got.value->Round;
    p.received = got.value->RoundReceived;
    if (p.round >= 0) {
      auto info = s.GetRound(p.round);
      if (!info.err) {
        auto it = info.value->CreatedEvents.find(e->Hex());
        if (it != info.value->CreatedEvents.end()) {
          p.witness = it->second.Witness;
          p.famous = it->second.Famous == types::True;
        }
      }
    }
    o.events[e->Hex()] = p;
  }
  for (int64_t h = 1; h <= s.LastBlockHeight(); ++h) {
    auto b = errors::Must(s.GetBlock(h));
    auto f = errors::Must(s.GetFrame(b->RoundReceived()));
    std::vector<std::string> ids;
    for (const auto& fe : f->Events) ids.push_back(fe->Core->Hex());
    o.blocks.emplace_back(b->RoundReceived(), std::move(ids));
  }
  return o;
}

// The first differences, for the failure message; empty when none.
std::string Differences(const Outcome& want, const Outcome& got) {
  std::string out;
  int shown = 0;
  for (const auto& [id, w] : want.events) {
    auto it = got.events.find(id);
    if (it == got.events.end() || it->second == w) continue;
    if (++shown > 8) break;
    const auto& g = it->second;
    out +=
        id.substr(0, 8) + ": round " + std::to_string(w.round) + "/" + std::to_string(g.round) + " witness " +
        std::to_string(w.witness) + "/" + std::to_string(g.witness) + " famous " + std::to_string(w.famous) + "/" +
        std::to_string(g.famous) + " received " + std::to_string(w.received) + "/" + std::to_string(g.received) + "\n";
  }
  if (want.blocks != got.blocks) {
    out += "blocks " + std::to_string(want.blocks.size()) + "/" + std::to_string(got.blocks.size());
    for (size_t h = 0; h < std::min(want.blocks.size(), got.blocks.size()); ++h) {
      if (want.blocks[h] != got.blocks[h]) {
        out += ", first differing height " + std::to_string(h + 1) + " (round received " +
               std::to_string(want.blocks[h].first) + "/" + std::to_string(got.blocks[h].first) + ")";
        break;
      }
    }
    out += "\n";
  }
  return out;
}

std::shared_ptr<store::DataStore> OpenStore(const testsupport::TempDir& dir) {
  auto db = errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path()));
  return errors::Must(
      store::NewDataStore(100000, std::make_shared<vestragraph::store::BlockStore>(db), false, log::Logger()));
}

types::ValidatorSetPtr Genesis(int n) {
  std::vector<uint8_t> seeds;
  for (int i = 0; i < n; ++i) seeds.push_back(static_cast<uint8_t>(i + 1));
  return store::testing::SetOf(seeds);
}

// The engine as a node runs it: the block at the change height registers
// the next set for its round received + 4 when it is committed.
struct LateNode {
  std::shared_ptr<store::Store> store;
  std::unique_ptr<Vestragraph> g;
  int64_t at = -1;
  int64_t changeReceived = -1;

  LateNode(const Scenario& s, std::shared_ptr<store::Store> st) : store(std::move(st)) {
    g = std::make_unique<Vestragraph>(
        store,
        [this, &s](const types::BlockPtr& b) -> errors::Error {
          if (b->Height() != s.changeHeight) return {};
          at = b->RoundReceived() + s.ahead;
          changeReceived = b->RoundReceived();
          if (auto err = store->SetValidatorSet(at, s.next)) return err;
          return g->ValidatorSetRegistered(at);
        },
        simulator::StubBlockMaker());
    errors::Must(g->Init(Genesis(s.n)));
  }

  void Feed(const std::vector<types::EventPtr>& order) {
    for (const auto& e : order) {
      auto err = g->InsertEventAndRunConsensus(types::NewWapperEvent(e), true);
      ASSERT_FALSE(err) << err.Text();
    }
  }
};

Outcome RunLate(const Scenario& s, const std::vector<types::EventPtr>& order) {
  LateNode node(s, errors::Must(store::NewInmemStore(log::Logger(), 100000)));
  node.Feed(order);
  Outcome o = Gather(*node.store, s.events);
  o.registeredAt = node.at;
  o.changeReceived = node.changeReceived;
  o.redivisions = node.g->Redivisions();
  return o;
}

// The plain algorithm with every set registered from the start.
Outcome RunOracleWithFinalSets(const Scenario& s, const std::vector<types::EventPtr>& order, int64_t at) {
  auto st = errors::Must(store::NewInmemStore(log::Logger(), 100000));
  oracle::Oracle o(st, [](const types::BlockPtr&) { return errors::Error(); }, simulator::StubBlockMaker());
  errors::Must(o.Init(Genesis(s.n)));
  if (at >= 0) {
    EXPECT_FALSE(st->SetValidatorSet(at, s.next));
  }
  for (const auto& e : order) {
    auto err = o.InsertEventAndRunConsensus(types::NewWapperEvent(e), true);
    EXPECT_FALSE(err) << err.Text();
  }
  return Gather(*st, s.events);
}

// Only the blocks up to `height` and what they hold and decided: the events
// of the rounds up to `round` (their rounds, witness flags, fame) and those
// received in them.
Outcome Below(const Outcome& o, size_t height, int64_t round) {
  Outcome out;
  for (const auto& [id, p] : o.events) {
    Outcome::Placed q = p;
    if (q.received > round) q.received = -1;
    if (q.round > round) q = {};
    out.events[id] = q;
  }
  out.blocks.assign(
      o.blocks.begin(), o.blocks.begin() + static_cast<std::ptrdiff_t>(std::min(height, o.blocks.size())));
  return out;
}

// What a node that learnt of the set at the change block's commit must end
// with: the final sets' outcome, with the fame of the rounds made into
// blocks by then as the sets known then decided it. None when the final
// sets would change those blocks themselves.
std::optional<Outcome> Expected(const Scenario& s, const Outcome& finalSets, const Outcome& before,
                                int64_t changeRound) {
  const auto height = static_cast<size_t>(s.changeHeight);
  if (Below(finalSets, height, changeRound).blocks != Below(before, height, changeRound).blocks) return std::nullopt;
  Outcome want = finalSets;
  for (auto& [id, p] : want.events) {
    if (p.round >= 0 && p.round <= changeRound) p.famous = before.events.at(id).famous;
  }
  return want;
}

// The counters a run of seeds prints.
struct Counts {
  int64_t redivided = 0;    // divisions again
  int64_t keptFame = 0;     // seeds where the set changes the fame of a round made into a block before it
  int64_t unreachable = 0;  // seeds where the final sets would change such a block
};

void RunSeed(uint64_t seed, Counts* counts) {
  const Scenario s = MakeScenario(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed << " (replay: ZYX_LATE_SET_SEED=" << seed << "), n=" << s.n
                                    << ", change at height " << s.changeHeight << " for round received + " << s.ahead);
  const Outcome late = RunLate(s, SyncedOrder(s, 1));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_GE(late.registeredAt, 0) << "the change's block was never made";
  counts->redivided += late.redivisions;
  const Outcome made = RunLate(s, s.events);  // in the order made: rounds divided as they come
  const Outcome other = RunLate(s, LaggedOrder(s, 2));
  const Outcome synced = RunLate(s, SyncedOrder(s, 3));
  counts->redivided += made.redivisions + other.redivisions + synced.redivisions;
  for (const Outcome* o : {&made, &other, &synced}) {
    ASSERT_EQ(o->registeredAt, late.registeredAt) << "the change's block differs between orders";
  }
  // Every node ends alike, whatever its order.
  EXPECT_EQ(Differences(late, synced), "") << "synced/another synced order";
  EXPECT_EQ(Differences(late, made), "") << "synced order/order made";
  EXPECT_EQ(Differences(late, other), "") << "synced/another lagged order";

  const Outcome finalSets = RunOracleWithFinalSets(s, s.events, late.registeredAt);
  const Outcome before = RunOracleWithFinalSets(s, s.events, -1);
  const std::optional<Outcome> expected = Expected(s, finalSets, before, late.changeReceived);
  if (expected && Differences(*expected, finalSets) != "") {
    ++counts->keptFame;
    std::printf("late set: seed %llu: the set changes the fame of a round made into a block before it\n",
                static_cast<unsigned long long>(seed));
  }
  Outcome want;
  std::function<Outcome(const Outcome&)> compared = [](const Outcome& o) { return o; };
  if (expected) {
    want = *expected;
  } else {
    ++counts->unreachable;
    const auto height = static_cast<size_t>(s.changeHeight);
    want = Below(before, height, late.changeReceived);
    compared = [&](const Outcome& o) { return Below(o, height, late.changeReceived); };
  }
  EXPECT_EQ(Differences(want, compared(late)), "") << "synced order, divided again " << late.redivisions << " times";
  EXPECT_EQ(Differences(want, compared(synced)), "")
      << "another synced order, divided again " << synced.redivisions << " times";
  EXPECT_EQ(Differences(want, compared(made)), "") << "order made, divided again " << made.redivisions << " times";
  EXPECT_EQ(Differences(want, compared(other)), "")
      << "another lagged order, divided again " << other.redivisions << " times";
}

TEST(LateSet, EveryOrderEndsWithTheRoundsTheFinalSetsGive) {
  if (const char* one = std::getenv("ZYX_LATE_SET_SEED")) {
    Counts counts;
    RunSeed(std::strtoull(one, nullptr, 10), &counts);
    return;
  }
  double seconds = 10;
  if (const char* s = std::getenv("ZYX_LATE_SET_SECONDS")) seconds = std::atof(s);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The first seeds are fixed: each of them registers the set for a round
  // already in use in every order; in the two after 133 the set changes the fame
  // of a witness of a round already made into a block (decided by votes cast
  // in the set's round and above); in the last the set shrinks from 8
  // to 7 between a voter's round and the round below, where counting those
  // votes against the smaller set's super-majority let one order decide not
  // famous and another famous. Then seeds from the clock.
  const uint64_t fixed[] = {1, 8, 24, 71, 129, 133, 1797800881971295696, 1797804535000177602, 1797803925624290215};
  const uint64_t start = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  size_t ran = 0;
  Counts counts;
  while ((ran < std::size(fixed) || std::chrono::steady_clock::now() < end) && !::testing::Test::HasFailure()) {
    RunSeed(ran < std::size(fixed) ? fixed[ran] : start + ran, &counts);
    ++ran;
    if (ran == std::size(fixed) && !::testing::Test::HasFailure()) {
      EXPECT_GE(counts.keptFame, 1) << "no fixed seed has the set change a made block's fame any more";
    }
  }
  std::printf(
      "late set: %zu seeds, %lld divisions again, %lld with a made block's fame the set would change, %lld whose final "
      "sets would change a made block\n",
      ran, static_cast<long long>(counts.redivided), static_cast<long long>(counts.keptFame),
      static_cast<long long>(counts.unreachable));
}

// A node that divided events again and then restarted from its store (a
// block and its frame, then every event again in the order it took them)
// places them as it did before the restart, and makes the same blocks: from
// its newest block, and from the block whose commit registered the set (a
// node that stopped right after that commit), where every event above the
// frame is divided anew with the set known.
TEST(LateSet, ARestartFromTheStoreKeepsTheRoundsDividedAgain) {
  // Seeds whose set is registered for a round already in use.
  for (const uint64_t seed : {1, 8, 24, 71, 129, 133}) {
    const Scenario s = MakeScenario(seed);
    const auto order = SyncedOrder(s, 1);
    for (const bool fromChange : {false, true}) {
      if (::testing::Test::HasFailure()) return;
      SCOPED_TRACE(::testing::Message() << "seed " << seed
                                        << (fromChange ? ", from the change's block" : ", from the newest block"));
      testsupport::TempDir dir;
      Outcome live;
      int64_t height = 0;
      {
        auto st = OpenStore(dir);
        LateNode node(s, st);
        node.Feed(order);
        if (::testing::Test::HasFatalFailure()) return;
        live = Gather(*st, s.events);
        live.redivisions = node.g->Redivisions();
        height = fromChange ? s.changeHeight : st->LastBlockHeight();
        ASSERT_FALSE(st->Close());
      }
      ASSERT_GE(height, s.changeHeight);
      auto st = OpenStore(dir);
      LateNode node(s, st);
      auto block = errors::Must(st->GetBlock(height));
      auto frame = errors::Must(st->GetFrame(block->RoundReceived()));
      ASSERT_FALSE(node.g->Reset(block, frame));
      if (fromChange) {
        // The set that block's commit registered is not in its frame: the
        // node registers it again, as its commit did.
        const int64_t at = block->RoundReceived() + s.ahead;
        (void)st->SetValidatorSet(at, s.next);
        ASSERT_FALSE(node.g->ValidatorSetRegistered(at));
      }
      for (const auto& e : order) (void)node.g->InsertEventAndRunConsensus(types::NewWapperEvent(e), true);
      const Outcome again = Gather(*st, s.events);
      std::string differ;
      for (const auto& [id, p] : again.events) {
        if (p.round <= frame->Round) continue;  // the frame's own, placed by the frame
        const auto& w = live.events.at(id);
        if (w.round != p.round || w.witness != p.witness) {
          differ += id.substr(0, 8) + ": round " + std::to_string(w.round) + "/" + std::to_string(p.round) +
                    " witness " + std::to_string(w.witness) + "/" + std::to_string(p.witness) + "\n";
        }
      }
      EXPECT_EQ(differ.substr(0, 800), "") << "live/restarted, divided again " << live.redivisions << " times";
      EXPECT_EQ(again.blocks, live.blocks);
    }
  }
}

// The events that a synced node placed otherwise than the node that made
// the blocks: those above the frame's round, and those at or below it
// received above it (the frame's own events and those received before it
// keep the frame's places); empty when none.
std::string PlacedOtherwise(const Outcome& made, const Outcome& got, int64_t frameRound) {
  std::string differ;
  for (const auto& [id, w] : made.events) {
    const bool late = w.received < 0 || w.received > frameRound;
    if (w.round <= frameRound && !late) continue;
    const auto it = got.events.find(id);
    const Outcome::Placed g = it == got.events.end() ? Outcome::Placed{} : it->second;
    // Taken in after the restart though of a round at or below the frame's:
    // its round, witness flag and round received go into a later frame.
    // The fame of those rounds is decided no more.
    if (w.round <= frameRound && g.round == w.round && g.witness == w.witness && g.received == w.received) continue;
    if (w.round > frameRound && g == w) continue;
    differ +=
        id.substr(0, 8) + ": round " + std::to_string(w.round) + "/" + std::to_string(g.round) + " witness " +
        std::to_string(w.witness) + "/" + std::to_string(g.witness) + " famous " + std::to_string(w.famous) + "/" +
        std::to_string(g.famous) + " received " + std::to_string(w.received) + "/" + std::to_string(g.received) + "\n";
  }
  return differ.substr(0, 800);
}

// A node that fast-syncs takes each block with its frame in turn over its
// own LevelDB store, then every event again. Each frame lists the sets the
// nodes that made its block knew then: those registered at the commits
// before it, not the one its own commit registers (a node that stops at
// that block registers it, as its commit did). A frame that listed a set
// registered later would have the node know the set before rounds were
// decided without it, and decide them otherwise: the block's frame hash
// names the sets, so a peer refuses such a frame. Synced to the block
// before the change, to its block, to the one after and to the newest, the
// node must end with the rounds, fame and blocks of the node that made them.
TEST(LateSet, AFastSyncedNodeDecidesAsTheNodeThatMadeTheBlocks) {
  std::vector<uint64_t> seeds = {1, 8, 24, 71, 129, 133, 1797800881971295696, 1797804535000177602, 1797803925624290215};
  if (const char* one = std::getenv("ZYX_LATE_SET_SEED")) seeds = {std::strtoull(one, nullptr, 10)};
  for (const uint64_t seed : seeds) {
    const Scenario s = MakeScenario(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", n=" << s.n << ", change at height " << s.changeHeight
                                      << " for round received + " << s.ahead);
    const auto order = SyncedOrder(s, 1);
    LateNode maker(s, errors::Must(store::NewInmemStore(log::Logger(), 100000)));
    maker.Feed(order);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_GE(maker.at, 0) << "the change's block was never made";
    const int64_t last = maker.store->LastBlockHeight();
    ASSERT_GT(last, s.changeHeight);
    const Outcome made = Gather(*maker.store, s.events);

    // As a peer sends them: copies.
    auto blockAt = [&](int64_t h) { return std::make_shared<types::Block>(*errors::Must(maker.store->GetBlock(h))); };
    auto frameAt = [&](int64_t h) {
      auto f = errors::Must(maker.store->GetFrame(blockAt(h)->RoundReceived()));
      return std::make_shared<types::Frame>(f->ToCdcFrame().ToFrame());
    };
    for (int64_t h = 1; h <= last; ++h) {
      SCOPED_TRACE(::testing::Message() << "the frame of height " << h);
      const auto block = blockAt(h);
      const auto frame = frameAt(h);
      EXPECT_FALSE(types::CheckFrameOfBlock(*block, *frame));
      EXPECT_EQ(frame->ValidatorSets.count(maker.at), h > s.changeHeight ? 1U : 0U);
      if (h <= s.changeHeight) {
        auto early = frame->Copy();
        early.ValidatorSets[maker.at] = s.next->Validators;
        EXPECT_TRUE(types::CheckFrameOfBlock(*block, early)) << "a frame that lists the set before it came";
      }
    }

    for (const int64_t to : {s.changeHeight - 1, s.changeHeight, s.changeHeight + 1, last}) {
      if (to < 1 || ::testing::Test::HasFailure()) continue;
      SCOPED_TRACE(::testing::Message() << "synced to height " << to);
      testsupport::TempDir dir;
      auto st = OpenStore(dir);
      LateNode node(s, st);
      for (int64_t h = 1; h <= to; ++h) ASSERT_FALSE(node.g->Reset(blockAt(h), frameAt(h))) << "at height " << h;
      if (to == s.changeHeight) {
        ASSERT_FALSE(st->SetValidatorSet(maker.at, s.next));
        ASSERT_FALSE(node.g->ValidatorSetRegistered(maker.at));
      }
      for (const auto& e : order) (void)node.g->InsertEventAndRunConsensus(types::NewWapperEvent(e), true);
      const Outcome got = Gather(*st, s.events);
      EXPECT_EQ(PlacedOtherwise(made, got, frameAt(to)->Round), "") << "made/synced";
      EXPECT_EQ(st->LastBlockHeight(), last);
      for (int64_t h = to + 1; h <= std::min(last, st->LastBlockHeight()); ++h) {
        EXPECT_EQ(errors::Must(st->GetBlock(h))->Hex(), blockAt(h)->Hex()) << "block " << h;
      }
    }
  }
}

// Fast sync stores and applies a block the core refused to fast-forward to
// (its signatures short of its frame's validators, as an honest chain gives
// around a set change), and goes on with the next block: the graph never
// took that frame's events in. Those events are witnesses of the rounds
// below the next frame, and an event of those rounds that comes after the
// restart (received above the frame, as a laggard's are) must count them
// as the nodes that made the blocks did. Missing them, it lands a round
// lower (seed 1012: a witness of round 4 counted five of the six witnesses
// of round 3 it strongly sees, and stayed in round 3), and the frame of the
// block that receives it records another round: another block.
TEST(LateSet, AFastSyncPastABlockTheCoreRefusedDecidesAsTheNodeThatMadeTheBlocks) {
  struct Case {
    uint64_t seed;
    int64_t back;                  // synced to the newest block but `back`
    std::vector<int64_t> refused;  // heights below that, counted down from it
  };
  const Case cases[] = {
      {1012, 2, {1}},  // synced to 5 of 7, block 4 refused
      {1012, 2, {1, 2}}, {1012, 1, {1}}, {1012, 1, {3}}, {8, 1, {1}}, {24, 2, {1}}, {71, 1, {2}}, {133, 2, {1}},
  };
  for (const Case& c : cases) {
    const Scenario s = MakeScenario(c.seed);
    const auto order = SyncedOrder(s, 1);
    LateNode maker(s, errors::Must(store::NewInmemStore(log::Logger(), 100000)));
    maker.Feed(order);
    if (::testing::Test::HasFatalFailure()) return;
    const int64_t last = maker.store->LastBlockHeight();
    const int64_t to = last - c.back;
    std::set<int64_t> refused;
    for (const int64_t r : c.refused) refused.insert(to - r);
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << ", synced to " << to << " of " << last << ", refused "
                                      << ::testing::PrintToString(refused));
    ASSERT_GT(*refused.begin(), 0);
    const Outcome made = Gather(*maker.store, s.events);
    auto blockAt = [&](int64_t h) { return std::make_shared<types::Block>(*errors::Must(maker.store->GetBlock(h))); };
    auto frameAt = [&](int64_t h) {
      auto f = errors::Must(maker.store->GetFrame(blockAt(h)->RoundReceived()));
      return std::make_shared<types::Frame>(f->ToCdcFrame().ToFrame());
    };

    testsupport::TempDir dir;
    // The block store the fast-sync reactor writes, under the consensus store.
    auto disk = std::make_shared<vestragraph::store::BlockStore>(
        errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path())));
    std::shared_ptr<store::Store> st = errors::Must(store::NewDataStore(100000, disk, false, log::Logger()));
    LateNode node(s, st);
    for (int64_t h = 1; h <= to; ++h) {
      if (refused.count(h) == 0) {
        ASSERT_FALSE(node.g->Reset(blockAt(h), frameAt(h))) << "at height " << h;
      } else {
        disk->SetFrame(frameAt(h));
        disk->SetBlock(blockAt(h));
      }
    }
    for (const auto& e : order) (void)node.g->InsertEventAndRunConsensus(types::NewWapperEvent(e), true);
    EXPECT_EQ(PlacedOtherwise(made, Gather(*st, s.events), frameAt(to)->Round), "") << "made/synced";
    EXPECT_EQ(st->LastBlockHeight(), last);
    for (int64_t h = to + 1; h <= std::min(last, st->LastBlockHeight()); ++h) {
      EXPECT_EQ(errors::Must(st->GetBlock(h))->Hex(), blockAt(h)->Hex()) << "block " << h;
    }
  }
}

// A restart from a block in the middle of the chain (5 of 7 for seed 1012)
// in the forms a store can be in. A node restarts from a block only over a
// store that holds the blocks below it with their frames: its own, or one
// fast sync filled block by block (its pool starts above the stored
// height), where the graph took in every frame or takes in those it did
// not. Those forms decide as the nodes that made the blocks. A store that
// holds nothing below the frame (the simulator's ResetReplayFrom) does not:
// the witness of round 3 that only block 4's frame holds is missing, and a
// later event of round 4 is placed in round 3. No node may restart so; a
// change that has one do it (a sync that starts from a peer's newest frame
// onto an empty store, say) must bring the frames below too.
TEST(LateSet, ARestartFromAMiddleBlockDecidesAsTheMakersOnlyWithTheFramesBelow) {
  enum class Below { Taken, StoredOnly, Nothing };
  struct Case {
    const char* name;
    Below below;
    bool agrees;
  };
  const Case cases[] = {
      {"every block taken in turn", Below::Taken, true},
      {"the blocks below stored, their frames never taken", Below::StoredOnly, true},
      {"nothing below the frame", Below::Nothing, false},
  };
  const Scenario s = MakeScenario(1012);
  const auto order = SyncedOrder(s, 1);
  LateNode maker(s, errors::Must(store::NewInmemStore(log::Logger(), 100000)));
  maker.Feed(order);
  if (::testing::Test::HasFatalFailure()) return;
  const int64_t last = maker.store->LastBlockHeight();
  ASSERT_EQ(last, 7);
  const int64_t to = 5;
  ASSERT_GT(to, s.changeHeight);
  const Outcome made = Gather(*maker.store, s.events);
  auto blockAt = [&](int64_t h) { return std::make_shared<types::Block>(*errors::Must(maker.store->GetBlock(h))); };
  auto frameAt = [&](int64_t h) {
    auto f = errors::Must(maker.store->GetFrame(blockAt(h)->RoundReceived()));
    return std::make_shared<types::Frame>(f->ToCdcFrame().ToFrame());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    auto disk = std::make_shared<vestragraph::store::BlockStore>(
        errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path())));
    std::shared_ptr<store::Store> st = errors::Must(store::NewDataStore(100000, disk, false, log::Logger()));
    LateNode node(s, st);
    for (int64_t h = 1; h < to; ++h) {
      if (c.below == Below::Taken) {
        ASSERT_FALSE(node.g->Reset(blockAt(h), frameAt(h))) << "at height " << h;
      } else if (c.below == Below::StoredOnly) {
        disk->SetFrame(frameAt(h));
        disk->SetBlock(blockAt(h));
      }
    }
    ASSERT_FALSE(node.g->Reset(blockAt(to), frameAt(to)));
    if (c.below == Below::Nothing) {
      // Stored after the restart, as ResetReplayFrom stores them: only read.
      for (int64_t h = 1; h < to; ++h) {
        disk->SetFrame(frameAt(h));
        disk->SetBlock(blockAt(h));
      }
    }
    for (const auto& e : order) (void)node.g->InsertEventAndRunConsensus(types::NewWapperEvent(e), true);
    const std::string placed = PlacedOtherwise(made, Gather(*st, s.events), frameAt(to)->Round);
    bool sameBlocks = st->LastBlockHeight() == last;
    for (int64_t h = to + 1; sameBlocks && h <= last; ++h) {
      sameBlocks = errors::Must(st->GetBlock(h))->Hex() == blockAt(h)->Hex();
    }
    if (c.agrees) {
      EXPECT_EQ(placed, "");
      EXPECT_TRUE(sameBlocks);
    } else {
      EXPECT_NE(placed, "") << "a restart with nothing below the frame now places every event as the makers";
      EXPECT_FALSE(sameBlocks);
    }
  }
}

}  // namespace late_set
}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
