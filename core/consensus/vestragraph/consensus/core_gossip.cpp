// The core's side of the gossip: what a peer lacks, the answer that
// carries it, the peers' answers taken in (an event short of a parent kept
// until it comes), and what this node holds published for the gossip tasks.
#include "core/consensus/vestragraph/consensus/core.h"

#include <algorithm>
#include <chrono>
#include <queue>

#include "core/consensus/vestragraph/consensus/core_detail.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/types/priv_validator.h"
#include "core/consensus/vestragraph/types/trace.h"
#include "libs/log/debug_enabled.h"
#include "libs/sync/select.h"

namespace zyx::vestragraph::consensus {

namespace {

// What a SyncMessage spends on its own fields: prefix, ID and From with
// their keys and lengths (a UUID and an address, with room to spare).
constexpr size_t kSyncMsgOverhead = 4 + 2 + 64 + 2 + 64;

// A held event as a peer is sent it.
types::WireEvent wireForPeer(const types::WapperEvent& held) {
  types::WireEvent w = held.ToWire();
  // A frame event stored by an older node may name index 0 for a parent
  // it has not: a peer would look it up and refuse the event.
  if (w.Event->SelfParent().empty()) w.SelfParentIndex = -1;
  if (w.Event->OtherParent().empty()) {
    w.OtherParentIndex = -1;
    w.OtherParentCreatorAddr.clear();
  }
  return w;
}

}  // namespace

errors::Error Core::handleMsg(const msgInfo& mi) {
  const auto asked = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> l(mtx_);
  counts_.lockWaitMicros += detail::microsSince(asked);
  auto err = takeAnswer(mi);
  signOwedBlocks(l);
  return err;
}

errors::Error Core::takeAnswer(const msgInfo& mi) {
  const auto locked = std::chrono::steady_clock::now();
  const auto* sm = dynamic_cast<const SyncMessage*>(mi.Msg.get());
  if (sm == nullptr) {
    Logger.Error("Unknown msg type", {"type", mi.Msg ? mi.Msg->String() : std::string("<nil>")});
    return errors::Error::New("Unknown msg type");
  }
  if (forkedAt_ != 0) {  // said once; nothing more is taken in
    ForgetQueued(sm->Events);
    return {};
  }
  // The answer's insertions go to disk together, and with those of the
  // answers queued behind it: one at a time, each rewrote the round record
  // and the undetermined list whole, and the ancestors whose first
  // descendants it set, most of an insertion's cost. The last answer of the
  // queue, an own event, a frame or a block writes them.
  blockStore_->HoldFlushes(true);
  if (log::DebugEnabled(latency_)) latency_.Debug("Answer taken in", {"id", sm->ID, "at", types::TraceMicros()});
  expireKept();
  const int64_t unreadableBefore = counts_.unreadable.load();
  auto err = syncEvents(sm->From, sm->Events, mi.PeerID);
  // An event that could not be read nor kept was passed over (one short of
  // a parent is kept, see syncEvents). Its creator may be a validator that
  // a block decided by an answer queued behind this one adds: put behind
  // the queue once, it goes in after them, not refused and asked of the
  // peers again. Its notes stand meanwhile; what it inserted stays.
  if (err && forkedAt_ == 0 && counts_.unreadable.load() > unreadableBefore && peerMsgQueue_.Len() > 0) {
    if (!requeued_.count(mi.Msg.get()) && peerMsgQueue_.TrySend(mi)) {
      requeued_.insert(mi.Msg.get());
      ++counts_.requeued;
      publishKnown();
      counts_.answerMicros += detail::microsSince(locked);
      return {};
    }
  }
  requeued_.erase(mi.Msg.get());
  const bool drained = peerMsgQueue_.Len() == 0;
  if (drained || ++heldAnswers_ >= kMaxHeldAnswers) releaseWrites();
  {
    // What the store holds is published with the notes' end: between the
    // two, a gossip task saw neither and asked for this answer's events again.
    auto known = takeDownKnown();
    auto reach = kept_.Reaches(*known);
    std::lock_guard<std::mutex> k(knownMtx_);
    // What this answer brought is here, kept until a parent comes, or was
    // refused and must be asked for again; only its own notes end. Where it
    // fell short, another queued answer may bring the same events, and
    // whatever follows on the missing ones is kept, not refused: the other
    // answers' notes stand until each is taken in, and a creator still
    // short then is asked for again from what is held.
    retiredKnown_ = std::exchange(known_, std::move(known));
    keptReach_ = std::move(reach);
    forgetNotesLocked(&sm->Events);
  }
  counts_.answerMicros += detail::microsSince(locked);
  bool normal = false;
  if (forkedAt_ != 0) return {};
  if (err && !(graph::IsSelfParentError(err, &normal) && normal)) {
    ++counts_.refused;
    Logger.Error("Sync events failed", {"err", err});
    Logger.Error("Error with msg", {"peer", mi.PeerID, "err", err, "msg", sm->String()});
    return err;
  }
  ++counts_.applied;
  // The reactor drains this queue; at the stop nobody may, so the wait ends there.
  sync::Select sel;
  sel.Send(statsMsgQueue_, mi.PeerID);
  sel.Wait(Quit());
  (void)sel.Run();
  return {};
}

KnownMap Core::eventDiffKnown(const KnownMap& peer, KnownMap* covered) {
  // A peer holding this validator's events: the validator need keep them no longer.
  if (privValidator_) {
    auto mine = peer.find(myAddr());
    if (mine != peer.end() && mine->second > ownSeenUpTo_.load()) {
      int64_t was = ownSeenUpTo_.load();
      while (was < mine->second && !ownSeenUpTo_.compare_exchange_weak(was, mine->second)) {
      }
      if (auto err = privValidator_->EventsSeenUpTo(mine->second)) {
        Logger.Error("Cannot write the event state file", {"err", err});
      }
    }
  }
  // What the store holds and what the queued answers and the kept events
  // bring, read together and last: the core publishes the one and takes
  // back the other in one step, and telling the validator above waits for
  // a signature in progress (tens of milliseconds). Read apart, with that
  // wait between, an answer taken in meanwhile was in neither; read before
  // it, one noted meanwhile was not seen. Their events were asked of this
  // peer again, and came twice.
  //
  // The whole comparison runs under knownMtx_, walking the peer's map, the
  // published one, the queued notes and the kept reaches side by side (all
  // sorted by creator): every peer's gossip task runs it after each
  // announcement, and copying the notes into a map of their own first was
  // most of its cost.
  std::unique_lock<std::mutex> k(knownMtx_);
  if (!known_) {  // not started yet: the store as it stands
    k.unlock();
    {
      std::lock_guard<std::mutex> l(mtx_);
      publishKnown();
    }
    k.lock();
  }
  // Moves `it` to the entry of `key` in a sorted map walked in key order;
  // whether there is one.
  const auto seek = [](auto& it, const auto& end, const std::string& key) {
    while (it != end && it->first < key) ++it;
    return it != end && it->first == key;
  };
  static const std::map<std::string, int64_t> none;
  const auto& mine = known_ ? *known_ : none;
  auto held = mine.begin();
  auto notes = queued_.begin();
  auto kept = keptReach_.begin();
  KnownMap need;
  int budget = maxSyncMsgCount;
  for (const auto& [p, idx] : peer) {
    const bool has = seek(held, mine.end(), p);
    if (has && held->second >= idx) continue;
    // What a queued answer brings is not asked for again: asked of every
    // peer that announced it, each answer repeated the others' events, and
    // the core spent most of its time passing over events it held. The
    // events kept until a parent comes are here as soon as it does: asked
    // for again, every peer sent them again. They go again when they are
    // dropped.
    std::optional<int64_t> q;
    if (seek(notes, queued_.end(), p) && !notes->second.empty()) q = notes->second.rbegin()->first;
    if (seek(kept, keptReach_.end(), p)) q = std::max(q.value_or(kept->second), kept->second);
    if (q && *q >= idx) {
      if (covered != nullptr) (*covered)[p] = *q;
      continue;
    }
    int64_t after = has ? held->second : idx;
    if (q && *q > after) after = *q;
    need.emplace_hint(need.end(), p, after);
    if (--budget == 0) break;
  }
  return need;
}

void Core::NoteQueued(const std::vector<types::WireEvent>& evs) {
  std::map<std::string, int64_t> top;
  for (const auto& w : evs) {
    if (!w.Event) continue;
    const std::string* creator = w.Event->CreatorAddrOrNull();
    if (creator == nullptr) continue;
    auto [it, added] = top.emplace(*creator, w.Event->Index);
    if (!added && w.Event->Index > it->second) it->second = w.Event->Index;
  }
  std::lock_guard<std::mutex> l(knownMtx_);
  auto& notes = notes_[&evs];
  for (const auto& [p, idx] : top) {
    ++queued_[p][idx];
    notes.emplace_back(p, idx);
  }
}

void Core::ForgetQueued(const std::vector<types::WireEvent>& evs) {
  std::lock_guard<std::mutex> l(knownMtx_);
  forgetNotesLocked(&evs);
}

void Core::forgetNotesLocked(const void* key) {
  auto n = notes_.find(key);
  if (n == notes_.end()) return;
  for (const auto& [p, idx] : n->second) {
    auto c = queued_.find(p);
    if (c == queued_.end()) continue;
    auto i = c->second.find(idx);
    if (i != c->second.end() && --i->second == 0) c->second.erase(i);
    if (c->second.empty()) queued_.erase(c);
  }
  notes_.erase(n);
}

errors::Result<std::vector<types::WireEvent>> Core::getWireEvents(const KnownMap& need) {
  std::vector<std::pair<const std::string*, int64_t>> asked;
  asked.reserve(need.size());
  for (const auto& [p, idx] : need) asked.emplace_back(&p, idx);
  return wireEventsFor(asked);
}

errors::Result<std::vector<types::WireEvent>> Core::getWireEventsAsked(const std::vector<Known>& need) {
  // Every request is answered: its list is read where it lies, rather than
  // copied into a map of 40-character keys first.
  const bool sortedOnce = std::adjacent_find(need.begin(), need.end(), [](const Known& a, const Known& b) {
                            return !(a.Participant < b.Participant);
                          }) == need.end();
  if (!sortedOnce) return getWireEvents(toKnownMap(need));
  std::vector<std::pair<const std::string*, int64_t>> asked;
  asked.reserve(need.size());
  for (const auto& k : need) asked.emplace_back(&k.Participant, k.LastIndex);
  return wireEventsFor(asked);
}

errors::Result<std::vector<types::WireEvent>> Core::wireEventsFor(
    const std::vector<std::pair<const std::string*, int64_t>>& need) {
  std::lock_guard<std::mutex> l(mtx_);
  // One cursor per participant over its events in index order (which is
  // topological order within a participant); the merge reads only the
  // events it hands out, plus one look-ahead per participant.
  struct Cursor {
    std::vector<std::string> hashes;
    size_t next = 0;
    types::WapperEventPtr head;
  };
  std::vector<Cursor> cursors;
  // Per participant asked for: the highest index the requester holds once
  // it took this answer in (what it holds, then what the answer carries).
  std::map<std::string, int64_t> reaches;
  for (const auto& [p, idx] : need) {
    const auto member = blockStore_->RepertoireMember(*p);
    if (!member) continue;
    std::string addr = member->Address.String();
    auto hashes = blockStore_->ParticipantEvents(addr, idx);
    if (hashes.err) return hashes.err;
    reaches.insert_or_assign(std::move(addr), idx);
    if (hashes.value.empty()) continue;
    cursors.push_back(Cursor{std::move(hashes.value), 0, nullptr});
  }
  auto advance = [&](Cursor& c) -> errors::Error {
    c.head.reset();
    if (c.next >= c.hashes.size()) return {};
    auto ev = blockStore_->GetEvent(c.hashes[c.next++]);
    if (ev.err) return ev.err;
    types::WapperEventPtr held = ev.value;
    // A record written at a reset to a frame names no other parent when
    // that parent was not held then; held now, it gives the indexes a peer
    // needs. Left out, the event and every later one of its creator never
    // left this node, and the other creators' events built on them were
    // refused by each peer again and again.
    if (!graph::WireInfoComplete(*held)) {
      auto op = blockStore_->GetEvent(held->Event->OtherParent());
      const std::string* opCreator = !op.err && op.value ? op.value->Event->CreatorAddrOrNull() : nullptr;
      const auto member = opCreator == nullptr ? nullptr : blockStore_->RepertoireMember(*opCreator);
      if (member) {
        held = std::make_shared<types::WapperEvent>(*held);  // the stored record stays as it is
        held->OtherParentIndex = op.value->Event->Index;
        held->OtherParentCreatorAddr = member->Address.String();
      }
    }
    // A peer could not rebuild it, nor any later event of its creator:
    // those come from peers that hold what came before the frame.
    if (!graph::WireInfoComplete(*held)) {
      c.next = c.hashes.size();
      return {};
    }
    c.head = std::move(held);
    return {};
  };
  using Entry = std::pair<int64_t, size_t>;  // topological index, cursor
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  for (size_t i = 0; i < cursors.size(); ++i) {
    if (auto err = advance(cursors[i])) return err;
    if (cursors[i].head) heap.push({cursors[i].head->TopologicalIndex, i});
  }
  std::vector<types::WireEvent> out;
  size_t total = kSyncMsgOverhead;
  while (!heap.empty()) {
    const auto [topo, i] = heap.top();
    heap.pop();
    types::WireEvent w = wireForPeer(*cursors[i].head);
    // An other parent the requester lacks and this answer does not carry
    // (its creator's events stop before it) would have the peer refuse this
    // event, and so every later one of its creator: they wait until the
    // parent can go with them. Parents come first in topological order, so
    // one not carried by now never is.
    if (w.OtherParentIndex >= 0) {
      auto r = reaches.find(w.OtherParentCreatorAddr);
      if (r != reaches.end() && r->second < w.OtherParentIndex) {
        cursors[i].next = cursors[i].hashes.size();
        cursors[i].head.reset();
        continue;
      }
    }
    const size_t len = wireEventSize(w);
    const size_t cost = 1 + amino::UvarintSize(len) + len;
    // A receiver refuses a message above the limit; the rest goes in the
    // next answer.
    if (total + cost > maxMsgSize) break;
    total += cost;
    if (const std::string* creator = w.Event->CreatorAddrOrNull()) {
      auto r = reaches.find(*creator);
      if (r != reaches.end()) r->second = std::max(r->second, w.Event->Index);
    }
    out.push_back(std::move(w));
    if (auto err = advance(cursors[i])) return err;
    if (cursors[i].head) heap.push({cursors[i].head->TopologicalIndex, i});
  }
  return out;
}

std::optional<types::WireEvent> Core::heldWireEvent(const KnownMap& held) {
  std::lock_guard<std::mutex> l(mtx_);
  const auto mine = blockStore_->KnownEvents();
  for (const auto& [p, idx] : held) {
    const auto member = blockStore_->RepertoireMember(p);
    if (!member) continue;
    const std::string addr = member->Address.String();
    auto top = mine.find(addr);
    if (top == mine.end() || std::min(idx, top->second) < 0) continue;
    auto id = blockStore_->ParticipantEvent(addr, std::min(idx, top->second));
    if (id.err) continue;
    auto ev = blockStore_->GetEvent(id.value);
    if (ev.err || !ev.value || !graph::WireInfoComplete(*ev.value)) continue;
    return wireForPeer(*ev.value);
  }
  return std::nullopt;
}

bool Core::storedAlready(const types::Event& ev) {
  // Every peer that holds an event offers it until this node's knowns say it
  // has it: most of what arrives is here already. The graph would refuse it
  // only after checking its signature again.
  std::shared_ptr<const std::map<std::string, int64_t>> known;
  {
    std::lock_guard<std::mutex> l(knownMtx_);
    known = known_;
  }
  const std::string* creator = ev.CreatorAddrOrNull();
  if (!known || creator == nullptr) return false;
  auto it = known->find(*creator);
  if (it == known->end() || it->second < ev.Index) return false;
  auto held = blockStore_->ParticipantEvent(*creator, ev.Index);
  return !held.err && held.value == ev.Hex();
}

bool Core::heldUnderItsSignature(const types::Event& wire) {
  // After a reset to a fast-synced frame the store holds events whose
  // parents lie below the frame, so a peer's copy of one cannot be rebuilt
  // from its wire form. Its signature still tells it: the held one's was
  // checked against its hash when it was inserted.
  const std::string* creator = wire.CreatorAddrOrNull();
  if (creator == nullptr) return false;
  auto held = blockStore_->ParticipantEvent(*creator, wire.Index);
  if (held.err) return false;
  auto ev = blockStore_->GetEvent(held.value);
  return !wire.Signature.empty() && !ev.err && ev.value && ev.value->Event &&
         ev.value->Event->Signature == wire.Signature;
}

std::optional<KeptEvents::Ref> Core::missingParent(const types::WireEvent& wire) {
  if (!wire.Event || wire.Event->Index < 0 || wire.SelfParentIndex >= wire.Event->Index) return std::nullopt;
  const std::string* creator = wire.Event->CreatorAddrOrNull();
  if (creator == nullptr) return std::nullopt;
  const auto member = blockStore_->RepertoireMember(*creator);
  if (!member) return std::nullopt;
  std::optional<KeptEvents::Ref> missing;
  if (wire.SelfParentIndex >= 0) {
    std::string addr = member->Address.String();
    if (blockStore_->ParticipantEvent(addr, wire.SelfParentIndex).err) {
      missing = KeptEvents::Ref{std::move(addr), wire.SelfParentIndex};
    }
  }
  if (wire.OtherParentIndex >= 0) {
    const auto other = blockStore_->RepertoireMember(wire.OtherParentCreatorAddr);
    if (!other) return std::nullopt;  // no parent could ever complete it
    std::string addr = other->Address.String();
    if (!missing && blockStore_->ParticipantEvent(addr, wire.OtherParentIndex).err) {
      missing = KeptEvents::Ref{std::move(addr), wire.OtherParentIndex};
    }
  }
  return missing;
}

void Core::insertKeptAfter(const KeptEvents::Ref& parent) {
  if (kept_.Size() == 0) return;
  std::vector<KeptEvents::Ref> work{parent};
  while (!work.empty() && forkedAt_ == 0 && !halted_) {
    const KeptEvents::Ref at = std::move(work.back());
    work.pop_back();
    for (auto& e : kept_.TakeWaitingOn(at)) {
      auto w = hg_->ReadWireInfo(e.wire);
      if (w.err) {
        // Its other parent is still to come: it waits on that one now.
        auto next = missingParent(e.wire);
        size_t dropped = 0;
        if (!next || !kept_.Keep(e.peer, std::move(e.wire), e.creator, *next, e.since, &dropped)) ++dropped;
        counts_.keptDropped += static_cast<int64_t>(dropped);
        continue;
      }
      const KeptEvents::Ref self{e.creator, e.wire.Event->Index};
      if (storedAlready(*w.value->Event)) {
        ++counts_.alreadyHeld;
        work.push_back(self);
        continue;
      }
      const auto began = std::chrono::steady_clock::now();
      auto err = insertEventAndRunConsensus(w.value, false, e.peer);
      counts_.insertMicros += detail::microsSince(began);
      bool normal = false;
      if (!err) {
        ++counts_.inserted;
        ++counts_.keptInserted;
        if (log::DebugEnabled(latency_)) {
          latency_.Debug("Peer event taken in", {"hash", w.value->Event->Hex(), "round", w.value->Round, "at",
                                                 types::TraceMicros(), "from", e.peer});
        }
        if (log::DebugEnabled(Logger)) {
          Logger.Debug("Synced Event ", {"hash", w.value->Event->Hex(), "index", e.wire.Event->Index, "topological",
                                         e.wire.TopologicalIndex});
        }
        work.push_back(self);
        continue;
      }
      if (graph::IsSelfParentError(err, &normal) && normal) continue;
      // Complete, and refused as it would have been at once (a bad
      // signature, a block not made here yet): asked for again.
      ++counts_.keptDropped;
      if (forkedAt_ != 0) return;  // said once by stopOnFork
      Logger.Error("Inserting Event", {"hash", w.value->Event->Hex(), "err", err, "kept_from", e.peer});
    }
  }
}

errors::Error Core::syncEvents(const std::string& from, const std::vector<types::WireEvent>& evs,
                               const std::string& peer) {
  // The own address is hashed from the key for the line alone: only when it is written.
  const bool debug = log::DebugEnabled(Logger);
  if (evs.empty()) {
    if (debug) Logger.Debug("Sync Events", {"from", from, "cur", myAddr(), "len", int64_t(0)});
    return {};
  }
  if (debug) {
    Logger.Debug("Sync Events", {"from", from, "cur", myAddr(), "len", int64_t(evs.size()), "start",
                                 evs.front().TopologicalIndex, "end", evs.back().TopologicalIndex});
  }
  // A refused event keeps the ones after it from being read at all; the
  // block signatures they carry still tell whether the block they sign is
  // the one stored here, which no number of retries would otherwise learn.
  auto noteTheRest = [&](size_t from) {
    for (size_t i = from; i < evs.size() && forkedAt_ == 0; ++i) {
      if (!evs[i].Event) continue;
      if (auto fork = hg_->NoteMismatchedSignatures(evs[i].Event->BlockSigs)) stopOnFork(fork);
    }
  };
  // An event whose parent is missing, of a creator and with participants
  // this node knows, is kept until that parent comes from any peer, and
  // then inserted with what waited on it: the other parent is most often in
  // flight from another peer (asked of it first, answered later). Refused,
  // the answer had every event over that parent asked for and sent again.
  // An event that signs a block not made here yet, or that cannot be read
  // at all, is passed over (what descends from it is kept) and the others
  // are taken in: the graph decides the same in any order of insertion.
  // The answer then counts as refused, so that what it lacked is asked for
  // again.
  errors::Error unreadable;
  const std::string keptFrom = !peer.empty() ? peer : !from.empty() ? from : std::string("?");
  const auto now = KeptEvents::Clock::now();
  for (size_t at = 0; at < evs.size(); ++at) {
    const auto& we = evs[at];
    auto w = hg_->ReadWireInfo(we);
    if (w.err && we.Event && heldUnderItsSignature(*we.Event)) {
      ++counts_.alreadyHeld;
      continue;
    }
    if (w.err) {
      if (auto parent = missingParent(we)) {
        size_t dropped = 0;
        if (kept_.Keep(keptFrom, we, we.Event->CreatorAddr().value, std::move(*parent), now, &dropped)) {
          ++counts_.kept;
        }
        counts_.keptDropped += static_cast<int64_t>(dropped);
        // Its block signatures tell a fork now, as for any event not read.
        if (forkedAt_ == 0) {
          if (auto fork = hg_->NoteMismatchedSignatures(we.Event->BlockSigs)) stopOnFork(fork);
        }
        if (forkedAt_ != 0) return detail::forkedError(forkedAt_);
        continue;
      }
      if (!unreadable) {
        ++counts_.unreadable;
        Logger.Error("Reading WireEvent failed", {"hash", we.String(), "err", w.err});
        unreadable = w.err;
      }
      if (we.Event && forkedAt_ == 0) {
        if (auto fork = hg_->NoteMismatchedSignatures(we.Event->BlockSigs)) stopOnFork(fork);
      }
      if (forkedAt_ != 0) return detail::forkedError(forkedAt_);
      continue;
    }
    if (storedAlready(*w.value->Event)) {
      ++counts_.alreadyHeld;
      continue;
    }
    const auto began = std::chrono::steady_clock::now();
    const int64_t arrivedAt = log::DebugEnabled(latency_) ? types::TraceMicros() : 0;
    auto err = insertEventAndRunConsensus(w.value, false, from);
    counts_.insertMicros += detail::microsSince(began);
    bool normal = false;
    if (!err) {
      ++counts_.inserted;
      if (arrivedAt != 0) {
        latency_.Debug("Peer event taken in",
                       {"hash", w.value->Event->Hex(), "round", w.value->Round, "at", arrivedAt, "from", from});
      }
      // The event's text only when it is logged: it is built for every event.
      if (log::DebugEnabled(Logger)) {
        Logger.Debug(
            "Synced Event ", {"hash", we.String(), "index", we.Event->Index, "topological", we.TopologicalIndex});
      }
      if (const std::string* creator = w.value->Event->CreatorAddrOrNull()) {
        insertKeptAfter({*creator, w.value->Event->Index});
      }
      if (forkedAt_ != 0) return detail::forkedError(forkedAt_);
      continue;
    }
    if (graph::IsSelfParentError(err, &normal) && normal) continue;
    if (graph::IsUnknownBlockSignature(err)) {
      // It signs a block this node has not made yet, and can go in once it
      // has; the events after it that do not descend from it may be what
      // makes that block here (a peer that took it in early, as a validator
      // restarted from its store takes its own kept events, sends it ahead
      // of them). Passed over as an event with a missing parent is, with
      // those that descend from it: the answer counts as refused, so it is
      // asked for again.
      if (!unreadable) {
        Logger.Error("Inserting Event", {"hash", we.String(), "err", err});
        unreadable = err;
      }
      continue;
    }
    noteTheRest(at);
    if (forkedAt_ != 0) return err;  // said once by stopOnFork
    Logger.Error("Inserting Event", {"hash", we.String(), "err", err});
    return err;
  }
  return unreadable;
}

void Core::releaseWrites() {
  heldAnswers_ = 0;
  blockStore_->HoldFlushes(false);
}

std::shared_ptr<const std::map<std::string, int64_t>> Core::takeDownKnown() {
  // The map published before the current one, once no reader holds it
  // (none can take it up again): its entries take the new indexes in place.
  // A new map each time, of 40-character keys, was most of the cost.
  auto spare = std::const_pointer_cast<std::map<std::string, int64_t>>(std::move(retiredKnown_));
  if (!spare || spare.use_count() != 1) spare = std::make_shared<std::map<std::string, int64_t>>();
  blockStore_->KnownEventsInto(*spare);
  return spare;
}

void Core::publishKnown() {
  auto known = takeDownKnown();
  auto reach = kept_.Reaches(*known);
  std::lock_guard<std::mutex> l(knownMtx_);
  retiredKnown_ = std::exchange(known_, std::move(known));
  keptReach_ = std::move(reach);
}

void Core::SetKeptLimits(const KeptLimits& limits) {
  std::lock_guard<std::mutex> l(mtx_);
  kept_ = KeptEvents(limits);
}

void Core::expireKept() { counts_.keptDropped += static_cast<int64_t>(kept_.Expire(KeptEvents::Clock::now())); }
}  // namespace zyx::vestragraph::consensus
