// A validator that was away comes back with events over old parents, after a
// node reset its graph to the frame of a later block over its own LevelDB
// store (a node that fast-synced and restarted there). The old events are
// read from the database, below their creators' windows; the late events
// must still take the round, witness flag and Lamport time that a node which
// never reset gives them, or the two nodes part at the first block that
// holds one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/graph/oracle/oracle.h"
#include "core/consensus/vestragraph/consensus/graph/simulator/stub_block_maker.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/store_test_util.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

using BlockList = std::vector<std::pair<std::string, std::string>>;  // block hash, frame hash

// One node's graph over its own data store on LevelDB: the engine, or the
// plain algorithm kept as the oracle.
class ResettableNode {
 public:
  ResettableNode(bool oracle, types::ValidatorSetPtr genesis) : oracle(oracle), genesis_(std::move(genesis)) { open(); }

  // As a node restarts: the process goes away, a new one opens the database
  // and restarts from its newest block and that block's frame.
  void Restart() {
    engine_.reset();
    oracle_.reset();
    ASSERT_FALSE(store_->Close());
    store_.reset();
    open();
    auto block = errors::Must(store_->GetBlock(store_->LastBlockHeight()));
    auto frame = errors::Must(store_->GetFrame(block->RoundReceived()));
    ASSERT_FALSE(engine_ ? engine_->Reset(block, frame) : oracle_->Reset(block, frame));
  }

  // Fresh wrappers: a graph writes into the record it takes.
  errors::Error Insert(const types::EventPtr& ev) {
    auto w = types::NewWapperEvent(ev);
    return engine_ ? engine_->InsertEventAndRunConsensus(w, true) : oracle_->InsertEventAndRunConsensus(w, true);
  }

  // As fast sync hands over at a node that restarts over its own store: the
  // newest block and its frame, as copies decoded from what a peer sends.
  errors::Error ResetToNewestBlock() {
    const int64_t height = store_->LastBlockHeight();
    auto block = errors::Must(store_->GetBlock(height));
    auto b = std::make_shared<types::Block>();
    b->Header = std::make_shared<types::Header>(*block->Header);
    b->Body = block->Body;
    auto frame = errors::Must(store_->GetFrame(block->RoundReceived()));
    auto f = std::make_shared<types::Frame>(frame->ToCdcFrame().ToFrame());
    return engine_ ? engine_->Reset(b, f) : oracle_->Reset(b, f);
  }

  struct Seen {
    int64_t round = -1;
    int64_t lamport = -1;
    bool witness = false;
    bool operator==(const Seen&) const = default;
  };

  Seen Of(const std::string& hex) {
    auto ev = errors::Must(store_->GetEvent(hex));
    Seen s{ev->Round, ev->LamportTimestamp, false};
    s.witness = errors::Must(engine_ ? engine_->Witness(hex) : oracle_->Witness(hex));
    return s;
  }

  int64_t LastBlockHeight() { return store_->LastBlockHeight(); }
  const BlockList& Blocks() const { return blocks_; }

 private:
  void open() {
    auto db = errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir_.path()));
    store_ = errors::Must(
        store::NewDataStore(100000, std::make_shared<vestragraph::store::BlockStore>(db), false, log::Logger()));
    auto commit = [this](const types::BlockPtr& b) {
      blocks_.emplace_back(b->Hex(), b->Header->FrameHash.String());
      return errors::Error{};
    };
    if (oracle) {
      oracle_ = std::make_unique<oracle::Oracle>(store_, commit, simulator::StubBlockMaker());
      EXPECT_FALSE(oracle_->Init(std::make_shared<types::ValidatorSet>(*genesis_)));
    } else {
      engine_ = std::make_unique<Vestragraph>(store_, commit, simulator::StubBlockMaker());
      EXPECT_FALSE(engine_->Init(std::make_shared<types::ValidatorSet>(*genesis_)));
    }
  }

  const bool oracle;
  types::ValidatorSetPtr genesis_;
  testsupport::TempDir dir_;
  std::shared_ptr<store::DataStore> store_;
  std::unique_ptr<Vestragraph> engine_;
  std::unique_ptr<oracle::Oracle> oracle_;
  BlockList blocks_;
};

std::ostream& operator<<(std::ostream& os, const ResettableNode::Seen& s) {
  return os << "round " << s.round << ", lamport " << s.lamport << (s.witness ? ", witness" : ", not a witness");
}

// Validators 1..4. Each event takes its creator's previous one as self
// parent and the given event as other parent.
class ChainMaker {
 public:
  types::EventPtr Make(uint8_t seed, const types::EventPtr& other) {
    auto e = std::make_shared<types::Event>();
    auto& prev = last_[seed - 1];
    e->Index = prev ? prev->Index + 1 : 0;
    e->CreatorPubkey = types::HexBytes(types::testing::KeyFromSeed(seed)->PubKey()->Bytes());
    e->Parents.Self = prev ? prev->Hex() : "";
    e->Parents.Other = other ? other->Hex() : "";
    e->TimeStamp = time::FromUnix(1600000000 + ++clock_, 0);
    errors::Must(e->Sign(*types::testing::KeyFromSeed(seed)));
    prev = e;
    return e;
  }

 private:
  types::EventPtr last_[4];
  int64_t clock_ = 0;
};

// Validator 4 takes part for a few rounds, then goes quiet while 1..3 go on
// for many rounds (three of four are enough to decide). One node never
// resets; the other resets to its newest block's frame in place, over its
// store, and takes every event again as peers send it. Validator 4 comes
// back with a chain of its events, the first over its last heard one, each
// taking as other parent the next of the events made while it was away (from
// the oldest), so their parents lie rounds below the frame. They come right
// after the reset (as a node that held them inserts its own last signed
// event first) or after the events sent again. Every late event must read
// the same on both nodes, and so must every block after.
void RunLateChain(bool oracle, bool lateFirst, bool restart, size_t stride) {
  const auto genesis = store::testing::SetOf({1, 2, 3, 4});
  ResettableNode stay(oracle, genesis);
  ResettableNode reset(oracle, genesis);
  ChainMaker make;
  std::vector<types::EventPtr> all;
  types::EventPtr newest;
  auto next = [&](uint8_t creator) {
    newest = make.Make(creator, newest);
    all.push_back(newest);
    ASSERT_FALSE(stay.Insert(newest));
    ASSERT_FALSE(reset.Insert(newest));
  };
  for (int k = 0; k < 4 * 6 && !::testing::Test::HasFatalFailure(); ++k) next(static_cast<uint8_t>(k % 4 + 1));
  std::vector<types::EventPtr> away;
  for (int k = 0; k < 3 * 45 && !::testing::Test::HasFatalFailure(); ++k) {
    next(static_cast<uint8_t>(k % 3 + 1));
    away.push_back(newest);
  }
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_GE(reset.LastBlockHeight(), 5);
  ASSERT_FALSE(reset.ResetToNewestBlock());

  auto sendAgain = [&] {
    for (const auto& e : all) (void)reset.Insert(e);  // each held one is dropped
  };
  if (!lateFirst) sendAgain();
  for (size_t j = 0; j < 24; ++j) {
    auto late = make.Make(4, away[j * stride]);
    all.push_back(late);
    const auto a = stay.Insert(late);
    const auto b = reset.Insert(late);
    ASSERT_FALSE(a) << "late event " << j << ": " << a.Text();
    ASSERT_FALSE(b) << "late event " << j << ": " << b.Text();
    EXPECT_EQ(reset.Of(late->Hex()), stay.Of(late->Hex())) << "late event " << j << " over " << away[j * stride]->Hex();
    if (restart && j == 8) {
      reset.Restart();
      if (::testing::Test::HasFatalFailure()) return;
      sendAgain();
    }
  }
  if (lateFirst) sendAgain();
  // The four again, then blocks on both.
  for (int k = 0; k < 4 * 20 && !::testing::Test::HasFatalFailure(); ++k) next(static_cast<uint8_t>(k % 4 + 1));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_GT(stay.LastBlockHeight(), 5);
  const auto& s = stay.Blocks();
  for (const auto& block : reset.Blocks()) {
    EXPECT_NE(std::find(s.begin(), s.end(), block), s.end()) << "block " << block.first << " only on the reset node";
  }
  EXPECT_EQ(stay.LastBlockHeight(), reset.LastBlockHeight());
}

TEST(LateAfterReset, ALateEventOverOldParentsReadsAsOnANodeThatNeverReset) {
  struct Case {
    bool oracle;
    bool lateFirst;
    bool restart;
    size_t stride;  // each late event's other parent this many events of the others on
  };
  // A stride of 1 climbs the old rounds one at a time; 5 skips some, so a
  // late event reaches witnesses of a round the engine holds no copy of in
  // memory and reads from the store. (About 5 s of CPU in all.)
  const Case cases[] = {
      {false, true, false, 5}, {false, false, true, 5}, {false, true, false, 1},
      {true, true, false, 1},  {true, false, true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.oracle ? "the oracle" : "the engine")
                 << (c.lateFirst ? ", late events right after the reset" : ", late events after the others again")
                 << (c.restart ? ", a restart from the store amid them" : "") << ", stride " << c.stride);
    RunLateChain(c.oracle, c.lateFirst, c.restart, c.stride);
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
