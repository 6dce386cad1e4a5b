// Round received, frames, blocks, and the restart from a frame.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/caches.h"
#include "core/consensus/vestragraph/consensus/graph/fame_state.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/root.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::consensus::graph {

namespace {

// Lamport timestamp, then the signatures' hexadecimal text.
bool FrameOrder(const types::FrameEventPtr& a, const types::FrameEventPtr& b) {
  if (a->LamportTimestamp != b->LamportTimestamp) return a->LamportTimestamp < b->LamportTimestamp;
  return a->Core->Signature.String() < b->Core->Signature.String();
}

// How far below a restart's block the stored frames are read: for the
// parents its frame lacks, and for frames the graph never took in.
constexpr int64_t kFramesSearched = 32;

// The events of a frame (its roots' and its own) in the order a restart
// inserts them: frame order, except that no event comes before a parent of
// it that the frame also holds, so every event finds the parents it has in
// the frame. A frame whose timestamps agree with its parents keeps frame
// order exactly. Fails, before the graph is touched, when an event is
// missing, when one participant's events are not one chain (an index
// repeated or skipped, a self parent that is not the event one below), or
// when some event can never follow its parents.
errors::Result<std::vector<types::FrameEventPtr>> InsertionOrder(const types::Frame& frame) {
  using R = errors::Result<std::vector<types::FrameEventPtr>>;
  const std::vector<types::FrameEventPtr> sorted = frame.SortedFrameEvents();

  std::map<std::string, std::map<int64_t, const types::Event*>> chains;  // creator -> index -> event
  std::map<std::string, size_t> position;                                // hex id -> place in `sorted`
  for (size_t i = 0; i < sorted.size(); ++i) {
    const auto& fe = sorted[i];
    if (!fe || !fe->Core) return R({}, errors::Error::New("Invalid Frame: an empty frame event"));
    auto creator = fe->Core->CreatorAddr();
    if (creator.err) return R({}, format::Errorf("Invalid Frame: event %s: %v", fe->Core->Hex(), creator.err));
    if (!position.emplace(fe->Core->Hex(), i).second) {
      return R({}, format::Errorf("Invalid Frame: event %s appears twice", fe->Core->Hex()));
    }
    if (!chains[creator.value].emplace(fe->Core->Index, fe->Core.get()).second) {
      return R({}, format::Errorf("Invalid Frame: two events of %s at index %d", creator.value, fe->Core->Index));
    }
  }
  for (const auto& [creator, chain] : chains) {
    const types::Event* prev = nullptr;
    for (const auto& [index, ev] : chain) {
      if (prev && index != prev->Index + 1) {
        return R({}, format::Errorf(
                         "Invalid Frame: the events of %s skip from index %d to %d", creator, prev->Index, index));
      }
      if (prev && ev->SelfParent() != prev->Hex()) {
        return R({}, format::Errorf("Invalid Frame: the event of %s at index %d does not follow the one below it",
                                    creator, index));
      }
      prev = ev;
    }
  }

  // Frame order, holding back an event until the parents the frame has of
  // it are placed; each placement releases the events waiting on it.
  std::vector<types::FrameEventPtr> order;
  order.reserve(sorted.size());
  std::vector<bool> placed(sorted.size(), false);
  std::map<size_t, std::vector<size_t>> waiting;  // parent's place -> events waiting on it
  auto missingParent = [&](size_t i) -> std::optional<size_t> {
    for (const std::string* p : {&sorted[i]->Core->SelfParent(), &sorted[i]->Core->OtherParent()}) {
      if (p->empty()) continue;
      auto it = position.find(*p);
      if (it != position.end() && !placed[it->second]) return it->second;
    }
    return std::nullopt;
  };
  std::vector<size_t> ready;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (auto parent = missingParent(i)) {
      waiting[*parent].push_back(i);
      continue;
    }
    ready.push_back(i);
    while (!ready.empty()) {
      const size_t j = ready.back();
      ready.pop_back();
      if (placed[j]) continue;
      if (auto parent = missingParent(j)) {
        waiting[*parent].push_back(j);
        continue;
      }
      placed[j] = true;
      order.push_back(sorted[j]);
      if (auto w = waiting.find(j); w != waiting.end()) {
        // Released in frame order: the earliest is placed first.
        std::vector<size_t> released = std::move(w->second);
        waiting.erase(w);
        std::sort(released.rbegin(), released.rend());
        ready.insert(ready.end(), released.begin(), released.end());
      }
    }
  }
  if (order.size() != sorted.size()) {
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (!placed[i])
        return R({}, format::Errorf("Invalid Frame: event %s never follows its parents", sorted[i]->Core->Hex()));
    }
  }
  return R(std::move(order), {});
}

// A frame event's coordinates worked out in a graph that starts at the
// frame know only the ancestors and descendants the frame holds. The store
// may hold the same event from before (the node inserted it in full before
// a crash): each coordinate found there names a real ancestor or
// descendant, so the newer last ancestor and the earlier first descendant
// of each creator are kept. Dropped, an event that the node made before
// the crash and inserts again after the restart would not strongly see the
// witnesses it does see, and would take a lower round than at its peers.
void KeepHeldCoordinates(types::WapperEvent& ev, const types::WapperEvent& held) {
  auto& last = ev.LastAncestors.Edit();
  for (const auto& [p, c] : held.LastAncestors) {
    auto it = last.find(p);
    if (it == last.end()) {
      last.emplace(p, c);
    } else if (it->second.Index < c.Index) {
      it->second = c;
    }
  }
  auto& first = ev.FirstDescendants.Edit();
  for (const auto& [p, c] : held.FirstDescendants) {
    auto it = first.find(p);
    if (it == first.end()) {
      first.emplace(p, c);
    } else if (c.Index < it->second.Index) {
      it->second = c;
    }
  }
}

}  // namespace

errors::Error Vestragraph::DecideRoundReceived() {
  if (debug_) {
    logger_.Debug("Divide Round Received ", {"undeterMinedEvents", static_cast<int64_t>(undeterminedEvents_.size())});
  }
  // Which events are received, marked as the loop goes and dropped from the
  // list only once every event has been looked at (an error leaves the list
  // as it was); the others stay without a copy of their ids.
  std::vector<bool> receivedAt(undeterminedEvents_.size(), false);
  // The famous witnesses of each round met, with their cache keys: this
  // stage sets no fame.
  struct Famous {
    std::string id;
    std::optional<IdKey> key;
    // The witness's record, read the first time an event is looked at
    // against it: its last ancestors answer for every event after.
    types::WapperEventPtr record;
  };
  std::map<int64_t, std::vector<Famous>> famousOf;
  // Whether each round met has its witnesses decided, under the record and
  // set it was worked out for: this stage sets no fame, so the answer holds
  // for every event of the run while the store hands out the same record
  // and set (the records are held, so an address is never another's).
  struct Decided {
    store::RoundInfoPtr record;
    types::ValidatorSetPtr set;
    bool decided = false;
  };
  std::map<int64_t, Decided> decidedOf;
  // Whether an event is received depends on the fame and decided state of
  // the rounds above it and on their sets: while none of those changed, the
  // events looked at before are still not received, and only the new ones
  // need a look.
  if (store_->LastRound() != fame_->receivedLastRound) fame_->receivedDirty = true;
  const size_t first = fame_->receivedDirty ? 0 : std::min(fame_->receivedChecked, undeterminedEvents_.size());
  fame_->receivedDirty = true;  // until this run completes
  // An error stops the run; the events received before it leave the list
  // all the same (their rounds hold them now), so that the run the next
  // insertion makes receives each of them once, as one without the error.
  auto look = [&](size_t at) -> errors::Error {
    const std::string& x = undeterminedEvents_[at];
    auto r = Round(x);
    if (r.err) return r.err;
    const auto kx = IdKeyOf(x);
    AncestorSide side;  // x's creator and index, read once for all famous witnesses above it
    for (int64_t i = r.value + 1;; ++i) {
      if (i > store_->LastRound()) break;
      auto info = store_->GetRound(i);
      // A round not there yet ends the look; a failed read is no answer: taken
      // as one, the event would miss its round's frame.
      if (common::IsStore(info.err, common::StoreErrType::NotFound)) break;
      if (info.err) return info.err;
      auto vi = store_->GetValidatorSet(i);
      if (vi.err) return vi.err;
      auto [d, added] = decidedOf.try_emplace(i);
      if (added || d->second.record != info.value || d->second.set != vi.value) {
        d->second = {info.value, vi.value, info.value->WitnessesDecided(*vi.value)};
      }
      if (!d->second.decided) {
        if (roundLowerBound_ && i <= *roundLowerBound_) continue;
        break;
      }
      auto known = famousOf.find(i);
      if (known == famousOf.end()) {
        std::vector<Famous> list;
        for (auto& w : info.value->FamousWitnesses()) {
          auto key = IdKeyOf(w);
          list.push_back(Famous{std::move(w), key, nullptr});
        }
        known = famousOf.emplace(i, std::move(list)).first;
      }
      auto& famous = known->second;
      int64_t sees = 0;
      if (!side.known) {
        auto ey = store_->GetEvent(x);
        if (ey.err) return ey.err;
        auto creator = ey.value->Event->CreatorAddr();
        if (creator.err) return creator.err;
        side.index = ey.value->Event->Index;
        if (auto n = caches_->participants.number.find(creator.value); n != caches_->participants.number.end()) {
          side.number = n->second;
        }
        side.known = true;
      }
      for (auto& w : famous) {
        if (!side.number || w.id == x) {  // the plain relation
          auto a = ancestorKeyed(w.id, w.key, x, kx, &side);
          if (a.err) return a.err;
          if (a.value) ++sees;
          continue;
        }
        // By the witness's last ancestors, in place: x's creator's entry
        // reaches x's index.
        if (!w.record) {
          auto ew = store_->GetEvent(w.id);
          if (ew.err) return ew.err;
          w.record = std::move(ew.value);
        }
        const auto& la = w.record->LastAncestors.NumberedBy(caches_->participants.id)
                             ? w.record->LastAncestors.Entries()
                             : numberedLastAncestors(*w.record).Entries();
        const auto p = static_cast<size_t>(*side.number);
        if (p < la.size() && la[p].Held() && la[p].index >= side.index) ++sees;
      }
      const int64_t sm = SuperMajority(vi.value->Size());
      if (debug_) {
        logger_.Debug("Divide Round Received ",
                      {"undeterMinedEventHash", x, "sees", sees, "FamousWitnesse", static_cast<int64_t>(famous.size()),
                       "SuperMajority", sm, "RoundReceived", i});
      }
      if (sees == static_cast<int64_t>(famous.size()) && sees >= sm) {
        auto ev = store_->GetEvent(x);
        if (ev.err) return ev.err;
        ev.value->RoundReceived = i;
        if (auto err = store_->SetEvent(ev.value)) return err;
        info.value->AddReceivedEvent(x);
        if (auto err = store_->SetRound(i, info.value)) {
          info.value->DropLastReceivedEvent();  // the record is shared: it must not hold x either
          return err;
        }
        receivedAt[at] = true;
        return {};
      }
    }
    return {};
  };
  errors::Error failed;
  for (size_t at = first; at < undeterminedEvents_.size() && !failed; ++at) failed = look(at);
  // Most runs receive nothing: the list is left as it is then.
  size_t kept = std::find(receivedAt.begin(), receivedAt.end(), true) - receivedAt.begin();
  for (size_t at = kept; at < undeterminedEvents_.size(); ++at) {
    if (receivedAt[at]) continue;
    if (kept != at) undeterminedEvents_[kept] = std::move(undeterminedEvents_[at]);
    ++kept;
  }
  undeterminedEvents_.resize(kept);
  if (failed) return failed;  // still dirty: the next run looks at every event again
  fame_->receivedDirty = false;
  fame_->receivedChecked = undeterminedEvents_.size();
  fame_->receivedLastRound = store_->LastRound();
  return {};
}

errors::Error Vestragraph::ProcessDecidedRounds() {
  if (debug_) logger_.Debug("Process Decided Rounds", {"pendingRounds", static_cast<int64_t>(pendingRounds_.Len())});
  std::vector<int64_t> processed;
  errors::Error err;
  {
    const StageRun running(inStages_);
    err = processDecidedRounds(processed);
  }
  pendingRounds_.Clean(processed);
  if (!processed.empty()) pruneTracked();
  if (err || !redivideFrom_) return err;
  // A block made here registered a set for a round in use: the rounds above
  // it are divided and decided again before the next frame is made.
  if (auto e = redivide()) return e;
  if (auto e = DecideFame()) return e;
  if (auto e = DecideRoundReceived()) return e;
  return ProcessDecidedRounds();
}

errors::Error Vestragraph::processDecidedRounds(std::vector<int64_t>& processed) {
  const OrderedPendingRounds pending = pendingRounds_.GetOrderedPendingRounds();
  for (const auto& p : pending) {
    if (!p->Decided) break;
    const int64_t round = p->Index;
    if (beforeFrame_) beforeFrame_();
    if (redivideFrom_) break;  // the round is decided again under the new set
    auto info = store_->GetRound(round);
    if (info.err) return info.err;
    auto frame = GetFrame(round);
    if (frame.err) return format::Errorf("Getting Frame %d: %v", round, frame.err);
    const auto& f = *frame.value;
    if (debug_) {
      logger_.Debug(
          "Processing Decided Round",
          {"round_received", round, "created_events", static_cast<int64_t>(info.value->CreatedEvents.size()), "events",
           static_cast<int64_t>(f.Events.size()), "validators", static_cast<int64_t>(f.Validators.size()),
           "validator_sets", static_cast<int64_t>(f.ValidatorSets.size()), "roots",
           static_cast<int64_t>(f.Roots.size()), "witnesses", format::Sprintf("%v", info.value->FamousWitnesses())});
    }
    if (!f.Events.empty()) {
      // A failed step below leaves the round pending, and the next insertion
      // tries it again: the events a try already added are not added twice.
      if (consensusAdded_.round != round) consensusAdded_ = {round, 0};
      for (; consensusAdded_.events < f.Events.size(); ++consensusAdded_.events) {
        const auto& fe = f.Events[consensusAdded_.events];
        auto we = types::NewWapperEvent(fe->Core);
        we->Round = -1;
        we->LamportTimestamp = -1;
        we->RoundReceived = -1;
        if (auto err = store_->AddConsensusEvent(we)) return err;
        consensusTransactions_ += static_cast<int64_t>(fe->Core->Txs.size());
        if (fe->Core->IsLoaded()) --pendingLoadedEvents_;
      }
      const int64_t height = store_->LastBlockHeight() + 1;
      auto block = makeBlock_(height, f.Copy());
      if (block.err) return block.err;
      if (!block.value) return format::Errorf("MakeBlock gave no block at height %d", height);
      if (auto err = store_->SetBlock(block.value)) return err;
      if (auto err = commitCallback_(block.value)) {
        logger_.Error("Failed to commit block ", {"height", block.value->Height(), "error", err});
      }
      lastCommitedRoundEvents_ = static_cast<int64_t>(f.Events.size());
    } else {
      logger_.Debug("No Events to commit for", {"ConsensusRound", round});
    }
    processed.push_back(round);
    if (!lastConsensusRound_ || *lastConsensusRound_ < round) {
      lastConsensusRound_ = round;
      if (!firstConsensusRound_) firstConsensusRound_ = round;
    }
    if (redivideFrom_) break;
  }
  return {};
}

errors::Result<store::FramePtr> Vestragraph::GetFrame(int64_t roundReceived) {
  auto stored = store_->GetFrame(roundReceived);
  if (!stored.err) return stored;
  if (!common::IsStore(stored.err, common::StoreErrType::NotFound)) return stored;
  return buildFrame(roundReceived);
}

errors::Result<store::FramePtr> Vestragraph::buildFrame(int64_t rr) {
  using R = errors::Result<store::FramePtr>;
  auto info = store_->GetRound(rr);
  if (info.err) return R(nullptr, info.err);
  auto set = store_->GetValidatorSet(rr);
  if (set.err) return R(nullptr, set.err);

  std::vector<types::FrameEventPtr> events;
  events.reserve(info.value->ReceivedEvents.size());
  for (const auto& x : info.value->ReceivedEvents) {
    auto fe = createFrameEvent(x);
    if (fe.err) return R(nullptr, fe.err);
    events.push_back(fe.value);
  }
  std::stable_sort(events.begin(), events.end(), FrameOrder);

  auto frame = std::make_shared<types::Frame>();
  for (const auto& fe : events) {
    // The event's kept creator address; the key is decoded again only to
    // give the decoder's own error.
    auto creator = fe->Core->CreatorAddr();
    if (creator.err) {
      auto key = crypto::encoding::amino::PubKeyFromBytes(fe->Core->CreatorPubkey);
      if (key.err) return R(nullptr, key.err);
      creator = {key.value->Address().String(), {}};
    }
    const std::string& addr = creator.value;
    if (frame->Roots.count(addr) != 0) continue;
    auto root = createRoot(addr, fe->Core->SelfParent());
    if (root.err) return R(nullptr, root.err);
    frame->Roots[addr] = root.value;
  }
  // The repertoire is ordered by address, so every node walks it alike.
  for (const auto& [_, v] : store_->RepertoireByAddr()) {
    const std::string addr = v->Address.String();
    auto [first, present] = store_->FirstRound(addr);
    if (!present || rr < first || frame->Roots.count(addr) != 0) continue;
    auto head = store_->LastConsensusEventFrom(addr);
    if (head.err) return R(nullptr, head.err);
    auto root = createRoot(addr, head.value);
    if (root.err) return R(nullptr, root.err);
    frame->Roots[addr] = root.value;
  }
  auto all = store_->GetAllValidators();
  if (all.err) return R(nullptr, all.err);

  frame->Round = rr;
  frame->Validators = set.value->Validators;
  frame->Events = std::move(events);
  frame->ValidatorSets = std::move(all.value);
  if (auto err = store_->SetFrame(frame)) return R(nullptr, err);
  return R(frame, {});
}

errors::Result<types::FrameEventPtr> Vestragraph::createFrameEvent(const std::string& x) {
  using R = errors::Result<types::FrameEventPtr>;
  auto ev = store_->GetEvent(x);
  if (ev.err) return R(nullptr, format::Errorf("FrameEvent %s not found", x));
  auto r = Round(x);
  if (r.err) return R(nullptr, r.err);
  auto info = store_->GetRound(r.value);
  if (info.err) return R(nullptr, info.err);
  auto entry = info.value->CreatedEvents.find(x);
  if (entry == info.value->CreatedEvents.end()) {
    return R(nullptr, format::Errorf("round %d CreatedEvents[%s] not found", r.value, x));
  }
  auto t = LamportTimestamp(x);
  if (t.err) return R(nullptr, t.err);
  auto fe = std::make_shared<types::FrameEvent>();
  fe->Core = ev.value->Event;
  fe->Round = r.value;
  fe->LamportTimestamp = t.value;
  fe->Witness = entry->second.Witness;
  return R(fe, {});
}

errors::Result<types::RootPtr> Vestragraph::createRoot(const std::string& participant, const std::string& head) {
  using R = errors::Result<types::RootPtr>;
  auto root = types::NewRoot();
  if (head.empty()) return R(root, {});
  auto headFe = createFrameEvent(head);
  if (headFe.err) return R(nullptr, headFe.err);
  int64_t index = headFe.value->Core->Index;
  std::vector<types::FrameEventPtr> before;
  for (int i = 0; i < 10; ++i) {
    --index;
    if (index < 0) break;
    auto id = store_->ParticipantEvent(participant, index);
    if (id.err) break;
    auto fe = createFrameEvent(id.value);
    if (fe.err) return R(nullptr, fe.err);
    before.push_back(fe.value);
  }
  for (auto it = before.rbegin(); it != before.rend(); ++it) root->Insert(*it);
  root->Insert(headFe.value);
  return R(root, {});
}

void Vestragraph::setFrameEventWireInfo(const types::WapperEventPtr& ev) {
  // A peer rebuilds a gossiped event from its creator and its parents'
  // indexes, so a frame event needs them as much as a received one: left at
  // their defaults they name other-parent index 0 of an empty creator, and
  // the peer refuses the event and all that follow it. The parents come
  // before it in insertion order; a creator's events are numbered one after
  // the other. An other parent from before the frame is named from where
  // noteFrameParents found it; one found nowhere leaves the index at -1,
  // and such an event is not gossiped (see WireInfoComplete).
  const types::Event& core = *ev->Event;
  const int64_t selfParentIndex = core.SelfParent().empty() ? -1 : core.Index - 1;
  int64_t otherParentIndex = -1;
  std::string otherCreator;
  if (!core.OtherParent().empty()) {
    std::string opCreator;
    int64_t opIndex = -1;
    if (auto op = store_->GetEvent(core.OtherParent()); !op.err) {
      if (auto c = op.value->Event->CreatorAddr(); !c.err) {
        opCreator = c.value;
        opIndex = op.value->Event->Index;
      }
    } else if (auto it = frameParents_.find(core.OtherParent()); it != frameParents_.end()) {
      opCreator = it->second.first;
      opIndex = it->second.second;
    }
    if (opIndex >= 0) {
      if (const auto member = store_->RepertoireMember(opCreator)) {
        otherCreator = member->Address.String();
        otherParentIndex = opIndex;
      }
    }
  }
  ev->SetWireInfo(selfParentIndex, otherParentIndex, std::move(otherCreator));
}

void Vestragraph::noteFrameParents(const types::Frame& frame, int64_t height) {
  frameParents_.clear();
  // A frame's events name their other parents by id only. A peer that
  // lags behind the frame asks for exactly these events, and rebuilds each
  // from its other parent's creator and index: a node that cannot say
  // them has the lagging peer wait for another that can, and when every
  // node that holds them has reset to the frame, it waits for ever.
  std::set<std::string> inFrame;
  std::vector<const types::Event*> events;
  const auto take = [&](const types::FrameEventPtr& fe) {
    if (!fe || !fe->Core) return;
    inFrame.insert(fe->Core->Hex());
    events.push_back(fe->Core.get());
  };
  for (const auto& fe : frame.Events) take(fe);
  for (const auto& [_, root] : frame.Roots) {
    if (!root) continue;
    for (const auto& fe : root->Events) take(fe);
  }
  std::set<std::string> wanted;
  const auto found = [&](const types::Event& e) {
    auto creator = e.CreatorAddr();
    if (creator.err) return;
    const std::string hex = e.Hex();
    if (wanted.erase(hex) != 0) frameParents_[hex] = {creator.value, e.Index};
  };
  for (const types::Event* e : events) {
    const std::string& other = e->OtherParent();
    if (other.empty() || inFrame.count(other) != 0 || frameParents_.count(other) != 0) continue;
    // Held before the reset (a restart from the node's own block): the
    // store may not hold it after.
    if (auto held = store_->GetEvent(other); !held.err && held.value && held.value->Event) {
      if (auto creator = held.value->Event->CreatorAddr(); !creator.err) {
        frameParents_[other] = {creator.value, held.value->Event->Index};
        continue;
      }
    }
    wanted.insert(other);
  }
  // Else an earlier block's frame holds it: an other parent is received no
  // later than its child, so in that frame or one before. The search reads
  // the newest first and stops at the first block or frame not stored.
  for (int64_t h = height - 1; !wanted.empty() && h >= 1 && h >= height - kFramesSearched; --h) {
    auto block = store_->GetBlock(h);
    if (block.err || !block.value) break;
    auto earlier = store_->GetFrame(block.value->RoundReceived());
    if (earlier.err || !earlier.value) break;
    for (const auto& fe : earlier.value->Events) {
      if (fe && fe->Core) found(*fe->Core);
    }
    for (const auto& [_, root] : earlier.value->Roots) {
      if (!root) continue;
      for (const auto& fe : root->Events) {
        if (fe && fe->Core) found(*fe->Core);
      }
    }
  }
}

bool WireInfoComplete(const types::WapperEvent& ev) {
  return ev.Event->OtherParent().empty() || (ev.OtherParentIndex >= 0 && !ev.OtherParentCreatorAddr.empty());
}

errors::Error Vestragraph::InsertFrameEvent(const types::FrameEventPtr& fe) {
  if (debug_) logger_.Debug("Insert Frame Event", {"hash", fe->Core->Hash()});
  auto ev = types::NewWapperEvent(fe->Core);
  ev->RoundReceived = -1;
  ev->Round = fe->Round;
  ev->LamportTimestamp = fe->LamportTimestamp;
  // Gossip hands events out in this order, which the insertion order keeps
  // topological: a peer takes an event only after its parents.
  ev->TopologicalIndex = topologicalIndex_++;
  setFrameEventWireInfo(ev);
  const std::string hex = fe->Core->Hex();
  if (auto k = IdKeyOf(hex)) {
    caches_->round.Add(*k, fe->Round);
    caches_->witness.Add(*k, fe->Witness);
    caches_->timestamp.Add(*k, fe->LamportTimestamp);
  }
  auto info = store_->GetRound(fe->Round);
  store::RoundInfoPtr record;
  if (!info.err) {
    record = info.value;
  } else if (common::IsStore(info.err, common::StoreErrType::NotFound)) {
    record = std::make_shared<types::RoundInfo>(types::NewRoundInfo());
    fame_->receivedDirty = true;
  } else {
    return info.err;
  }
  const bool added = record->CreatedEvents.count(hex) == 0;
  record->AddCreatedEvent(hex, fe->Witness);
  if (auto err = store_->SetRound(fe->Round, record)) return err;

  // What the store already holds of the event (the node inserted it before
  // a crash, or in an earlier reset), read before the write below replaces
  // it.
  auto held = store_->GetEvent(hex);
  // A held record the store fails to read would leave the event without
  // the coordinates it held.
  if (held.err && !NotHeld(held.err)) {
    return format::Errorf("InsertFrameEvent reading the held record: %s", held.err.Text());
  }
  if (auto err = initEventCoordinates(ev)) {
    return format::Errorf("InsertFrameEvent initEventCoordinates function err : %s", err.Text());
  }
  if (!held.err && held.value) KeepHeldCoordinates(*ev, *held.value);
  auto creator = fe->Core->CreatorAddr();
  if (creator.err) return format::Errorf("InsertFrameEvent initEventCoordinates function err : %s", creator.err.Text());
  // A walk's failed write is only logged: the frame goes in all the same.
  // A record the store could not read would leave the records below it
  // without their entries, and this node would count strong sight
  // otherwise than its peers: the reset fails instead.
  bool unreadable = false;
  if (auto err = updateAncestorFirstDescendant(ev, creator.value, &unreadable)) {
    const std::string line =
        format::Sprintf("InsertFrameEvent updateAncestorFirstDescendant function err: %s", err.Text());
    logger_.Debug(line);
    if (unreadable) return errors::Error::New(line);
  }
  if (auto err = store_->SetEvent(ev)) return format::Errorf("InsertFrameEvent setEvent function err : %s", err.Text());
  storedAnew(hex);
  if (auto err = store_->AddConsensusEvent(ev)) {
    return format::Errorf("InsertFrameEvent addConsensusEvent function err: %v", err);
  }
  if (added && fe->Witness) return trackWitness(fe->Round, hex);
  return {};
}

std::vector<std::pair<types::BlockPtr, store::FramePtr>> Vestragraph::framesNeverTaken(int64_t height) {
  std::vector<std::pair<types::BlockPtr, store::FramePtr>> out;
  // The walk stops at the first frame whose events the store holds, which
  // is the block just below on every restart after one that went through.
  for (int64_t h = height - 1; h >= 1 && h >= height - kFramesSearched; --h) {
    auto block = store_->GetBlock(h);
    if (block.err || !block.value) break;
    auto frame = store_->GetFrame(block.value->RoundReceived());
    if (frame.err || !frame.value) break;
    bool held = true;
    for (const auto& fe : frame.value->Events) {
      if (!fe || !fe->Core) continue;
      auto ev = store_->GetEvent(fe->Core->Hex());
      if (ev.err || !ev.value) {
        held = false;
        break;
      }
    }
    if (held) break;
    out.emplace_back(block.value, frame.value);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

errors::Error Vestragraph::Reset(const types::BlockPtr& block, const store::FramePtr& frame) {
  if (!frame) return errors::Error::New("cannot reset the graph from an absent frame");
  // A frame the graph cannot take is refused before anything is emptied.
  auto order = InsertionOrder(*frame);
  if (order.err) return order.err;
  // The events of a frame below that the store never took in are missing
  // from the rounds below this frame: an event of those rounds that comes
  // after the restart would count fewer witnesses there than on the nodes
  // that made the blocks, and be placed in a lower round, which the frame of
  // a later block then records otherwise. Taken in first, in block order,
  // as a restart from every block in turn takes them.
  if (block) {
    for (const auto& [below, belowFrame] : framesNeverTaken(block->Height())) {
      auto belowOrder = InsertionOrder(*belowFrame);
      if (auto err = belowOrder.err ? belowOrder.err : resetTo(below, belowFrame, belowOrder.value)) {
        logger_.Error("Restart from a stored block below failed", {"height", below->Height(), "err", err});
      }
    }
  }
  return resetTo(block, frame, order.value);
}

errors::Error Vestragraph::resetTo(const types::BlockPtr& block, const store::FramePtr& frame,
                                   const std::vector<types::FrameEventPtr>& order) {
  // Read before the store is emptied.
  noteFrameParents(*frame, block ? block->Height() : 0);

  lastConsensusRound_.reset();
  firstConsensusRound_.reset();
  anchorBlock_.store(kNoAnchor, std::memory_order_release);
  undeterminedEvents_.clear();
  pendingRounds_ = PendingRoundsCache();
  pendingLoadedEvents_ = 0;
  topologicalIndex_ = 0;
  consensusAdded_ = {};
  resetCaches();

  errors::Error err = store_->Reset(frame);
  for (size_t i = 0; !err && i < order.size(); ++i) err = InsertFrameEvent(order[i]);
  frameParents_.clear();
  if (!err) err = store_->SetBlock(block);
  if (err) return err;
  const int64_t rr = block->RoundReceived();
  lastConsensusRound_ = rr;
  firstConsensusRound_ = rr;
  roundLowerBound_ = rr;
  return {};
}

}  // namespace zyx::vestragraph::consensus::graph
