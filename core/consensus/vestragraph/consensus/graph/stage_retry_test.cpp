// A stage that fails (a store read or write, or the block maker) stops the
// insertion's run and is tried again by the next insertion. The retry must
// leave the graph as a run without the failure leaves it: every event
// received once, at the same round, every frame event once in the consensus
// events, every block made once and alike.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"
#include "core/consensus/vestragraph/consensus/store/forwarding_store_test.h"
#include "core/consensus/vestragraph/types/round.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

using testing::Dag;

// Counts the calls that can fail while armed and fails the one numbered
// `at` (1 first).
struct Fault {
  bool armed = false;
  int64_t at = 0;
  int64_t calls = 0;
  bool hit = false;
  bool Hit() {
    if (!armed || ++calls != at) return false;
    hit = true;
    return true;
  }
};

errors::Error Injected() { return errors::Error::New("injected fault"); }

// An in-memory store whose reads and writes that the stages answer with an
// error (every miss the algorithm expects stays a miss) fail as Fault says.
class FailingStore final : public store::ForwardingStore {
 public:
  FailingStore(std::shared_ptr<store::InmemStore> s, Fault& f) : ForwardingStore(std::move(s)), f_(f) {}

  errors::Error AddConsensusEvent(const types::WapperEventPtr& e) override {
    return f_.Hit() ? Injected() : s_->AddConsensusEvent(e);
  }
  errors::Result<store::ValidatorLists> GetAllValidators() override {
    if (f_.Hit()) return Injected();
    return s_->GetAllValidators();
  }
  errors::Result<types::WapperEventPtr> GetEvent(const std::string& h) override {
    if (f_.Hit()) return Injected();
    return s_->GetEvent(h);
  }
  errors::Result<store::FramePtr> GetFrame(int64_t rr) override {
    if (f_.Hit()) return Injected();
    return s_->GetFrame(rr);
  }
  errors::Result<store::RoundInfoPtr> GetRound(int64_t r) override {
    if (f_.Hit()) return Injected();
    return s_->GetRound(r);
  }
  errors::Result<types::ValidatorSetPtr> GetValidatorSet(int64_t r) override {
    if (f_.Hit()) return Injected();
    return s_->GetValidatorSet(r);
  }
  // As the graph read it before the store answered it: the same faults.
  int64_t LastIndexFrom(const std::string& p) override {
    auto last = LastEventFrom(p);
    if (last.err || last.value.empty()) return -1;
    auto ev = GetEvent(last.value);
    return ev.err ? -1 : ev.value->Event->Index;
  }
  errors::Error SetBlock(const types::BlockPtr& b) override { return f_.Hit() ? Injected() : s_->SetBlock(b); }
  errors::Error SetEvent(const types::WapperEventPtr& e) override { return f_.Hit() ? Injected() : s_->SetEvent(e); }
  errors::Error SetFrame(const store::FramePtr& f) override { return f_.Hit() ? Injected() : s_->SetFrame(f); }
  errors::Error SetRound(int64_t r, const store::RoundInfoPtr& i) override {
    return f_.Hit() ? Injected() : s_->SetRound(r, i);
  }

 private:
  Fault& f_;
};

// A graph over a failing store whose block maker fails as the store does.
struct Faulty {
  Fault fault;
  std::shared_ptr<FailingStore> store;
  std::unique_ptr<Vestragraph> g;
  std::vector<std::string> blocks;

  explicit Faulty(const std::vector<uint8_t>& seeds) {
    store = std::make_shared<FailingStore>(errors::Must(store::NewInmemStore(log::Logger(), 1000)), fault);
    g = std::make_unique<Vestragraph>(
        store,
        [this](const types::BlockPtr& b) {
          blocks.push_back(b->Hex());
          return errors::Error();
        },
        [this, make = simulator::StubBlockMaker()](int64_t h, types::Frame f) -> errors::Result<types::BlockPtr> {
          if (fault.Hit()) return Injected();
          return make(h, std::move(f));
        });
    errors::Must(g->Init(store::testing::SetOf(seeds)));
  }

  // The stages as InsertEventAndRunConsensus runs them, the one numbered
  // `faulty` (0 DivideRounds .. 3 ProcessDecidedRounds) with the fault
  // armed, or none for -1. Whether that stage met the fault.
  bool Insert(const types::WapperEventPtr& w, int faulty) {
    EXPECT_FALSE(g->InsertEvent(w, true));
    const std::function<errors::Error()> stages[] = {
        [&] { return g->DivideRounds(); }, [&] { return g->DecideFame(); }, [&] { return g->DecideRoundReceived(); },
        [&] { return g->ProcessDecidedRounds(); }};
    for (int s = 0; s < 4; ++s) {
      fault.armed = s == faulty;
      const auto err = stages[s]();
      fault.armed = false;
      if (err) {
        EXPECT_TRUE(fault.hit) << err.Text();
        return true;
      }
    }
    return false;
  }
};

// The events each round received, in no order (a retry may append them in
// another order; frames sort their events).
std::map<int64_t, std::vector<std::string>> Received(store::Store& s) {
  std::map<int64_t, std::vector<std::string>> out;
  for (int64_t r = 0; r <= s.LastRound(); ++r) {
    auto info = s.GetRound(r);
    if (info.err) continue;
    auto list = info.value->ReceivedEvents;
    std::sort(list.begin(), list.end());
    out[r] = list;
  }
  return out;
}

// Four validators in turn, each event on the one before and carrying a
// transaction: every fourth insertion decides a round, which receives four
// events and makes a block. In the faulty graph, at one of two insertions
// that decide a round, the n-th call of round received or of the frame and
// block stage fails, for every n the stage reaches (about 200 runs, 2 s);
// the next insertion tries again.
TEST(StageRetry, AFailedStageTriedAgainEndsAsARunWithoutTheFailure) {
  constexpr int kEvents = 23;
  Dag d({1, 2, 3, 4});
  std::vector<types::Event> events;
  for (int k = 0; k < kEvents; ++k) {
    const auto seed = static_cast<uint8_t>(k % 4 + 1);
    auto w = d.Make(seed, k == 0 ? "" : "e" + std::to_string(k - 1), 1);
    events.push_back(*w->Event);
    ASSERT_FALSE(d.Insert("e" + std::to_string(k), seed, w));
  }
  ASSERT_GE(d.committed.size(), 3u);
  std::vector<std::string> plainBlocks;
  for (const auto& b : d.committed) plainBlocks.push_back(b->Hex());

  struct Case {
    const char* name;
    int stage;
  };
  const Case cases[] = {{"round received", 2}, {"frames and blocks", 3}};
  for (const auto& c : cases) {
    for (const int at : {16, 20}) {
      for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(::testing::Message() << c.name << ": insertion " << at << ", call " << n);
        Faulty f({1, 2, 3, 4});
        f.fault.at = n;
        bool failed = false;
        for (int k = 0; k < kEvents; ++k) {
          auto w = types::NewWapperEvent(std::make_shared<types::Event>(events[static_cast<size_t>(k)]));
          if (f.Insert(w, k == at ? c.stage : -1)) failed = true;
        }
        EXPECT_EQ(f.blocks, plainBlocks);
        EXPECT_EQ(f.store->ConsensusEvents(), d.store->ConsensusEvents());
        EXPECT_EQ(f.store->ConsensusEventsCount(), d.store->ConsensusEventsCount());
        EXPECT_EQ(f.g->ConsensusTransactions(), d.g->ConsensusTransactions());
        EXPECT_EQ(f.g->PendingLoadedEvents(), d.g->PendingLoadedEvents());
        EXPECT_EQ(f.g->UndeterminedEvents(), d.g->UndeterminedEvents());
        EXPECT_EQ(f.g->LastConsensusRound(), d.g->LastConsensusRound());
        EXPECT_EQ(Received(*f.store), Received(*d.store));
        for (const auto& [name, w] : d.ev) {
          auto got = f.store->GetEvent(w->Event->Hex());
          ASSERT_FALSE(got.err) << name;
          EXPECT_EQ(got.value->RoundReceived, w->RoundReceived) << name;
        }
        if (HasFailure()) return;
        if (!failed) break;  // the stage makes fewer calls than n
      }
    }
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
