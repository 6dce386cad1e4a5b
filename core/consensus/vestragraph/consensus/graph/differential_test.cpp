// The engine against the oracle (the plain algorithm, graph/oracle) on
// seeded random graphs: both take the same events in the same order, and
// after every one they must agree on the error class, the event's round,
// timestamp and witness flag, the round records (witnesses, fame, received
// events), the pending rounds, the undetermined events and every block.
//
// A graph has 4 to 32 validators (2 or 3 in a test of its own); a faulty
// creator may fork; events arrive late and out of order (and some too
// early, which both refuse alike);
// validator sets change at commit, for the round received + 4 as the core
// registers them or nearer, for rounds already in play; both restart from
// their LevelDB stores as a node does, and reset from the newest block and
// its frame as a peer sends them: onto fresh stores (a node that was behind)
// or in place, over stores that still hold the later rounds (a node that
// crashed and resets over its own store).
//
// Seeds run for a fixed budget of 20 s of wall time (ZYX_GRAPH_DIFF_SECONDS
// changes it); a failure names its seed, and ZYX_GRAPH_DIFF_SEED=<seed> runs
// that seed alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/graph/oracle/oracle.h"
#include "core/consensus/vestragraph/consensus/graph/simulator/stub_block_maker.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/store_test_util.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

using Committed = std::vector<std::pair<std::string, std::string>>;  // block hash, frame hash

// The class of an insertion's answer: the engine and the oracle word some
// errors differently, never the class.
enum class Answer { Ok, NotNext, Refused };

Answer ClassOf(const errors::Error& err) {
  if (!err) return Answer::Ok;
  bool normal = false;
  if (IsSelfParentError(err, &normal) && normal) return Answer::NotNext;
  return Answer::Refused;
}

// The set registered at commit for round received + 4: every validator but
// one, chosen by the height; some heights register none.
types::ValidatorSetPtr NextSet(uint64_t seed, int64_t height, int n) {
  std::mt19937_64 r(seed * 7919 + static_cast<uint64_t>(height));
  if (r() % 3 != 0) return nullptr;
  std::vector<uint8_t> seeds;
  const int out = static_cast<int>(r() % static_cast<uint64_t>(n + 1));  // n: nobody out
  for (int i = 0; i < n; ++i) {
    if (i != out) seeds.push_back(static_cast<uint8_t>(i + 1));
  }
  return store::testing::SetOf(seeds);
}

// What a commit does to the store here: registers the next set, once.
errors::Error RegisterAtCommit(store::Store& s, const types::BlockPtr& block, uint64_t seed, int n, bool changes) {
  if (!changes) return {};
  auto set = NextSet(seed, block->Height(), n);
  if (!set) return {};
  // The core registers for the round received + 4; a nearer round, one the
  // graph has already divided events into, tests that kept votes and strong
  // seeing are dropped where the new set changes the look-up.
  const int64_t at =
      block->RoundReceived() + 1 + static_cast<int64_t>((seed + static_cast<uint64_t>(block->Height())) % 4);
  auto all = s.GetAllValidators();
  if (!all.err && all.value.count(at) != 0) return {};
  return s.SetValidatorSet(at, set);
}

struct Plan {
  uint64_t seed = 0;
  int n = 4;
  int events = 0;
  int faulty = -1;  // the creator that forks, or none
  bool setChanges = false;
  std::set<int> restarts;   // after these deliveries the engine restarts from its store
  std::set<int> resets;     // after these both reset from the newest block and its frame
  bool freshReset = false;  // the reset is onto fresh stores, not in place
};

Plan PlanOf(uint64_t seed) {
  std::mt19937_64 r(seed);
  Plan p;
  p.seed = seed;
  // Two graphs in three are small (4 to 10 validators) and run many rounds;
  // the others have up to 32 and run fewer: the oracle costs about n^4 a
  // round.
  p.n = r() % 3 != 0 ? 4 + static_cast<int>(r() % 7) : 11 + static_cast<int>(r() % 22);
  p.events = p.n <= 10 ? 12 * p.n + 150 : 6 * p.n + 150;
  p.faulty = r() % 2 ? static_cast<int>(r() % static_cast<uint64_t>(p.n)) : -1;
  p.setChanges = r() % 2 != 0;
  const int deliveries = p.events;
  if (r() % 2) p.restarts.insert(deliveries / 3 + static_cast<int>(r() % static_cast<uint64_t>(deliveries / 3)));
  if (r() % 2) p.resets.insert(deliveries / 2 + static_cast<int>(r() % static_cast<uint64_t>(deliveries / 3)));
  p.freshReset = r() % 2 != 0;
  return p;
}

class Differential {
 public:
  explicit Differential(Plan plan) : plan_(plan), rng_(plan.seed ^ 0x9e3779b97f4a7c15ULL) {
    std::vector<uint8_t> seeds;
    for (int i = 0; i < plan_.n; ++i) seeds.push_back(static_cast<uint8_t>(i + 1));
    genesis_ = store::testing::SetOf(seeds);
    openEngine();
    openOracle();
    last_.assign(static_cast<size_t>(plan_.n), nullptr);
  }

  void Run() {
    int delivered = 0;
    // A plan at the margin (many validators, a fork, a set change) may run
    // out before its first decision: it goes on, up to twice its events, so
    // that the run still compares a decided block. Plans that decided stop
    // where they always did.
    const int most = 2 * plan_.events;
    for (int made = 0;;) {
      if (made >= plan_.events && pool_.empty()) {
        if (!eblocks_.empty() || plan_.events >= most) break;
        plan_.events += plan_.n;
      }
      if (made < plan_.events && (pool_.empty() || rng_() % 3 != 0)) {
        create();
        ++made;
      }
      if (pool_.empty()) continue;
      deliverOne();
      if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure()) return;
      ++delivered;
      if (plan_.restarts.count(delivered)) restartBoth();
      if (plan_.resets.count(delivered)) resetBoth();
      if (::testing::Test::HasFailure()) return;
    }
    compareRounds(0);
    EXPECT_GT(eblocks_.size(), 0u) << "no block: the graph decided nothing; rounds " << estore_->LastRound();
  }

 private:
  // A new event by a random creator over its last accepted event, its other
  // parent the newest accepted event of another creator. A faulty creator
  // now and then makes a second event over the same self parent.
  void create() {
    // Creators mostly take turns (the next few after the newest event's),
    // now and then any creator.
    int c = static_cast<int>(rng_() % static_cast<uint64_t>(plan_.n));
    if (newest_ >= 0 && rng_() % static_cast<uint64_t>(2 * plan_.n) != 0) c = (newest_ + 1) % plan_.n;
    // Mostly the newest event of another creator, so that news spreads
    // and rounds go up; now and then any other creator's.
    int o = static_cast<int>(rng_() % static_cast<uint64_t>(plan_.n - 1));
    if (o >= c) ++o;
    if (rng_() % static_cast<uint64_t>(2 * plan_.n) != 0 && newest_ >= 0 && newest_ != c) o = newest_;
    auto make = [&](const types::WapperEventPtr& other) {
      auto e = std::make_shared<types::Event>();
      const auto& prev = last_[static_cast<size_t>(c)];
      e->Index = prev ? prev->Event->Index + 1 : 0;
      e->CreatorPubkey = types::HexBytes(types::testing::KeyFromSeed(static_cast<uint8_t>(c + 1))->PubKey()->Bytes());
      e->Parents.Self = prev ? prev->Event->Hex() : "";
      e->Parents.Other = other ? other->Event->Hex() : "";
      if (rng_() % 4 == 0) e->Txs.items.push_back(types::Tx(std::vector<uint8_t>{static_cast<uint8_t>(clock_ % 251)}));
      e->TimeStamp = time::FromUnix(1600000000 + ++clock_, 0);
      errors::Must(e->Sign(*types::testing::KeyFromSeed(static_cast<uint8_t>(c + 1))));
      return e;
    };
    auto ev = make(last_[static_cast<size_t>(o)]);
    std::vector<types::EventPtr> made{ev};
    if (c == plan_.faulty && last_[static_cast<size_t>(c)] && rng_() % 3 == 0) {
      // The fork: the same self parent, another other parent.
      int o2 = static_cast<int>(rng_() % static_cast<uint64_t>(plan_.n - 1));
      if (o2 >= c) ++o2;
      made.push_back(make(last_[static_cast<size_t>(o2)]));
    }
    for (auto& e : made) pool_.push_back(Pending{e, c, static_cast<int>(made.size()) > 1});
    newest_ = c;
    if (made.size() == 1) {
      last_[static_cast<size_t>(c)] = types::NewWapperEvent(ev);
      return;
    }
    // Whichever copy of the fork comes first is the one the graphs keep;
    // the creator goes on over it, so until then it makes nothing more.
    busy_.insert(c);
    while (busy_.count(c) && !pool_.empty() && !::testing::Test::HasFailure()) deliverOne();
  }

  struct Pending {
    types::EventPtr ev;
    int creator;
    bool forked;
  };

  bool ready(const Pending& p) const {
    for (const std::string* parent : {&p.ev->Parents.Self, &p.ev->Parents.Other}) {
      if (!parent->empty() && accepted_.count(*parent) == 0) return false;
    }
    return true;
  }

  // One pending event in: mostly one that is ready (picked at random, which
  // delays some for long), sometimes one that is not, or an old one again.
  void deliverOne() {
    std::vector<size_t> readyAt;
    for (size_t i = 0; i < pool_.size(); ++i) {
      if (ready(pool_[i])) readyAt.push_back(i);
    }
    const uint64_t roll = rng_() % 20;
    if (roll == 0 && !order_.empty()) {  // a duplicate
      insertBoth(order_[rng_() % order_.size()], false);
      return;
    }
    if ((roll == 1 || readyAt.empty()) && !pool_.empty()) {  // too early, or nothing ready
      const size_t i = rng_() % pool_.size();
      if (!ready(pool_[i])) {
        insertBoth(pool_[i].ev, false);
        if (readyAt.empty()) {
          ADD_FAILURE() << "seed " << plan_.seed << ": no event can be delivered";
        }
        return;
      }
      readyAt.assign(1, i);
    }
    const size_t i = readyAt[rng_() % readyAt.size()];
    const Pending p = pool_[i];
    pool_.erase(pool_.begin() + static_cast<std::ptrdiff_t>(i));
    const Answer a = insertBoth(p.ev, true);
    if (a == Answer::Ok) {
      accepted_.insert(p.ev->Hex());
      order_.push_back(p.ev);
      if (p.forked) {
        last_[static_cast<size_t>(p.creator)] = types::NewWapperEvent(p.ev);
        busy_.erase(p.creator);
        // The other copy of the fork is refused from now on; offer it once.
        for (size_t k = 0; k < pool_.size(); ++k) {
          if (pool_[k].creator == p.creator && pool_[k].ev->Index == p.ev->Index) {
            insertBoth(pool_[k].ev, false);
            pool_.erase(pool_.begin() + static_cast<std::ptrdiff_t>(k));
            break;
          }
        }
      }
    }
  }

  // Fresh wrappers for each side: the graphs write into the records they take.
  Answer insertBoth(const types::EventPtr& ev, bool expectOk) {
    auto we = types::NewWapperEvent(ev);
    auto wo = types::NewWapperEvent(ev);
    const Answer e = ClassOf(engine_->InsertEventAndRunConsensus(we, true));
    const Answer o = ClassOf(oracle_->InsertEventAndRunConsensus(wo, true));
    const std::string what = "seed " + std::to_string(plan_.seed) + " (n=" + std::to_string(plan_.n) + "), event " +
                             ev->Hex() + " #" + std::to_string(++steps_);
    EXPECT_EQ(e, o) << what;
    if (expectOk) {
      EXPECT_EQ(e, Answer::Ok) << what;
    }
    if (e != Answer::Ok || o != Answer::Ok) return e == o ? e : Answer::Refused;
    const std::string hex = ev->Hex();
    auto er = errors::Must(estore_->GetEvent(hex));
    auto orr = errors::Must(ostore_->GetEvent(hex));
    EXPECT_EQ(er->Round, orr->Round) << what;
    EXPECT_EQ(er->LamportTimestamp, orr->LamportTimestamp) << what;
    EXPECT_EQ(errors::Must(engine_->Witness(hex)), errors::Must(oracle_->Witness(hex))) << what;
    EXPECT_EQ(eblocks_, oblocks_) << what;
    EXPECT_EQ(engine_->UndeterminedEvents(), oracle_->UndeterminedEvents()) << what;
    EXPECT_EQ(Pendings(engine_->PendingRounds()), Pendings(oracle_->PendingRounds())) << what;
    EXPECT_EQ(engine_->LastConsensusRound(), oracle_->LastConsensusRound()) << what;
    const auto& pending = oracle_->PendingRounds().GetOrderedPendingRounds();
    compareRounds(pending.empty() ? estore_->LastRound() : pending.front()->Index);
    return Answer::Ok;
  }

  static std::vector<std::pair<int64_t, bool>> Pendings(const PendingRoundsCache& c) {
    std::vector<std::pair<int64_t, bool>> out;
    for (const auto& p : c.GetOrderedPendingRounds()) out.emplace_back(p->Index, p->Decided);
    return out;
  }

  // The round records from `from` up: witnesses, fame, received events.
  void compareRounds(int64_t from) {
    EXPECT_EQ(estore_->LastRound(), ostore_->LastRound()) << "seed " << plan_.seed;
    for (int64_t r = std::max<int64_t>(from, 0); r <= ostore_->LastRound(); ++r) {
      auto a = estore_->GetRound(r);
      auto b = ostore_->GetRound(r);
      ASSERT_EQ(static_cast<bool>(a.err), static_cast<bool>(b.err)) << "seed " << plan_.seed << " round " << r;
      if (a.err) continue;
      std::map<std::string, std::pair<bool, int64_t>> ea, ob;
      for (const auto& [id, e] : a.value->CreatedEvents) ea[id] = {e.Witness, e.Famous.value};
      for (const auto& [id, e] : b.value->CreatedEvents) ob[id] = {e.Witness, e.Famous.value};
      ASSERT_EQ(ea, ob) << "seed " << plan_.seed << " round " << r << " after step " << steps_;
      ASSERT_EQ(a.value->ReceivedEvents, b.value->ReceivedEvents) << "seed " << plan_.seed << " round " << r;
    }
  }

  // Each side over its own data store on LevelDB, as a node runs it.
  static std::shared_ptr<store::DataStore> OpenStore(const testsupport::TempDir& dir) {
    auto db = errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path()));
    return errors::Must(
        store::NewDataStore(100000, std::make_shared<vestragraph::store::BlockStore>(db), false, log::Logger()));
  }

  void openEngine() {
    estore_ = OpenStore(*edir_);
    engine_ = std::make_unique<Vestragraph>(
        estore_,
        [this](const types::BlockPtr& b) {
          eblocks_.emplace_back(b->Hex(), b->Header->FrameHash.String());
          return RegisterAtCommit(*estore_, b, plan_.seed, plan_.n, plan_.setChanges);
        },
        simulator::StubBlockMaker());
    EXPECT_FALSE(engine_->Init(std::make_shared<types::ValidatorSet>(*genesis_)));
  }

  void openOracle() {
    ostore_ = OpenStore(*odir_);
    oracle_ = std::make_unique<oracle::Oracle>(
        ostore_,
        [this](const types::BlockPtr& b) {
          oblocks_.emplace_back(b->Hex(), b->Header->FrameHash.String());
          return RegisterAtCommit(*ostore_, b, plan_.seed, plan_.n, plan_.setChanges);
        },
        simulator::StubBlockMaker());
    EXPECT_FALSE(oracle_->Init(std::make_shared<types::ValidatorSet>(*genesis_)));
  }

  // Every accepted event again, in the order first taken; each side drops
  // what it holds already.
  void redeliver() {
    for (const auto& ev : order_) insertBoth(ev, false);
  }

  // As a node restarts: the process goes away, a new one opens the database
  // and restarts from its newest block and that block's frame.
  void restartBoth() {
    const int64_t height = estore_->LastBlockHeight();
    if (height == 0) return;
    engine_.reset();
    oracle_.reset();
    ASSERT_FALSE(estore_->Close());
    ASSERT_FALSE(ostore_->Close());
    estore_.reset();
    ostore_.reset();
    openEngine();
    openOracle();
    auto block = errors::Must(estore_->GetBlock(height));
    ASSERT_FALSE(engine_->Reset(block, errors::Must(estore_->GetFrame(block->RoundReceived()))))
        << "seed " << plan_.seed;
    auto ob = errors::Must(ostore_->GetBlock(height));
    ASSERT_FALSE(oracle_->Reset(ob, errors::Must(ostore_->GetFrame(ob->RoundReceived())))) << "seed " << plan_.seed;
    redeliver();
  }

  // As fast sync hands over: the newest block and its frame, as copies
  // decoded from what a peer sends. A node that was behind takes them onto
  // fresh stores; a node that restarts after a crash takes them in place,
  // over a store that still holds its later rounds and events.
  void resetBoth() {
    const int64_t height = estore_->LastBlockHeight();
    if (height < 1) return;
    auto copy = [&](store::Store& s) {
      auto block = errors::Must(s.GetBlock(height));
      auto b = std::make_shared<types::Block>();
      b->Header = std::make_shared<types::Header>(*block->Header);
      b->Body = block->Body;
      auto frame = errors::Must(s.GetFrame(block->RoundReceived()));
      return std::make_pair(b, std::make_shared<types::Frame>(frame->ToCdcFrame().ToFrame()));
    };
    auto [eb, ef] = copy(*estore_);
    auto [ob, of] = copy(*ostore_);
    if (plan_.freshReset) {
      engine_.reset();
      oracle_.reset();
      ASSERT_FALSE(estore_->Close());
      ASSERT_FALSE(ostore_->Close());
      estore_.reset();
      ostore_.reset();
      edir_ = std::make_unique<testsupport::TempDir>();
      odir_ = std::make_unique<testsupport::TempDir>();
      openEngine();
      openOracle();
    }
    ASSERT_FALSE(engine_->Reset(eb, ef)) << "seed " << plan_.seed;
    ASSERT_FALSE(oracle_->Reset(ob, of)) << "seed " << plan_.seed;
    redeliver();
  }

  Plan plan_;
  std::mt19937_64 rng_;
  std::unique_ptr<testsupport::TempDir> edir_ = std::make_unique<testsupport::TempDir>();
  std::unique_ptr<testsupport::TempDir> odir_ = std::make_unique<testsupport::TempDir>();
  types::ValidatorSetPtr genesis_;
  std::shared_ptr<store::DataStore> estore_;
  std::unique_ptr<Vestragraph> engine_;
  std::shared_ptr<store::DataStore> ostore_;
  std::unique_ptr<oracle::Oracle> oracle_;
  Committed eblocks_, oblocks_;
  std::vector<types::WapperEventPtr> last_;  // each creator's last accepted event
  std::vector<Pending> pool_;
  std::set<std::string> accepted_;
  std::vector<types::EventPtr> order_;
  std::set<int> busy_;
  int newest_ = -1;  // the creator of the newest event
  int64_t clock_ = 0;
  int64_t steps_ = 0;
};

void RunPlan(const Plan& p, const char* replay) {
  const uint64_t seed = p.seed;
  SCOPED_TRACE(::testing::Message() << "seed " << seed << " (replay: " << replay << "=" << seed << "), n=" << p.n
                                    << ", faulty " << p.faulty << ", set changes " << p.setChanges
                                    << (p.resets.empty() ? ""
                                        : p.freshReset   ? ", reset onto fresh stores"
                                                         : ", reset in place"));
  Differential(p).Run();
}

void RunSeed(uint64_t seed) { RunPlan(PlanOf(seed), "ZYX_GRAPH_DIFF_SEED"); }

TEST(Differential, EngineDecidesAsTheOracle) {
  if (const char* one = std::getenv("ZYX_GRAPH_DIFF_SEED")) {
    RunSeed(std::strtoull(one, nullptr, 10));
    return;
  }
  double seconds = 20;
  if (const char* s = std::getenv("ZYX_GRAPH_DIFF_SECONDS")) seconds = std::atof(s);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The first seeds are fixed so every run covers a few shapes (the last of
  // them resets in place over a store whose later rounds still list events
  // not yet inserted again: their strong seeing, once worked out, must hold
  // when they come); then seeds from the clock, so runs differ.
  const uint64_t fixed[] = {1, 2, 3, 4, 1797674309054295663ULL};
  const uint64_t start = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  size_t ran = 0;
  while (std::chrono::steady_clock::now() < end && !::testing::Test::HasFailure()) {
    RunSeed(ran < std::size(fixed) ? fixed[ran] : start + static_cast<uint64_t>(ran));
    ++ran;
  }
  std::printf("differential: %zu seeds\n", ran);
}

// Two and three validators: a super-majority is every validator, and a set
// change can leave a single one; the kept votes,
// strong seeing and witness places must answer as the plain algorithm there
// too. ZYX_GRAPH_DIFF_FEW_SEED=<seed> runs one seed alone.
TEST(Differential, FewValidatorsDecideAsTheOracle) {
  auto planOf = [](uint64_t seed) {
    Plan p = PlanOf(seed);
    p.n = 2 + static_cast<int>(seed % 2);
    p.events = 12 * p.n + 150;
    if (p.faulty >= p.n) p.faulty = static_cast<int>(seed % static_cast<uint64_t>(p.n));
    return p;
  };
  if (const char* one = std::getenv("ZYX_GRAPH_DIFF_FEW_SEED")) {
    RunPlan(planOf(std::strtoull(one, nullptr, 10)), "ZYX_GRAPH_DIFF_FEW_SEED");
    return;
  }
  double seconds = 3;
  if (const char* s = std::getenv("ZYX_GRAPH_DIFF_SECONDS")) seconds = std::atof(s);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const uint64_t start = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  size_t ran = 0;
  while ((ran < 4 || std::chrono::steady_clock::now() < end) && !::testing::Test::HasFailure()) {
    RunPlan(planOf(ran < 4 ? ran + 1 : start + static_cast<uint64_t>(ran)), "ZYX_GRAPH_DIFF_FEW_SEED");
    ++ran;
  }
  std::printf("differential, few validators: %zu seeds from %llu\n", ran, static_cast<unsigned long long>(start));
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
