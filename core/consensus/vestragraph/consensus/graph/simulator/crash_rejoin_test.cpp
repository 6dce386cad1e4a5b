// The reset gate over a crashed validator's own store. A validator that
// crashes right after making an event no peer got comes back over its
// store: it fast-syncs the blocks the others made meanwhile (a reset from
// each frame), inserts that event again and sends it on. Its graph must give
// the event the round and witness flag the peers give it, and so make the
// same blocks. Four replicas take turns in a seeded order, every event
// reaching every live replica at once; the crashed one keeps its events on
// disk (LevelDB). About 5 s for its seeds.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/graph/simulator/stub_block_maker.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/sanitizers.h"
#include "libs/testsupport/testsupport.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::consensus::graph::simulator {
namespace {
namespace crash_rejoin {

constexpr int kValidators = 4;
constexpr int kVictim = 3;

std::shared_ptr<crypto::ed25519::PrivKeyEd25519> KeyOf(int i) {
  std::array<uint8_t, 32> seed{};
  seed.fill(static_cast<uint8_t>(i + 1));
  seed[0] = 0x6b;
  return std::make_shared<crypto::ed25519::PrivKeyEd25519>(crypto::ed25519::NewKeyFromSeed(seed));
}

struct Node {
  store::StorePtr store;
  std::unique_ptr<Vestragraph> graph;
  std::vector<std::string> frameHashes;  // by height from firstHeight
  int64_t firstHeight = 1;
};

class Cluster {
 public:
  explicit Cluster(uint64_t seed) : rng_(seed) {
    std::vector<types::ValidatorPtr> vals;
    for (int i = 0; i < kValidators; ++i) {
      keys_.push_back(KeyOf(i));
      vals.push_back(std::make_shared<types::Validator>(keys_.back()->PubKey(), 10));
      last_.push_back({});
      sent_.push_back({});
    }
    genesis_ = types::NewValidatorSet(vals);
  }

  void Open(int i, store::StorePtr s, int64_t firstHeight = 1) {
    if (nodes_.size() <= static_cast<size_t>(i)) nodes_.resize(static_cast<size_t>(i) + 1);
    auto n = std::make_unique<Node>();
    n->store = std::move(s);
    n->firstHeight = firstHeight;
    Node* self = n.get();
    n->graph = std::make_unique<Vestragraph>(
        n->store,
        [self](const types::BlockPtr& b) {
          self->frameHashes.push_back(b->Header->FrameHash.String());
          return errors::Error();
        },
        StubBlockMaker());
    errors::Must(n->graph->Init(std::make_shared<types::ValidatorSet>(*genesis_)));
    nodes_[static_cast<size_t>(i)] = std::move(n);
  }
  Node& At(int i) { return *nodes_[static_cast<size_t>(i)]; }
  void Crash(int i) { nodes_[static_cast<size_t>(i)].reset(); }

  // Creator c makes its next event, its other parent the last sent event
  // of another creator drawn from the seed; it reaches every live replica
  // when `send`. The wire form, for a later send.
  types::WireEvent Make(int c, bool send) {
    int other = c;
    while (other == c) other = static_cast<int>(std::uniform_int_distribution<int>(0, kValidators - 1)(rng_));
    auto ev = std::make_shared<types::Event>();
    ev->Index = last_[static_cast<size_t>(c)].index + 1;
    ev->CreatorPubkey = types::HexBytes(keys_[static_cast<size_t>(c)]->PubKey()->Bytes());
    ev->Parents.Self = last_[static_cast<size_t>(c)].hash;
    ev->Parents.Other = sent_[static_cast<size_t>(other)];
    ev->TimeStamp = time::FromUnix(1700000000 + tick_ / 1000, (tick_ % 1000) * 1000000 + c);
    ++tick_;
    errors::Must(ev->Sign(*keys_[static_cast<size_t>(c)]));
    auto we = types::NewWapperEvent(ev);
    EXPECT_FALSE(At(c).graph->InsertEventAndRunConsensus(we, true));
    last_[static_cast<size_t>(c)] = {ev->Hex(), ev->Index};
    const auto wire = we->ToWire();
    if (send) Send(wire, c);
    return wire;
  }
  void Send(const types::WireEvent& wire, int from) {
    log_.push_back(wire);
    sent_[static_cast<size_t>(from)] = wire.Event->Hex();
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (!nodes_[i] || static_cast<int>(i) == from) continue;
      Insert(*nodes_[i], wire);
    }
  }
  static void Insert(Node& n, const types::WireEvent& wire) {
    auto ev = n.graph->ReadWireInfo(wire);
    ASSERT_FALSE(ev.err) << ev.err.Text();
    auto err = n.graph->InsertEventAndRunConsensus(ev.value, false);
    EXPECT_FALSE(err) << err.Text();
  }
  // Every sent event the replica lacks, in the order they were sent (of one
  // creator only, when given): what a peer's gossip hands a node that comes
  // back, or what it reads back from its own store.
  void CatchUp(Node& n, const std::string& only = "") {
    auto known = n.store->KnownEvents();
    for (const auto& wire : log_) {
      const std::string creator = errors::Must(wire.Event->CreatorAddr());
      if (!only.empty() && creator != only) continue;
      auto it = known.find(creator);
      if (it != known.end() && it->second >= wire.Event->Index) continue;
      Insert(n, wire);
      known[creator] = wire.Event->Index;
    }
  }
  // Each live creator in turn, in a seeded order, `count` events.
  void Run(int count, int live) {
    for (int k = 0; k < count; ++k) {
      Make(static_cast<int>(std::uniform_int_distribution<int>(0, live - 1)(rng_)), true);
    }
  }

 private:
  struct Last {
    std::string hash;
    int64_t index = -1;
  };
  std::mt19937_64 rng_;
  int64_t tick_ = 0;
  std::vector<std::shared_ptr<crypto::ed25519::PrivKeyEd25519>> keys_;
  std::vector<Last> last_;
  std::vector<std::string> sent_;  // each creator's last event sent
  types::ValidatorSetPtr genesis_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<types::WireEvent> log_;  // every sent event, in the order sent
};

// The block at the height and its frame, as a peer sends them: copies.
std::pair<types::BlockPtr, store::FramePtr> CopyOfBlock(store::Store& src, int64_t height) {
  auto block = errors::Must(src.GetBlock(height));
  auto copy = std::make_shared<types::Block>();
  copy->Header = std::make_shared<types::Header>(*block->Header);
  copy->Body = block->Body;
  auto frame = errors::Must(src.GetFrame(block->RoundReceived()));
  return {copy, std::make_shared<types::Frame>(frame->ToCdcFrame().ToFrame())};
}

}  // namespace crash_rejoin

using crash_rejoin::Cluster;
using crash_rejoin::kValidators;
using crash_rejoin::kVictim;
using crash_rejoin::Node;

TEST(ResetGate, AnOwnEventNoPeerHadTakesItsPeersRoundAfterAFastSyncOverItsStore) {
  // Seeds whose held event is a witness at the peers that the graph reset
  // from the frames took for none, a round lower, before the graph kept
  // what the store held of the frames' events. Two of them under the
  // sanitizers, where each takes several seconds.
  std::vector<uint64_t> seeds{3, 4, 5, 7};
  if (testsupport::UnderAddressSanitizer()) seeds.resize(2);
  for (const uint64_t seed : seeds) {
    SCOPED_TRACE(::testing::Message() << "seed=" << seed);
    testsupport::TempDir dir;
    auto disk = std::make_shared<vestragraph::store::BlockStore>(
        errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path())));
    Cluster c(seed);
    for (int i = 0; i < kValidators; ++i) {
      store::StorePtr s;
      if (i == kVictim) {
        s = errors::Must(store::NewDataStore(200, disk, false, log::Logger()));
      } else {
        s = errors::Must(store::NewInmemStore(log::Logger(), 10000));
      }
      c.Open(i, std::move(s));
    }
    c.Run(120, kValidators);
    if (HasFatalFailure()) return;
    // The victim's next witness is the event it makes just before the
    // crash, held by no peer.
    types::WireEvent held;
    for (int tries = 0;; ++tries) {
      ASSERT_LT(tries, 200) << "the victim makes no witness";
      const auto wire = c.Make(kVictim, false);
      auto w = c.At(kVictim).graph->Witness(wire.Event->Hex());
      ASSERT_FALSE(w.err) << w.err.Text();
      if (w.value) {
        held = wire;
        break;
      }
      c.Send(wire, kVictim);
      c.Run(3, kValidators - 1);
    }
    const int64_t before = static_cast<int64_t>(c.At(kVictim).frameHashes.size());
    c.Crash(kVictim);
    c.Run(150, kValidators - 1);
    if (HasFatalFailure()) return;

    // Back over the same disk: fast sync to the others' last block, then
    // the held event again (as the restart reads it from the store), sent
    // on to the others.
    Node& peer = c.At(0);
    const int64_t synced = static_cast<int64_t>(peer.frameHashes.size());
    ASSERT_GT(synced, before + 5);
    c.Open(kVictim, errors::Must(store::NewDataStore(200, disk, false, log::Logger())), synced + 1);
    Node& back = c.At(kVictim);
    for (int64_t h = before + 1; h <= synced; ++h) {
      auto [block, frame] = crash_rejoin::CopyOfBlock(*peer.store, h);
      ASSERT_FALSE(back.graph->Reset(block, frame)) << "reset to " << h;
    }
    // Its own events first, as the restart reads them back from its store
    // (those the peers had not decided yet at the fast-synced block), then
    // the held one, then what the peers send.
    c.CatchUp(back, errors::Must(held.Event->CreatorAddr()));
    Cluster::Insert(back, held);
    c.CatchUp(back);
    c.Send(held, kVictim);
    if (HasFatalFailure()) return;
    const std::string id = held.Event->Hex();
    EXPECT_EQ(errors::Must(back.graph->Round(id)), errors::Must(peer.graph->Round(id)));
    EXPECT_EQ(errors::Must(back.graph->Witness(id)), errors::Must(peer.graph->Witness(id)));
    c.Run(200, kValidators - 1);
    ASSERT_FALSE(back.frameHashes.empty());
    for (size_t i = 0; i < back.frameHashes.size(); ++i) {
      const size_t at = static_cast<size_t>(back.firstHeight - 1) + i;
      ASSERT_LT(at, peer.frameHashes.size());
      EXPECT_EQ(back.frameHashes[i], peer.frameHashes[at]) << "height " << at + 1;
    }
    // The held event is in one of the blocks compared.
    bool committed = false;
    for (size_t i = 0; i < back.frameHashes.size() && !committed; ++i) {
      const auto block = errors::Must(back.store->GetBlock(back.firstHeight + static_cast<int64_t>(i)));
      for (const auto& fe : errors::Must(back.store->GetFrame(block->RoundReceived()))->Events) {
        committed = committed || fe->Core->Hex() == id;
      }
    }
    EXPECT_TRUE(committed) << "the held event is in none of the blocks made after the restart";
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph::simulator
