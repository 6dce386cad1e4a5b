/*
 * Turns signed events into ordered blocks. Each insertion places one event, then divides rounds,
 * votes on the fame of witnesses, finds the round that receives each waiting event and builds
 * blocks from the decided rounds, in that order because each step reads what the one before it
 * stored. undetermined_ holds the events still waiting to be received, pending_ the rounds still
 * waiting for fame or a block. Rounds, witness flags, timestamps and relations are worked out from
 * the coordinates set at insertion and kept in maps until Reset, which clears them and starts
 * again from a frame.
 */
#include "core/consensus/vestragraph/consensus/graph/oracle/oracle.h"

#include <algorithm>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/root.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::consensus::graph::oracle {

namespace {

// The fresh record is not in the store yet: the caller has to put it there with SetRound. An error
// other than NotFound is passed on, so a failed read is not taken for an empty round.
errors::Result<store::RoundInfoPtr> RoundOrNew(store::Store& s, int64_t round) {
  auto info = s.GetRound(round);
  if (!info.err) return info;
  if (common::IsStore(info.err, common::StoreErrType::NotFound)) {
    return {std::make_shared<types::RoundInfo>(types::NewRoundInfo()), {}};
  }
  return info;
}

// Equal timestamps are common between events that do not descend from each other, so the signature
// text breaks the tie and the order does not depend on when the events arrived.
bool FrameOrder(const types::FrameEventPtr& a, const types::FrameEventPtr& b) {
  if (a->LamportTimestamp != b->LamportTimestamp) return a->LamportTimestamp < b->LamportTimestamp;
  return a->Core->Signature.String() < b->Core->Signature.String();
}

}  // namespace

Oracle::Oracle(store::StorePtr store, InternalCommitCallback commit, MakeBlock makeBlock)
    : store_(std::move(store)), commit_(std::move(commit)), makeBlock_(std::move(makeBlock)) {}

// A store that already holds a non-empty set for round 0 keeps it, and the argument is then
// ignored.
errors::Error Oracle::Init(const types::ValidatorSetPtr& set) {
  auto existing = store_->GetValidatorSet(0);
  if (existing.err || !existing.value || existing.value->Size() == 0) return store_->SetValidatorSet(0, set);
  return {};
}

// A failure in a later step does not take the event back: it stays in the store and in
// undetermined_, and the next insertion works on it again.
errors::Error Oracle::InsertEventAndRunConsensus(const types::WapperEventPtr& event, bool setWireInfo) {
  if (auto err = InsertEvent(event, setWireInfo)) return err;
  if (auto err = DivideRounds()) return err;
  if (auto err = DecideFame()) return err;
  if (auto err = DecideRoundReceived()) return err;
  return ProcessDecidedRounds();
}

// ---------------------------------------------------------------------------
// Placing an event

errors::Error Oracle::InsertEvent(const types::WapperEventPtr& event, bool setWireInfo) {
  auto creator = event->Event->CreatorAddr();
  if (creator.err) return format::Errorf("Invalid Event creator key: %v", creator.err);
  auto ok = event->Event->Verify();
  if (ok.err || !ok.value) return ok.err ? ok.err : errors::Error::New("Invalid Event signature");

  // Its self parent must be the creator's newest event.
  const std::string& selfParent = event->Event->SelfParent();
  // A creator with no events yet is reported as the Empty error, which is accepted just for an
  // event that names no self parent. Once the creator has an event, an empty self parent fails the
  // comparison below as well.
  auto last = store_->LastEventFrom(creator.value);
  if (last.err) {
    if (!(common::IsStore(last.err, common::StoreErrType::Empty) && selfParent.empty())) {
      return SelfParentError(last.err.Text(), false);
    }
  } else if (last.value != selfParent) {
    return SelfParentError(
        format::Sprintf("Self-parent %v not last known %v event by creator", selfParent, last.value), true);
  }
  // Over a self parent, the index is the one after it: no record may take
  // an event as its first descendant that the creator's chain cannot hold.
  if (!selfParent.empty()) {
    // With a self parent at index 4 the event must carry 5, and the creator's chain must hold that
    // parent at 4. An index of 0 or less is refused before the default look-up result is examined.
    const int64_t index = event->Event->Index;
    auto at = index > 0 ? store_->ParticipantEvent(creator.value, index - 1) : errors::Result<std::string>();
    if (index <= 0 || at.err || at.value != selfParent) {
      return format::Errorf("Event index %d does not follow its self parent %v", index, selfParent);
    }
  }
  const std::string& other = event->Event->OtherParent();
  if (!other.empty() && store_->GetEvent(other).err) return errors::Error::New("Other-parent not known");

  // An absent parent is written as index -1, and an absent other parent also as an empty creator.
  if (setWireInfo) {
    const auto repertoire = store_->RepertoireByAddr();
    if (repertoire.count(creator.value) == 0) return format::Errorf("Creator %s not found", creator.value);
    int64_t selfIndex = -1, otherIndex = -1;
    std::string otherCreator;
    if (!selfParent.empty()) selfIndex = errors::Must(store_->GetEvent(selfParent))->Event->Index;
    if (!other.empty()) {
      auto op = errors::Must(store_->GetEvent(other));
      auto it = repertoire.find(errors::Must(op->Event->CreatorAddr()));
      if (it == repertoire.end()) return errors::Error::New("other parent's creator not found");
      otherCreator = it->second->Address.String();
      otherIndex = op->Event->Index;
    }
    event->SetWireInfo(selfIndex, otherIndex, otherCreator);
  }
  // The coordinates come first because markFirstDescendant walks from the ancestors they list. The
  // event is stored after both, so its record goes in with its coordinates filled.
  if (auto err = setCoordinates(event)) return err;
  if (auto err = markFirstDescendant(event, creator.value)) return err;
  if (auto err = store_->SetEvent(event)) return err;
  // Events queue in insertion order, so a parent stands before its children. DivideRounds needs
  // that, as a child's round is worked out from its parents' round record.
  undetermined_.push_back(event->Event->Hex());
  return {};
}

// The newest event of each participant below the event, and the event itself
// as its own creator's newest and first descendant.
errors::Error Oracle::setCoordinates(const types::WapperEventPtr& event) {
  event->LastAncestors.clear();
  auto& last = event->LastAncestors.Edit();
  for (const std::string* p : {&event->Event->SelfParent(), &event->Event->OtherParent()}) {
    if (p->empty()) continue;
    // A parent the store cannot give adds nothing and is no error here, as happens for the oldest
    // events placed by Reset, whose parents lie below the frame.
    auto parent = store_->GetEvent(*p);
    if (parent.err) continue;
    // The higher index wins for each participant. If one parent has A at 3 and B at 5 and the
    // other has A at 7 and B at 2, the event gets A at 7 and B at 5.
    for (const auto& [who, c] : parent.value->LastAncestors) {
      auto it = last.find(who);
      if (it == last.end()) {
        last.emplace(who, c);
      } else if (it->second.Index < c.Index) {
        it->second = c;
      }
    }
  }
  event->FirstDescendants.clear();
  auto creator = event->Event->CreatorAddr();
  if (creator.err) return creator.err;
  const types::EventCoordinates own{event->Event->Hex(), event->Event->Index};
  // Written after the merge, so that it replaces the older entry for the same creator inherited
  // from the self parent.
  event->LastAncestors[creator.value] = own;
  event->FirstDescendants[creator.value] = own;
  return {};
}

// Down each participant's chain from the event's newest ancestor of it, the
// event becomes the first descendant by its creator, until an event that
// already has one, or a witness, or the bottom of what the store holds. An
// event below its creator's window after a reset takes it too: a node that
// never reset gives it the same.
errors::Error Oracle::markFirstDescendant(const types::WapperEventPtr& event, const std::string& creator) {
  const types::EventCoordinates own{event->Event->Hex(), event->Event->Index};
  for (const auto& [participant, start] : event->LastAncestors) {
    // The index of the participant's newest known event is the ceiling for marking. It stays -1
    // when that event cannot be read, and then nothing on this chain is marked.
    int64_t newest = -1;
    if (auto lastId = store_->LastEventFrom(participant); !lastId.err && !lastId.value.empty()) {
      if (auto lastEv = store_->GetEvent(lastId.value); !lastEv.err) newest = lastEv.value->Event->Index;
    }
    std::string current = start.Hash;
    while (!current.empty()) {
      auto got = store_->GetEvent(current);
      if (got.err) break;
      const auto& ev = got.value;
      // An entry already there came from an earlier event of the same creator, whose walk went on
      // down from here, so this one can stop. The creator's own earlier events each carry
      // themselves as this entry.
      if (ev->FirstDescendants.count(creator) != 0) break;
      if (newest < 0) break;
      // An event above the ceiling is stepped over unmarked and the walk goes on below it: with
      // newest at 7, an event at 8 is passed and the one at 7 is marked.
      if (ev->Event->Index > newest) {
        current = ev->Event->SelfParent();
        continue;
      }
      ev->FirstDescendants[creator] = own;
      if (auto err = store_->SetFirstDescendant(ev, creator)) return err;
      // Tested after the marking, so the witness itself receives the entry that stronglySee looks
      // for, and the events beneath it are left as they are. An error from Witness counts as no
      // witness and the walk continues.
      auto w = Witness(current);
      if (!w.err && w.value) break;
      current = ev->Event->SelfParent();
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Relations

errors::Result<bool> Oracle::ancestor(const std::string& x, const std::string& y) {
  // Both answers can be kept, because an event's last ancestors are fixed when it is placed.
  // Errors are not kept, so a failed read is tried again.
  const auto key = std::make_pair(x, y);
  if (auto it = ancestors_.find(key); it != ancestors_.end()) return {it->second, {}};
  if (x == y) return {true, {}};
  auto ex = store_->GetEvent(x);
  if (ex.err) return {false, ex.err};
  auto ey = store_->GetEvent(y);
  if (ey.err) return {false, ey.err};
  auto yCreator = ey.value->Event->CreatorAddr();
  if (yCreator.err) return {false, yCreator.err};
  auto it = ex.value->LastAncestors.find(yCreator.value);
  // Comparing indexes is enough because a creator's events form a single chain. For y at index 4
  // of its creator, x with 6 as its newest ancestor there has y below it, and x with 3 does not.
  const bool a = it != ex.value->LastAncestors.end() && it->second.Index >= ey.value->Event->Index;
  ancestors_[key] = a;
  return {a, {}};
}

// x strongly sees y when a super-majority of the set's members have an event
// below x (or x itself) that is y or above it.
errors::Result<bool> Oracle::stronglySee(const std::string& x, const std::string& y,
                                         const types::ValidatorSetPtr& set) {
  // A registered set record is never changed in place: its hash is worked
  // out once.
  auto named = setHex_.find(set.get());
  // The map is keyed by the bare address, which a new set may occupy once an old one is freed. The
  // weak pointer must still lead to this very set, or the hash is worked out again.
  if (named == setHex_.end() || named->second.first.lock() != set) {
    named =
        setHex_.insert_or_assign(set.get(), std::make_pair(std::weak_ptr<types::ValidatorSet>(set), set->Hex())).first;
  }
  // The set is part of the key because the same two events can get different answers against
  // different sets.
  const auto key = std::make_tuple(x, y, named->second.second);
  if (auto it = stronglySeen_.find(key); it != stronglySeen_.end()) return {it->second, {}};
  auto ex = store_->GetEvent(x);
  if (ex.err) return {false, ex.err};
  auto ey = store_->GetEvent(y);
  if (ey.err) return {false, ey.err};
  int64_t count = 0;
  for (const auto& v : set->Validators) {
    const std::string a = v->Address.String();
    auto l = ex.value->LastAncestors.find(a);
    auto f = ey.value->FirstDescendants.find(a);

    // The member's first event above y must be at or below its newest event under x. With that
    // first event at 3, x reaching the member's event 5 counts the member, and x reaching 2 does
    // not.
    if (l != ex.value->LastAncestors.end() && f != ey.value->FirstDescendants.end() &&
        l->second.Index >= f->second.Index)
      ++count;
  }
  const bool ss = count >= SuperMajority(set->Size());
  // A negative answer can be kept too: an entry y gains later belongs to a newer event of that
  // member, with an index above what x has below it.
  stronglySeen_[key] = ss;
  return {ss, {}};
}

// One above the parents' highest round when the event strongly sees a
// super-majority of that round's witnesses; the parents' round otherwise.
errors::Result<int64_t> Oracle::Round(const std::string& x) {
  // The map is asked first, then the record, where -1 means not yet divided, and the round is
  // worked out last. Events placed by Reset are answered from the map, so their missing parents
  // are not asked for.
  if (auto it = rounds_.find(x); it != rounds_.end()) return {it->second, {}};
  auto ex = store_->GetEvent(x);
  if (ex.err) return {-1, ex.err};
  const auto ev = ex.value;
  if (ev->Round != -1) return {ev->Round, {}};
  int64_t parentRound = -1;
  bool anyParent = false;
  for (const std::string* p : {&ev->Event->SelfParent(), &ev->Event->OtherParent()}) {
    if (p->empty()) continue;
    auto r = Round(*p);
    if (r.err) return {-1, r.err};
    parentRound = anyParent ? std::max(parentRound, r.value) : r.value;
    anyParent = true;
  }
  // An event without parents starts in round 0. With parents in rounds 3 and 4, the witnesses of
  // round 4 alone are tested, against the set of round 4: enough of them strongly seen gives 5,
  // otherwise 4.
  int64_t round = 0;
  if (anyParent) {
    auto info = store_->GetRound(parentRound);
    if (info.err) return {-1, info.err};
    auto set = store_->GetValidatorSet(parentRound);
    if (set.err) return {-1, set.err};
    int64_t count = 0;
    for (const auto& w : info.value->Witnesses()) {
      auto ss = stronglySee(x, w, set.value);
      if (ss.err) return {-1, ss.err};
      if (ss.value) ++count;
    }
    round = count >= SuperMajority(set.value->Size()) ? parentRound + 1 : parentRound;
  }
  rounds_[x] = round;
  return {round, {}};
}

// A member of its round's set whose self parent is of a lower round (or
// that has none).
errors::Result<bool> Oracle::Witness(const std::string& x) {
  if (auto it = witnesses_.find(x); it != witnesses_.end()) return {it->second, {}};
  auto ex = store_->GetEvent(x);
  if (ex.err) return {false, ex.err};
  auto r = Round(x);
  if (r.err) return {false, r.err};
  auto set = store_->GetValidatorSet(r.value);
  if (set.err) return {false, set.err};
  auto creator = ex.value->Event->CreatorAddr();
  if (creator.err) return {false, creator.err};
  auto addr = encoding::HexDecode(creator.value);
  if (addr.err) return {false, addr.err};
  // Membership is settled first, so an event by a creator outside the round's set is no witness
  // even when it has no self parent.
  bool w = false;
  if (set.value->HasAddress(addr.value)) {
    const std::string& sp = ex.value->Event->SelfParent();
    if (sp.empty()) {
      w = true;
    } else {
      auto spr = Round(sp);
      if (spr.err) return {false, spr.err};
      w = spr.value < r.value;
    }
  }
  witnesses_[x] = w;
  return {w, {}};
}

errors::Result<int64_t> Oracle::LamportTimestamp(const std::string& x) {
  if (auto it = timestamps_.find(x); it != timestamps_.end()) return {it->second, {}};
  auto ex = store_->GetEvent(x);
  if (ex.err) return {-1, ex.err};
  const auto ev = ex.value;
  if (ev->LamportTimestamp != -1) return {ev->LamportTimestamp, {}};
  // Starting from -1 gives 0 to an event without parents; parents at 4 and 9 give 10. An other
  // parent the store cannot give is passed over, while a missing self parent is an error.
  int64_t value = -1;
  if (!ev->Event->SelfParent().empty()) {
    auto t = LamportTimestamp(ev->Event->SelfParent());
    if (t.err) return {-1, t.err};
    value = t.value;
  }
  const std::string& other = ev->Event->OtherParent();
  if (!other.empty() && !store_->GetEvent(other).err) {
    auto t = LamportTimestamp(other);
    if (t.err) return {-1, t.err};
    value = std::max(value, t.value);
  }
  timestamps_[x] = value + 1;
  return {value + 1, {}};
}

// ---------------------------------------------------------------------------
// Rounds and fame

errors::Error Oracle::DivideRounds() {
  for (const auto& h : undetermined_) {
    auto got = store_->GetEvent(h);
    if (got.err) return got.err;
    const auto ev = got.value;
    bool changed = false;
    // Events from earlier calls that still wait to be received come by here again; the -1 test
    // keeps them from being entered in a round a second time.
    if (ev->Round == -1) {
      auto r = Round(h);
      if (r.err) return r.err;
      ev->Round = r.value;
      changed = true;
      auto info = RoundOrNew(*store_, r.value);
      if (info.err) return info.err;
      // A round is queued for voting once, and not if it is already decided or lies at or below
      // the round of the last Reset. With that bound at 10, round 10 stays out and 11 goes in.
      if (!pending_.Queued(r.value) && !info.value->Decided && (!roundLowerBound_ || *roundLowerBound_ < r.value)) {
        pending_.Set(std::make_shared<PendingRound>(PendingRound{r.value, false}));
      }
      auto w = Witness(h);
      if (w.err) return w.err;
      info.value->AddCreatedEvent(h, w.value);
      // Stored before the next event is looked at, since Round reads this record's witnesses when
      // that event is a child of this one.
      if (auto err = store_->SetRound(r.value, info.value)) return err;
    }
    if (ev->LamportTimestamp == -1) {
      auto t = LamportTimestamp(h);
      if (t.err) return t.err;
      ev->LamportTimestamp = t.value;
      changed = true;
    }
    if (changed) {
      if (auto err = store_->SetEvent(ev)) return err;
    }
  }
  return {};
}

// Every undecided witness of every pending round is voted on anew, from the
// round above it up: the witnesses of the next round vote whether they have
// it below them; each later witness takes the majority of the votes of the
// witnesses it strongly sees in the round below, and a super-majority decides
// it, except in every fourth round, where a voter without a super-majority
// behind it votes its coin.
errors::Error Oracle::DecideFame() {
  // The votes last for one call: an undecided witness is counted again from the first voting round
  // next time, with whatever witnesses have been added since.
  std::map<std::string, std::map<std::string, bool>> votes;  // voter -> candidate -> vote
  auto voteOf = [&](const std::string& voter, const std::string& candidate) {
    auto v = votes.find(voter);
    if (v == votes.end()) return false;
    auto c = v->second.find(candidate);
    return c != v->second.end() && c->second;
  };
  std::vector<int64_t> decided;
  const OrderedPendingRounds pending = pending_.GetOrderedPendingRounds();
  for (const auto& p : pending) {
    const int64_t r = p->Index;
    auto info = store_->GetRound(r);
    if (info.err) return info.err;
    auto set = store_->GetValidatorSet(r);
    if (set.err) return set.err;
    auto& record = *info.value;
    for (const auto& x : record.Witnesses()) {
      if (record.IsDecided(x)) continue;
      bool done = false;
      for (int64_t j = r + 1; !done && j <= store_->LastRound(); ++j) {
        auto jInfo = store_->GetRound(j);
        if (jInfo.err) return jInfo.err;
        auto vj = store_->GetValidatorSet(j);
        if (vj.err) return vj.err;
        const int64_t d = j - r;
        std::vector<std::string> below;
        types::ValidatorSetPtr vp;
        // Counted against the super-majority of the voters' own set, the
        // round below's.
        int64_t sm = 0;
        // From the second round up, a voter counts the votes of the round just below it, so that
        // round's witnesses and set are used. Going upwards with j ensures those votes are already
        // in the table.
        if (d > 1) {
          auto belowInfo = store_->GetRound(j - 1);
          if (belowInfo.err) return belowInfo.err;
          below = belowInfo.value->Witnesses();
          auto belowSet = store_->GetValidatorSet(j - 1);
          if (belowSet.err) return belowSet.err;
          vp = belowSet.value;
          sm = SuperMajority(vp->Size());
        }
        for (const auto& y : jInfo.value->Witnesses()) {
          // The first round above states what it sees and cannot decide anything. A candidate in
          // round 5 gets these votes from round 6, can be decided in 7 and 8, meets the coin in 9,
          // and can be decided again from 10.
          if (d == 1) {
            auto a = ancestor(y, x);
            if (a.err) return a.err;
            votes[y][x] = a.value;
            continue;
          }
          int64_t yays = 0, nays = 0;
          for (const auto& w : below) {
            auto ss = stronglySee(y, w, vp);
            if (ss.err) return ss.err;
            // A witness the voter does not strongly see counts for neither side, so yays and nays
            // together may be fewer than the witnesses below.
            if (!ss.value) continue;
            if (voteOf(w, x)) {
              ++yays;
            } else {
              ++nays;
            }
          }
          const int64_t v = std::max(yays, nays);
          // A tie is a yes, and so is a count where nothing was strongly seen, though the latter
          // falls short of the super-majority and decides nothing.
          const bool t = yays >= nays;
          if (d % 4 != 0) {
            votes[y][x] = t;
            // With a super-majority of 5, counts of 5 to 1 settle the fame as the majority's side,
            // while 4 to 2 just passes the vote on to the next round. The first voter to reach it
            // ends the count for this candidate.
            if (v >= sm) {
              record.SetFame(x, t);
              done = true;
              break;
            }
          } else {
            // A coin round decides nothing even when the super-majority is reached; the vote is
            // then kept as counted.
            votes[y][x] = v < sm ? MiddleBit(y) : t;
          }
        }
      }
    }
    // The round counts as decided by its own set's measure, not merely because the loop has ended.
    // The record is stored either way, so fame settled in a round still partly open is not voted
    // on again.
    if (record.WitnessesDecided(*set.value)) decided.push_back(r);
    if (auto err = store_->SetRound(r, info.value)) return err;
  }
  pending_.Update(decided);
  return {};
}

// ---------------------------------------------------------------------------
// Round received, frames and blocks

// An event is received in the first decided round above its own whose famous
// witnesses, a super-majority at least, all have it below them.
errors::Error Oracle::DecideRoundReceived() {
  std::vector<std::string> left;
  for (const auto& x : undetermined_) {
    auto r = Round(x);
    if (r.err) return r.err;
    bool received = false;
    for (int64_t i = r.value + 1; i <= store_->LastRound(); ++i) {
      auto info = store_->GetRound(i);
      if (info.err) break;
      auto vi = store_->GetValidatorSet(i);
      if (vi.err) return vi.err;
      // An undecided round may still turn out to be the receiving one, so the search must not go
      // past it. Rounds up to the Reset bound are the exception: they are not queued for voting,
      // and waiting for them would hold the event back for good.
      if (!info.value->WitnessesDecided(*vi.value)) {
        if (roundLowerBound_ && i <= *roundLowerBound_) continue;
        break;
      }
      const auto famous = info.value->FamousWitnesses();
      int64_t sees = 0;
      for (const auto& w : famous) {
        auto a = ancestor(w, x);
        if (a.err) return a.err;
        if (a.value) ++sees;
      }
      // If round 3 has four famous witnesses and three of them have the event below them, the
      // search moves on to round 4. The second test is needed for a round with few or no famous
      // witnesses, where the first would hold too easily.
      if (sees == static_cast<int64_t>(famous.size()) && sees >= SuperMajority(vi.value->Size())) {
        auto ev = store_->GetEvent(x);
        if (ev.err) return ev.err;
        ev.value->RoundReceived = i;
        if (auto err = store_->SetEvent(ev.value)) return err;
        // The received round goes into both the event and the round record; GetFrame gathers its
        // events from the latter.
        info.value->AddReceivedEvent(x);
        if (auto err = store_->SetRound(i, info.value)) return err;
        received = true;
        break;
      }
    }
    if (!received) left.push_back(x);
  }
  // What is left keeps its insertion order, on which DivideRounds depends.
  undetermined_ = std::move(left);
  return {};
}

errors::Error Oracle::ProcessDecidedRounds() {
  std::vector<int64_t> processed;
  const OrderedPendingRounds pending = pending_.GetOrderedPendingRounds();
  // A failure is kept rather than returned at once, so that the rounds finished before it are
  // still cleared from pending_ and do not give a second block.
  errors::Error failure;
  for (const auto& p : pending) {
    // Blocks must follow the order of rounds: with 5 and 7 decided and 6 still open, 5 is
    // processed and 7 waits.
    if (!p->Decided) break;
    const int64_t round = p->Index;
    auto frame = GetFrame(round);
    if (frame.err) {
      failure = format::Errorf("Getting Frame %d: %v", round, frame.err);
      break;
    }
    const auto& f = *frame.value;
    // A round that received nothing makes no block but still counts as processed and moves
    // lastConsensusRound_ on, so block heights run without gaps where round numbers need not.
    if (!f.Events.empty()) {
      for (const auto& fe : f.Events) {
        auto we = types::NewWapperEvent(fe->Core);
        we->Round = -1;
        we->LamportTimestamp = -1;
        we->RoundReceived = -1;
        if (auto err = store_->AddConsensusEvent(we)) {
          failure = err;
          break;
        }
      }
      if (failure) break;
      const int64_t height = store_->LastBlockHeight() + 1;
      // The block maker gets its own copy, so that changes it makes do not reach the frame held by
      // the store.
      auto block = makeBlock_(height, f.Copy());
      if (block.err) {
        failure = block.err;
        break;
      }
      if (auto err = store_->SetBlock(block.value)) {
        failure = err;
        break;
      }
      (void)commit_(block.value);  // a failed commit is only logged by the engine
    }
    processed.push_back(round);
    if (!lastConsensusRound_ || *lastConsensusRound_ < round) lastConsensusRound_ = round;
  }
  pending_.Clean(processed);
  return failure;
}

errors::Result<store::FramePtr> Oracle::GetFrame(int64_t rr) {
  using R = errors::Result<store::FramePtr>;
  // A frame already stored is returned as it is. Only NotFound leads to building one; other errors
  // go back to the caller.
  auto stored = store_->GetFrame(rr);
  if (!stored.err) return stored;
  if (!common::IsStore(stored.err, common::StoreErrType::NotFound)) return stored;
  auto info = store_->GetRound(rr);
  if (info.err) return R(nullptr, info.err);
  auto set = store_->GetValidatorSet(rr);
  if (set.err) return R(nullptr, set.err);
  std::vector<types::FrameEventPtr> events;
  for (const auto& x : info.value->ReceivedEvents) {
    auto fe = frameEvent(x);
    if (fe.err) return R(nullptr, fe.err);
    events.push_back(fe.value);
  }
  // Sorting has to come before the roots: the first event met for a creator is then its earliest
  // in the frame, and its self parent is where that creator's root ends.
  std::stable_sort(events.begin(), events.end(), FrameOrder);
  auto frame = std::make_shared<types::Frame>();
  // A root for each creator of the frame's events, below its earliest one;
  // then one for each other participant of a set in force at the round,
  // below its last committed event.
  for (const auto& fe : events) {
    auto creator = fe->Core->CreatorAddr();
    if (creator.err) return R(nullptr, creator.err);
    if (frame->Roots.count(creator.value) != 0) continue;
    auto rt = root(creator.value, fe->Core->SelfParent());
    if (rt.err) return R(nullptr, rt.err);
    frame->Roots[creator.value] = rt.value;
  }
  for (const auto& [_, v] : store_->RepertoireByAddr()) {
    const std::string addr = v->Address.String();
    auto [first, present] = store_->FirstRound(addr);
    if (!present || rr < first || frame->Roots.count(addr) != 0) continue;
    // This is the last event from before the frame, because ProcessDecidedRounds takes rounds in
    // order and adds a frame's events as consensus events after the frame is built. A participant
    // with none yet gets an empty root.
    auto head = store_->LastConsensusEventFrom(addr);
    if (head.err) return R(nullptr, head.err);
    auto rt = root(addr, head.value);
    if (rt.err) return R(nullptr, rt.err);
    frame->Roots[addr] = rt.value;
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

errors::Result<types::FrameEventPtr> Oracle::frameEvent(const std::string& x) {
  using R = errors::Result<types::FrameEventPtr>;
  auto ev = store_->GetEvent(x);
  if (ev.err) return R(nullptr, format::Errorf("FrameEvent %s not found", x));
  auto r = Round(x);
  if (r.err) return R(nullptr, r.err);
  auto info = store_->GetRound(r.value);
  if (info.err) return R(nullptr, info.err);
  // The witness flag is taken from the round record and not worked out anew, so the event must
  // have been entered there by DivideRounds or insertFrameEvent.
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

// The head and up to ten events of the participant below it, oldest first.
errors::Result<types::RootPtr> Oracle::root(const std::string& participant, const std::string& head) {
  using R = errors::Result<types::RootPtr>;
  auto rt = types::NewRoot();
  if (head.empty()) return R(rt, {});
  auto headFe = frameEvent(head);
  if (headFe.err) return R(nullptr, headFe.err);
  std::vector<types::FrameEventPtr> before;
  // A head at index 12 takes 11 down to 2; a head at 3 takes 2, 1 and 0. They are gathered newest
  // first and inserted in reverse below.
  for (int64_t index = headFe.value->Core->Index - 1; index >= 0 && index >= headFe.value->Core->Index - 10; --index) {
    auto id = store_->ParticipantEvent(participant, index);
    // Where the store's list of the participant's events ends, the root is simply shorter. An
    // event that is listed but cannot be described fails the whole root.
    if (id.err) break;
    auto fe = frameEvent(id.value);
    if (fe.err) return R(nullptr, fe.err);
    before.push_back(fe.value);
  }
  for (auto it = before.rbegin(); it != before.rend(); ++it) rt->Insert(*it);
  rt->Insert(headFe.value);
  return R(rt, {});
}

errors::Error Oracle::insertFrameEvent(const types::FrameEventPtr& fe) {
  auto ev = types::NewWapperEvent(fe->Core);
  ev->RoundReceived = -1;
  ev->Round = fe->Round;
  ev->LamportTimestamp = fe->LamportTimestamp;
  const std::string hex = fe->Core->Hex();
  // The frame's values go into the maps before anything else, because the parents they would be
  // derived from may lie below the frame. markFirstDescendant asks Witness about frame events
  // placed earlier and is answered from here.
  rounds_[hex] = fe->Round;
  witnesses_[hex] = fe->Witness;
  timestamps_[hex] = fe->LamportTimestamp;
  auto info = RoundOrNew(*store_, fe->Round);
  if (info.err) return info.err;
  info.value->AddCreatedEvent(hex, fe->Witness);
  if (auto err = store_->SetRound(fe->Round, info.value)) return err;
  if (auto err = setCoordinates(ev)) return err;
  auto creator = fe->Core->CreatorAddr();
  if (creator.err) return creator.err;
  (void)markFirstDescendant(ev, creator.value);
  if (auto err = store_->SetEvent(ev)) return err;
  // The event was committed before the reset, so it is recorded as a consensus event and kept out
  // of undetermined_, and no new block will contain it.
  return store_->AddConsensusEvent(ev);
}

// The graph starts again from the block's frame: the frame's events (its
// roots' and its own) are placed in frame order with what the frame says of
// them, and rounds up to the block's are never taken up again.
errors::Error Oracle::Reset(const types::BlockPtr& block, const store::FramePtr& frame) {
  // Each of these answers belongs to the old graph and could contradict the frame. setHex_ can
  // stay, as it depends on the validator sets and not on events.
  lastConsensusRound_.reset();
  undetermined_.clear();
  pending_ = PendingRoundsCache();
  ancestors_.clear();
  stronglySeen_.clear();
  rounds_.clear();
  witnesses_.clear();
  timestamps_.clear();
  if (auto err = store_->Reset(frame)) return err;
  // The store has to be emptied to the frame first, and the events go in oldest first so that each
  // finds the coordinates of those parents the frame holds.
  for (const auto& fe : frame->SortedFrameEvents()) {
    if (auto err = insertFrameEvent(fe)) return err;
  }
  if (auto err = store_->SetBlock(block)) return err;
  lastConsensusRound_ = block->RoundReceived();
  // Set once the whole frame is in place. From here on DivideRounds queues just the rounds above
  // the block's, and DecideRoundReceived steps over undecided ones up to it.
  roundLowerBound_ = block->RoundReceived();
  return {};
}

}  // namespace zyx::vestragraph::consensus::graph::oracle
