#include "core/consensus/vestragraph/consensus/graph/simulator/simulator.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <unordered_map>
#include <ctime>
#include <deque>
#include <iterator>
#include <optional>
#include <utility>

#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/graph/simulator/stub_block_maker.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/format/format.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::consensus::graph::simulator {

namespace {

constexpr int64_t kBaseUnix = 1700000000;

std::shared_ptr<crypto::ed25519::PrivKeyEd25519> KeyOf(int i) {
  std::array<uint8_t, 32> seed{};
  seed.fill(static_cast<uint8_t>(i + 1));
  seed[0] = 0x5a;
  return std::make_shared<crypto::ed25519::PrivKeyEd25519>(crypto::ed25519::NewKeyFromSeed(seed));
}

int64_t CpuNanos(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Head {
  std::string addr;
  std::string hash;
  int64_t round = 0;
  int64_t index = 0;
  bool pending = false;
};

// What an arrived event waits for: a creator and an index.
using WaitKey = std::pair<std::string, int64_t>;
struct WaitKeyHash {
  size_t operator()(const WaitKey& k) const {
    return std::hash<std::string>()(k.first) * 31 + static_cast<size_t>(k.second);
  }
};

struct Replica {
  int id = 0;
  std::shared_ptr<crypto::ed25519::PrivKeyEd25519> key;  // null for an observer
  std::string addr;
  store::StorePtr store;
  std::unique_ptr<Vestragraph> graph;
  std::vector<Committed> blocks;
  std::vector<types::BlockSignature> sigPool;
  std::string lastHash;
  int64_t lastIndex = -1;
  int64_t lastRound = 0;    // the highest round of its own events, 0 before the first (as the core keeps it)
  std::vector<Head> heads;  // in the order first met (see AddHead)
  std::unordered_map<std::string, size_t> headAt;  // creator -> position in heads
  std::mt19937_64 meet;                            // places newly met creators in that order
  std::set<std::string> usedHeader;
  std::unordered_map<std::string, int64_t> known;  // creator -> highest inserted index
  std::vector<types::WireEvent> inbox;             // arrived, not looked at yet
  // Arrived events by the creator and index each waits for (Drain).
  std::unordered_map<WaitKey, std::vector<types::WireEvent>, WaitKeyHash> waiting;
  std::vector<types::WireEvent> retry;  // sign a block not made here yet
  std::vector<types::WireEvent> log;    // every inserted event, in insertion order
  errors::Error firstErr;
  int64_t inserted = 0;

  int64_t Known(const std::string& creator) const {
    auto it = known.find(creator);
    return it == known.end() ? -1 : it->second;
  }

  void Fail(const errors::Error& err) {
    if (!firstErr) firstErr = format::Errorf("replica %d: %v", id, err);
  }

  void AddHead(const std::string& creator, const std::string& hash, int64_t round, int64_t index) {
    if (auto it = headAt.find(creator); it != headAt.end()) {
      Head& h = heads[it->second];
      if (index > h.index) {
        h.hash = hash;
        h.round = round;
        h.index = index;
        h.pending = true;
      }
      return;
    }
    // A node meets the other creators through its own peers at its own
    // times, so its order of first meeting is its own. Here every replica
    // would hear the first events in nearly the order they were made, and
    // with one order shared by all, the walk over unused creators has every
    // replica take the same creator's head at once: a round then takes
    // about n/3 events of each creator in place of a few. A new creator
    // takes a random place in the order instead.
    const auto at = std::uniform_int_distribution<size_t>(0, heads.size())(meet);
    heads.insert(heads.begin() + static_cast<std::ptrdiff_t>(at), Head{creator, hash, round, index, true});
    for (size_t i = at; i < heads.size(); ++i) headAt[heads[i].addr] = i;
  }
};

}  // namespace

struct Network::Impl {
  Config cfg;
  std::mt19937_64 rng;
  types::ValidatorSetPtr genesis;
  std::vector<std::unique_ptr<Replica>> replicas;
  std::multimap<int64_t, std::pair<int, types::WireEvent>> inFlight;
  int64_t tick = 0;
  int64_t created = 0;
  Measurements measured;
  bool outOfBudget = false;
  // The one graph of a shared-graph run; null otherwise.
  std::unique_ptr<Replica> shared;

  explicit Impl(Config c) : cfg(c), rng(c.seed) {
    std::vector<types::ValidatorPtr> vals;
    for (int i = 0; i < cfg.validators; ++i) vals.push_back(std::make_shared<types::Validator>(KeyOf(i)->PubKey(), 10));
    genesis = types::NewValidatorSet(vals);
    if (cfg.sharedGraph) shared = NewReplica(-1, nullptr);
    for (int i = 0; i < cfg.validators; ++i) {
      const bool full = !cfg.sharedGraph || i < cfg.fullReplicas;
      replicas.push_back(full ? NewReplica(i, KeyOf(i)) : NewGossiper(i, KeyOf(i)));
    }
  }

  // A replica of a shared-graph run: a key and gossip state, no graph.
  std::unique_ptr<Replica> NewGossiper(int id, std::shared_ptr<crypto::ed25519::PrivKeyEd25519> key) const {
    auto r = std::make_unique<Replica>();
    r->id = id;
    r->meet.seed(cfg.seed * 1000003 + static_cast<uint64_t>(id + 1));
    r->key = std::move(key);
    r->addr = r->key->PubKey()->Address().String();
    return r;
  }

  // The graph that holds the replica's events: its own, or the one graph.
  Replica& GraphOf(Replica& r) { return r.graph ? r : *shared; }
  const Replica& GraphOf(const Replica& r) const { return r.graph ? r : *shared; }

  // Over a new in-memory store unless `onto` is given.
  std::unique_ptr<Replica> NewReplica(int id, std::shared_ptr<crypto::ed25519::PrivKeyEd25519> key,
                                      store::StorePtr onto = nullptr) {
    auto r = std::make_unique<Replica>();
    r->id = id;
    r->meet.seed(cfg.seed * 1000003 + static_cast<uint64_t>(id + 1));
    r->key = std::move(key);
    if (r->key) r->addr = r->key->PubKey()->Address().String();
    r->store = onto ? std::move(onto) : errors::Must(store::NewInmemStore(log::Logger(), cfg.cacheSize));
    Replica* self = r.get();
    const bool sign = cfg.signBlocks;
    auto commit = [this, self, sign](const types::BlockPtr& block) -> errors::Error {
      if (cfg.measure) {
        // The frame is stored before the block is made.
        const int64_t rr = block->RoundReceived();
        if (auto frame = self->store->GetFrame(rr); !frame.err) {
          for (const auto& fe : frame.value->Events) measured.roundsToReceived.push_back(rr - fe->Round);
        }
      }
      self->blocks.push_back(
          Committed{block->Height(), block->RoundReceived(), block->Hex(), block->Header->FrameHash.String()});
      if (sign && self->key) {
        auto sig = block->Sign(*self->key);
        if (sig.err) return sig.err;
        self->sigPool.push_back(sig.value);
      }
      return {};
    };
    r->graph = std::make_unique<Vestragraph>(r->store, commit, StubBlockMaker());
    errors::Must(r->graph->Init(std::make_shared<types::ValidatorSet>(*genesis)));
    return r;
  }

  // InsertEventAndRunConsensus, stage by stage when measuring.
  errors::Error InsertAndRun(Replica& r, const types::WapperEventPtr& ev, bool setWireInfo) {
    if (!cfg.measure) return r.graph->InsertEventAndRunConsensus(ev, setWireInfo);
    Vestragraph& g = *r.graph;
    const std::function<errors::Error()> kRuns[] = {
        [&g] { return g.DivideRounds(); }, [&g] { return g.DecideFame(); }, [&g] { return g.DecideRoundReceived(); },
        [&g] { return g.ProcessDecidedRounds(); }};
    int64_t took[kStages] = {};
    const auto before = g.GetStats();
    int64_t t0 = CpuNanos(CLOCK_THREAD_CPUTIME_ID);
    if (auto err = r.graph->InsertEvent(ev, setWireInfo)) return err;
    int64_t t1 = CpuNanos(CLOCK_THREAD_CPUTIME_ID);
    took[0] = t1 - t0;
    for (int i = 0; i < kStages - 1; ++i) {
      if (auto err = kRuns[i]()) return err;
      t0 = t1;
      t1 = CpuNanos(CLOCK_THREAD_CPUTIME_ID);
      took[i + 1] = t1 - t0;
    }
    for (int i = 0; i < kStages; ++i) measured.stageNanos[i].push_back(took[i]);
    measured.firstDescendantsSet.push_back(g.GetStats().firstDescendantsSet - before.firstDescendantsSet);
    return {};
  }

  int64_t Uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }

  void Broadcast(int from, const types::WireEvent& wire) {
    for (const auto& r : replicas) {
      if (r->id == from) continue;
      inFlight.emplace(tick + Uniform(1, cfg.maxDelay), std::make_pair(r->id, wire));
    }
  }

  void AfterInsert(Replica& r, const types::WapperEventPtr& ev, const std::string& creator) {
    r.known[creator] = ev->Event->Index;
    if (cfg.keepLog) r.log.push_back(ev->ToWire());
    ++r.inserted;
    if (creator != r.addr) r.AddHead(creator, ev->Event->Hex(), ev->Round, ev->Event->Index);
  }

  bool AddSelfEvent(Replica& r, const std::string& other) {
    auto ev = std::make_shared<types::Event>();
    ev->Index = r.lastIndex + 1;
    ev->CreatorPubkey = types::HexBytes(r.key->PubKey()->Bytes());
    ev->Parents.Self = r.lastHash;
    ev->Parents.Other = other;
    ev->BlockSigs = std::move(r.sigPool);
    r.sigPool.clear();
    ev->TimeStamp = time::FromUnix(kBaseUnix + tick / 1000, (tick % 1000) * 1000000 + r.id);
    if (auto err = ev->Sign(*r.key)) {
      r.Fail(err);
      return false;
    }
    auto we = types::NewWapperEvent(ev);
    if (auto err = InsertAndRun(GraphOf(r), we, true)) {
      r.Fail(err);
      return false;
    }
    if (shared && r.graph) {
      // A full replica of a shared-graph run: the one graph takes its
      // event as a peer's.
      auto copy = shared->graph->ReadWireInfo(we->ToWire());
      if (copy.err) {
        shared->Fail(copy.err);
        return false;
      }
      if (auto err = InsertAndRun(*shared, copy.value, false)) {
        shared->Fail(err);
        return false;
      }
    }
    r.lastHash = ev->Hex();
    r.lastIndex = ev->Index;
    r.lastRound = std::max(r.lastRound, we->Round);
    AfterInsert(r, we, r.addr);
    ++created;
    const auto wire = we->ToWire();
    if (cfg.measure) measured.wireBytes += static_cast<int64_t>(types::CdcEncode(wire).size());
    Broadcast(r.id, wire);
    return true;
  }

  // A validator's self event, as the consensus core makes it: its first
  // call takes every head met so far, one event each, in the order met;
  // then the pending heads, highest round first and otherwise in the order
  // met: a head above the replica's round at once (the used list starts
  // again), else one of a creator not used in this round and not below it;
  // when every such creator was used, the list starts again with the first
  // of them. Every pending head is then marked used, and the used list is
  // emptied once it holds every other validator.
  void CreateEvent(Replica& r) {
    if (cfg.validators == 1) {
      AddSelfEvent(r, "");
      return;
    }
    if (r.lastIndex == -1) {
      r.sigPool.clear();
      if (r.heads.empty()) {
        AddSelfEvent(r, "");
        return;
      }
      const std::vector<Head> all = r.heads;
      for (const auto& h : all) {
        if (!AddSelfEvent(r, h.hash)) return;
      }
    }
    std::vector<Head> pending;
    for (const auto& h : r.heads) {
      if (h.pending) pending.push_back(h);
    }
    std::stable_sort(pending.begin(), pending.end(), [](const Head& a, const Head& b) { return b.round < a.round; });
    const Head* chosen = nullptr;
    bool restart = false;
    for (const auto& h : pending) {
      if (h.round > r.lastRound) {
        chosen = &h;
        restart = true;
        break;
      }
      if (r.usedHeader.count(h.addr) == 0 && h.round >= r.lastRound) {
        chosen = &h;
        break;
      }
    }
    if (!chosen) {
      for (const auto& h : pending) {
        if (h.round < r.lastRound) continue;
        chosen = &h;
        r.usedHeader.clear();
        break;
      }
    }
    if (chosen && AddSelfEvent(r, chosen->hash)) {
      if (restart) {
        r.usedHeader.clear();
      } else {
        r.usedHeader.insert(chosen->addr);
      }
    }
    for (auto& h : r.heads) h.pending = false;
    if (static_cast<int>(r.usedHeader.size()) == cfg.validators - 1) r.usedHeader.clear();
  }

  // What a wire event waits for: the creator and index that must be
  // inserted first (its self parent, then its other parent); none when it
  // can go in now (or is already held, and Insert drops it).
  static std::optional<std::pair<std::string, int64_t>> WaitsFor(const Replica& r, const types::WireEvent& w) {
    auto creator = w.Event->CreatorAddr();
    if (creator.err) return std::nullopt;  // let the graph refuse it
    const int64_t held = r.Known(creator.value);
    if (held >= w.Event->Index) return std::nullopt;
    if (held < w.Event->Index - 1) return std::make_pair(creator.value, w.Event->Index - 1);
    if (w.OtherParentIndex >= 0 && r.Known(w.OtherParentCreatorAddr) < w.OtherParentIndex) {
      return std::make_pair(w.OtherParentCreatorAddr, w.OtherParentIndex);
    }
    return std::nullopt;
  }

  // Inserts one wire event; false when it must wait (a block it signs is not made here yet).
  bool Insert(Replica& r, const types::WireEvent& w) {
    auto creator = w.Event->CreatorAddr();
    if (!creator.err && r.Known(creator.value) >= w.Event->Index) return true;  // already held
    if (!r.graph) {
      // Inserted into the one graph when it was created: only its round is read.
      auto held = shared->store->GetEvent(w.Event->Hex());
      if (held.err) {
        r.Fail(held.err);
        return true;
      }
      AfterInsert(r, held.value, creator.value);
      return true;
    }
    auto ev = r.graph->ReadWireInfo(w);
    if (ev.err) {
      r.Fail(ev.err);
      return true;
    }
    if (auto err = InsertAndRun(r, ev.value, false)) {
      bool normal = false;
      if (IsSelfParentError(err, &normal) && normal) return true;
      if (IsUnknownBlockSignature(err)) return false;
      r.Fail(err);
      return true;
    }
    AfterInsert(r, ev.value, creator.value);
    return true;
  }

  // Inserts what arrived and every waiting event that can then go in. A
  // replica's indexes of a creator rise one by one, so an event waits on
  // exactly the creator and index it needs.
  void Drain(Replica& r) {
    std::deque<types::WireEvent> queue(
        std::make_move_iterator(r.inbox.begin()), std::make_move_iterator(r.inbox.end()));
    r.inbox.clear();
    bool inserted = false;
    auto run = [&] {
      while (!queue.empty()) {
        types::WireEvent w = std::move(queue.front());
        queue.pop_front();
        if (auto key = WaitsFor(r, w)) {
          r.waiting[*key].push_back(std::move(w));
          continue;
        }
        const int64_t before = r.inserted;
        if (!Insert(r, w)) {
          r.retry.push_back(std::move(w));
          continue;
        }
        if (r.inserted == before) continue;  // held already, or refused
        inserted = true;
        auto it = r.waiting.find(std::make_pair(w.Event->CreatorAddr().value, w.Event->Index));
        if (it == r.waiting.end()) continue;
        for (auto& next : it->second) queue.push_back(std::move(next));
        r.waiting.erase(it);
      }
    };
    run();
    // Events that sign a block this replica had not made: again after
    // every pass that inserted something.
    while (inserted && !r.retry.empty()) {
      inserted = false;
      for (auto& w : r.retry) queue.push_back(std::move(w));
      r.retry.clear();
      run();
    }
  }

  void Step() {
    ++tick;
    const int live = cfg.validators - cfg.silent;
    if (live > 0) CreateEvent(*replicas[static_cast<size_t>(Uniform(0, live - 1))]);
    std::vector<std::pair<int, types::WireEvent>> due;
    while (!inFlight.empty() && inFlight.begin()->first <= tick) {
      due.push_back(std::move(inFlight.begin()->second));
      inFlight.erase(inFlight.begin());
    }
    std::shuffle(due.begin(), due.end(), rng);
    for (auto& [to, wire] : due) {
      auto& r = *replicas[static_cast<size_t>(to)];
      r.inbox.push_back(std::move(wire));
      Drain(r);
    }
  }

  int64_t Decided(const Replica& r) const { return GraphOf(r).graph->LastConsensusRound().value_or(-1); }
};

Network::Network(Config cfg) : impl_(std::make_unique<Impl>(cfg)) {}
Network::~Network() = default;

errors::Error Network::RunUntilDecidedRounds(int64_t rounds) {
  impl_->outOfBudget = false;
  const double budget = impl_->cfg.cpuSecondsBudget;
  const int64_t deadline =
      budget > 0 ? CpuNanos(CLOCK_PROCESS_CPUTIME_ID) + static_cast<int64_t>(budget * 1e9) : INT64_MAX;
  for (int64_t idle = 0; impl_->created < impl_->cfg.maxEvents && idle < 100000;) {
    if (deadline != INT64_MAX && CpuNanos(CLOCK_PROCESS_CPUTIME_ID) > deadline) {
      impl_->outOfBudget = true;
      return format::Errorf("CPU budget of %v s spent after %d events", budget, impl_->created);
    }
    const int64_t before = impl_->created;
    int64_t low = INT64_MAX;
    for (const auto& r : impl_->replicas) low = std::min(low, impl_->Decided(*r));
    if (low >= rounds) return {};
    if (auto err = FirstError()) return err;
    impl_->Step();
    idle = impl_->created == before ? idle + 1 : 0;
  }
  return format::Errorf("no %d decided rounds after %d events", rounds, impl_->created);
}

bool Network::Agree() const {
  const std::vector<Committed>* longest = nullptr;
  for (const auto& r : impl_->replicas) {
    const auto& blocks = impl_->GraphOf(*r).blocks;
    if (!longest || blocks.size() > longest->size()) longest = &blocks;
  }
  for (const auto& r : impl_->replicas) {
    const auto& blocks = impl_->GraphOf(*r).blocks;
    if (!std::equal(blocks.begin(), blocks.end(), longest->begin())) return false;
  }
  return true;
}

ReplicaReport Network::Report(int replica) const {
  const auto& g = impl_->GraphOf(*impl_->replicas[static_cast<size_t>(replica)]);
  const auto& st = g.graph->GetStats();
  return ReplicaReport{g.blocks,    impl_->Decided(g), g.inserted,          g.graph->GetAnchorBlock(),
                       st.tieVotes, st.coinVotes,      g.store->LastRound()};
}

errors::Error Network::FirstError() const {
  if (impl_->shared && impl_->shared->firstErr) return impl_->shared->firstErr;
  for (const auto& r : impl_->replicas) {
    if (r->firstErr) return r->firstErr;
  }
  return {};
}

int64_t Network::EventsCreated() const { return impl_->created; }

Measurements Network::Measured() const {
  Measurements m = impl_->measured;
  if (!impl_->cfg.measure) return m;
  auto add = [&m](const Replica& r) {
    const auto& st = r.graph->GetStats();
    m.stronglySeeComputed += st.stronglySeeComputed;
    m.stronglySeeHits += st.stronglySeeHits;
  };
  if (impl_->shared) add(*impl_->shared);
  for (const auto& r : impl_->replicas) {
    if (r->graph) add(*r);
  }
  return m;
}

bool Network::OutOfBudget() const { return impl_->outOfBudget; }

namespace {

// A block as a peer sends it: a copy.
types::BlockPtr CopyOf(const types::Block& block) {
  auto copy = std::make_shared<types::Block>();
  copy->Header = std::make_shared<types::Header>(*block.Header);
  copy->Body = block.Body;
  return copy;
}

// The block at the height and its frame, as a peer sends them: copies.
errors::Result<std::pair<types::BlockPtr, store::FramePtr>> CopyOfBlock(store::Store& src, int64_t height) {
  using R = errors::Result<std::pair<types::BlockPtr, store::FramePtr>>;
  auto block = src.GetBlock(height);
  if (block.err) return R({}, block.err);
  auto frame = src.GetFrame(block.value->RoundReceived());
  if (frame.err) return R({}, frame.err);
  return R({CopyOf(*block.value), std::make_shared<types::Frame>(frame.value->ToCdcFrame().ToFrame())}, {});
}

}  // namespace

errors::Result<ReplicaReport> Network::ResetReplayFrom(int from, int64_t height) {
  return restartFrom(from, height, false, nullptr, {});
}

errors::Result<ReplicaReport> Network::FastSyncFrom(int from, int64_t height, std::shared_ptr<store::Store> onto) {
  return restartFrom(from, height, true, std::move(onto), {});
}

errors::Result<ReplicaReport> Network::FastSyncFrom(int from, int64_t height, std::shared_ptr<store::Store> onto,
                                                    const std::set<int64_t>& refused) {
  return restartFrom(from, height, true, std::move(onto), refused);
}

errors::Result<ReplicaReport> Network::restartFrom(int from, int64_t height, bool everyBlock, store::StorePtr onto,
                                                   const std::set<int64_t>& refused) {
  using R = errors::Result<ReplicaReport>;
  if (impl_->shared) return R({}, errors::Error::New("a shared-graph run has no replica graphs to restart from"));
  if (!refused.empty() && (*refused.begin() < 1 || *refused.rbegin() >= height)) {
    return R({}, format::Errorf("refused heights must lie in 1..%d", height - 1));
  }
  auto& src = *impl_->replicas[static_cast<size_t>(from)];
  auto r = impl_->NewReplica(-1, nullptr, std::move(onto));
  for (int64_t h = everyBlock ? 1 : height; h <= height; ++h) {
    auto copy = CopyOfBlock(*src.store, h);
    if (copy.err) return R({}, copy.err);
    if (refused.count(h) != 0) {
      // Stored without a restart of the graph, frame first.
      if (auto err = r->store->SetFrame(copy.value.second)) return R({}, err);
      if (auto err = r->store->SetBlock(copy.value.first)) return R({}, err);
      continue;
    }
    if (auto err = r->graph->Reset(copy.value.first, copy.value.second)) {
      return R({}, format::Errorf("reset to block %d: %v", h, err));
    }
  }
  // A node restarting from a block still holds the earlier blocks in its
  // block store; signatures of them arrive in later events.
  for (int64_t h = 1; h < height && !everyBlock; ++h) {
    auto earlier = src.store->GetBlock(h);
    if (earlier.err) return R({}, earlier.err);
    if (auto err = r->store->SetBlock(CopyOf(*earlier.value))) return R({}, err);
  }
  for (const auto& [creator, index] : r->store->KnownEvents()) r->known[creator] = index;
  for (const auto& w : src.log) {
    r->inbox.push_back(w);
    impl_->Drain(*r);
  }
  if (r->firstErr) return R({}, r->firstErr);
  std::vector<const types::WireEvent*> left;
  for (const auto& w : r->retry) left.push_back(&w);
  for (const auto& [_, ws] : r->waiting) {
    for (const auto& w : ws) left.push_back(&w);
  }
  if (!left.empty()) {
    const auto& w = *left.front();
    auto creator = w.Event->CreatorAddr();
    return R({}, format::Errorf("%d events could not be inserted after the reset; the first: creator %v, index %d, "
                                "other parent %v:%d, held %d",
                                left.size(), creator.value, w.Event->Index, w.OtherParentCreatorAddr,
                                w.OtherParentIndex, r->Known(creator.value)));
  }
  return R(ReplicaReport{r->blocks, impl_->Decided(*r), r->inserted, r->graph->GetAnchorBlock()}, {});
}

}  // namespace zyx::vestragraph::consensus::graph::simulator
