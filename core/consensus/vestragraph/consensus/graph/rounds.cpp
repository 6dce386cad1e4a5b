// Division into rounds and the fame of witnesses.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/caches.h"
#include "core/consensus/vestragraph/consensus/graph/fame_state.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::consensus::graph {

namespace {

// voter -> candidate -> vote, for the debug line of a round. The ids are
// views of the tracked witnesses, which outlive the votes; they order as
// the id texts do.
using Votes = std::map<std::string_view, std::map<std::string_view, bool>>;

std::string VotesString(const Votes& votes) {
  std::string out = "\n\tvotes:{\n\t\t";
  for (const auto& [voter, candidates] : votes) {
    out += "\n\t";
    out += voter;
    out += ":";
    for (const auto& [c, v] : candidates) {
      out += "\n\t\t\t";
      out += c;
      out += v ? ":true" : ":false";
    }
  }
  out += "\n\t}\n\t";
  return out;
}

}  // namespace

errors::Result<std::vector<uint8_t>> DecodeFromString(const std::string& text) {
  if (text.size() < 2) return {{}, errors::Error::New("hex text shorter than two characters")};
  return encoding::HexDecode(std::string_view(text).substr(2));
}

bool MiddleBit(const std::string& hexId) {
  auto bytes = DecodeFromString(hexId);
  if (bytes.err) throw errors::Panic(format::Errorf("ERROR decoding hex string: %s\n", bytes.err.Text()));
  if (bytes.value.empty()) return true;
  return bytes.value[bytes.value.size() / 2] != 0;
}

// ---------------------------------------------------------------------------
// The kept state

namespace {

// The witness's place in the round goes with the round.
void ForgetWitness(FameState& f, const std::string& id, int64_t round) {
  if (const auto k = IdKeyOf(id)) f.witnessAt.Remove(*k, round);
}

// Whether the round's record holds a witness of undecided fame, looked for
// among the first few tracked witnesses not decided yet (a few look-ups in
// place of WitnessesDecided's walk over every event of the round, which
// runs on every new witness). WitnessesDecided answers false then, and
// changes nothing.
bool HoldsUndecidedWitness(const types::RoundInfo& record, const TrackedRound& round) {
  constexpr int kTries = 4;
  int tries = 0;
  for (size_t xi = 0; xi < round.witnesses.size() && xi < round.candidates.size() && tries < kTries; ++xi) {
    if (round.candidates[xi].decided) continue;
    ++tries;
    const auto it = record.CreatedEvents.find(round.witnesses[xi].id);
    if (it != record.CreatedEvents.end() && it->second.Witness && it->second.Famous == types::Undefined) return true;
  }
  return false;
}
}  // namespace

Vestragraph::Footprint Vestragraph::GetFootprint() const {
  Footprint f;
  f.trackedRounds = static_cast<int64_t>(fame_->rounds.size());
  for (const auto& [_, r] : fame_->rounds) {
    f.trackedWitnesses += static_cast<int64_t>(r.witnesses.size());
    for (const auto& c : r.candidates) {
      for (const auto& v : c.votes) f.votes += static_cast<int64_t>(v.size());
    }
  }
  f.undetermined = static_cast<int64_t>(undeterminedEvents_.size());
  f.pendingRounds = static_cast<int64_t>(pendingRounds_.Len());
  return f;
}

errors::Result<TrackedRound*> Vestragraph::trackedRound(int64_t round) {
  using R = errors::Result<TrackedRound*>;
  if (round < fame_->floor) return R(nullptr, {});
  auto it = fame_->rounds.find(round);
  if (it != fame_->rounds.end()) return R(&it->second, {});
  auto info = store_->GetRound(round);
  if (info.err) return R(nullptr, info.err);
  auto set = store_->GetValidatorSet(round);
  if (set.err) return R(nullptr, set.err);
  TrackedRound tracked;
  tracked.record = info.value;
  tracked.set = set.value;
  for (const auto& [id, e] : info.value->CreatedEvents) {
    if (!e.Witness) continue;
    auto w = makeTracked(id);
    if (w.err) return R(nullptr, w.err);
    tracked.witnesses.push_back(std::move(w.value));
  }
  auto& placed = fame_->rounds.emplace(round, std::move(tracked)).first->second;
  for (size_t i = 0; i < placed.witnesses.size(); ++i) {
    const auto& w = placed.witnesses[i];
    if (auto k = IdKeyOf(w.id)) fame_->witnessAt.Add(*k, round, static_cast<int>(i), w.creator, w.index);
  }
  return R(&placed, {});
}

errors::Error Vestragraph::trackWitness(int64_t round, const std::string& id) {
  fame_->fameDirty = true;
  auto it = fame_->rounds.find(round);
  if (it == fame_->rounds.end()) return {};  // taken from the record when the round is first tracked
  for (const auto& w : it->second.witnesses) {
    if (w.id == id) return {};
  }
  auto w = makeTracked(id);
  if (w.err) return w.err;
  it->second.witnesses.push_back(std::move(w.value));
  if (auto k = IdKeyOf(id)) {
    const auto& added = it->second.witnesses.back();
    fame_->witnessAt.Add(*k, round, static_cast<int>(it->second.witnesses.size() - 1), added.creator, added.index);
  }
  return {};
}

errors::Result<TrackedWitness> Vestragraph::makeTracked(const std::string& id) {
  using R = errors::Result<TrackedWitness>;
  auto ev = store_->GetEvent(id);
  if (ev.err) return R({}, ev.err);
  auto creator = ev.value->Event->CreatorAddr();
  if (creator.err) return R({}, creator.err);
  TrackedWitness w;
  w.id = id;
  w.key = IdKeyOf(id);
  w.creator = caches_->participants.Of(creator.value);
  w.index = ev.value->Event->Index;
  w.coin = MiddleBit(id);
  w.lastAncestor = lastAncestorsOf(*ev.value);
  for (const auto& [addr, c] : ev.value->FirstDescendants) {
    const auto at = static_cast<size_t>(caches_->participants.Of(addr));
    if (at >= w.firstDescendant.size()) w.firstDescendant.resize(at + 1, kNoDescendant);
    w.firstDescendant[at] = c.Index;
  }
  return R(std::move(w), {});
}

std::vector<int64_t> Vestragraph::lastAncestorsOf(const types::WapperEvent& ev) {
  std::vector<int64_t> la;
  lastAncestorsInto(ev, la);
  return la;
}

void Vestragraph::lastAncestorsInto(const types::WapperEvent& ev, std::vector<int64_t>& la) {
  la.assign(caches_->participants.number.size(), kNoAncestor);
  if (ev.LastAncestors.NumberedBy(caches_->participants.id)) {
    const auto& entries = ev.LastAncestors.Entries();
    if (entries.size() > la.size()) la.resize(entries.size(), kNoAncestor);
    for (size_t at = 0; at < entries.size(); ++at) {
      if (entries[at].Held()) la[at] = entries[at].index;
    }
    return;
  }
  for (const auto& [addr, c] : ev.LastAncestors) {
    const auto at = static_cast<size_t>(caches_->participants.Of(addr));
    if (at >= la.size()) la.resize(at + 1, kNoAncestor);
    la[at] = c.Index;
  }
}

bool Vestragraph::seesTracked(const std::vector<int64_t>& la, const TrackedWitness& w, const KnownSet& set) {
  // Counted a block of members at a time without a branch on each: whether
  // a last ancestor reaches the first descendant is a coin toss to a branch
  // predictor, and each miss cost more than the comparison. Between blocks
  // the count stops as soon as it is settled either way.
  constexpr size_t kBlock = 8;
  const std::vector<int64_t>& fd = w.firstDescendant;
  const size_t reach = std::min(la.size(), fd.size());
  const int64_t sm = SuperMajority(set.size);
  const size_t members = set.numbers.size();
  int64_t count = 0;
  if (set.dense) {
    // The members are the numbers below the set's count, once each.
    const size_t end = std::min(reach, members);
    const int64_t* a = la.data();
    const int64_t* f = fd.data();
    for (size_t from = 0; from < end; from += kBlock) {
      const size_t to = std::min(end, from + kBlock);
      for (size_t i = from; i < to; ++i) count += a[i] >= f[i] ? 1 : 0;
      if (count >= sm || count + static_cast<int64_t>(end - to) < sm) break;
    }
  } else if (reach > 0) {
    const int* numbers = set.numbers.data();
    for (size_t from = 0; from < members; from += kBlock) {
      const size_t to = std::min(members, from + kBlock);
      for (size_t k = from; k < to; ++k) {
        const auto at = static_cast<size_t>(numbers[k]);
        const bool inside = at < reach;
        const size_t i = inside ? at : 0;
        count += static_cast<int64_t>(inside) & static_cast<int64_t>(la[i] >= fd[i]);
      }
      if (count >= sm || count + static_cast<int64_t>(members - to) < sm) break;
    }
  }
  return count >= sm;
}

bool Vestragraph::superMajoritySeen(const std::vector<int64_t>& la, TrackedRound& round, const KnownSet& set,
                                    int64_t sm) {
  const auto& witnesses = round.witnesses;
  if (!round.rows.LaidFor(set, witnesses.size())) round.rows.Lay(witnesses, set);
  switch (round.rows.Sees(la, sm)) {
    case SeenRows::Answer::Yes: return true;
    case SeenRows::Answer::No: return false;
    case SeenRows::Answer::Unusable: break;
  }
  int64_t count = 0;
  for (size_t i = 0; i < witnesses.size(); ++i) {
    if (seesTracked(la, witnesses[i], set)) ++count;
    const auto rest = static_cast<int64_t>(witnesses.size() - i - 1);
    if (count >= sm || count + rest < sm) break;
  }
  return count >= sm;
}

bool Vestragraph::seenByRows(TrackedWitness& y, TrackedRound& below, const KnownSet& set) {
  // Only where the memo would be left out for every pair, as seesOnce
  // would ask its gate one pair at a time.
  uint32_t gated = 0;
  if (y.key) {
    for (const auto& w : below.witnesses) gated += w.key ? 1 : 0;
  }
  auto& gate = caches_->stronglySeeGate;
  if (!gate.LeavesOut(gated)) return false;
  if (!below.rows.LaidFor(set, below.witnesses.size())) below.rows.Lay(below.witnesses, set);
  if (!below.rows.SeenBy(y.lastAncestor, SuperMajority(set.size), y.seen, y.seenCount)) return false;
  static_cast<void>(gate.SkipLeftOut(gated));  // holds them all, as just checked
  stats_.stronglySeeComputed += static_cast<int64_t>(below.witnesses.size());
  return true;
}

bool Vestragraph::seesOnce(const std::optional<IdKey>& x, const std::vector<int64_t>& la, const TrackedWitness& w,
                           const KnownSet& set) {
  if (!x || !w.key || !caches_->stronglySeeGate.Use()) {
    ++stats_.stronglySeeComputed;
    return seesTracked(la, w, set);
  }
  const TreKey key{*x, *w.key, set.key};
  auto [held, ok] = caches_->stronglySee.Get(key);
  caches_->stronglySeeGate.Looked(ok);
  if (ok) {
    ++stats_.stronglySeeHits;
    return held;
  }
  ++stats_.stronglySeeComputed;
  const bool v = seesTracked(la, w, set);
  caches_->stronglySee.Add(key, v);
  return v;
}

void Vestragraph::noteFirstDescendant(const WitnessPlaces::Places& at, const std::string& creator,
                                      std::optional<int>& number, int64_t index) {
  if (!number) number = caches_->participants.Of(creator);
  const auto p = static_cast<size_t>(*number);
  for (const auto& [round, pos] : at) {
    auto& tracked = fame_->rounds.at(round);
    auto& w = tracked.witnesses[static_cast<size_t>(pos)];
    if (p >= w.firstDescendant.size()) w.firstDescendant.resize(p + 1, kNoDescendant);
    w.firstDescendant[p] = index;
    tracked.rows.Note(static_cast<size_t>(pos), p, index);
  }
}

void Vestragraph::storedAnew(const std::string& id) {
  if (fame_->witnessAt.empty()) return;
  const auto k = IdKeyOf(id);
  if (!k) return;
  const auto* at = fame_->witnessAt.Find(*k);
  if (!at) return;
  int64_t from = at->front().first;
  for (const auto& p : *at) from = std::min(from, p.first);
  // The rounds above read its first descendants (whom their witnesses
  // strongly see, their votes); they are taken from the store again.
  dropTrackedFrom(from);
}

errors::Error Vestragraph::checkSets() {
  // A set registered at round R changes the look-up of R and every round
  // above it up to the next registered one; the kept results from R up were
  // worked out under the old answer.
  std::optional<int64_t> from, reread;
  for (auto& [round, tracked] : fame_->rounds) {
    auto info = store_->GetRound(round);
    if (info.err) return info.err;
    if (info.value != tracked.record && !reread) reread = round;
    auto set = store_->GetValidatorSet(round);
    if (set.err) return set.err;
    if (set.value != tracked.set) {
      if (!from) from = round;
      tracked.set = set.value;
    }
  }
  if (reread) dropTrackedFrom(*reread);
  if (!from) return {};
  for (auto it = fame_->rounds.lower_bound(*from); it != fame_->rounds.end(); ++it) {
    for (auto& w : it->second.witnesses) {
      w.seenKnown = false;
      w.seen.clear();
      w.seenCount = 0;
    }
  }
  for (auto& [round, tracked] : fame_->rounds) {
    for (auto& c : tracked.candidates) {
      // votes[k] are those of round + 1 + k.
      const int64_t keep = std::max<int64_t>(0, *from - round - 1);
      if (static_cast<int64_t>(c.votes.size()) > keep) c.votes.resize(static_cast<size_t>(keep));
    }
  }
  fame_->fameDirty = true;
  fame_->receivedDirty = true;
  return {};
}

void Vestragraph::dropTrackedFrom(int64_t from) {
  for (auto it = fame_->rounds.lower_bound(from); it != fame_->rounds.end();) {
    for (const auto& w : it->second.witnesses) {
      ForgetWitness(*fame_, w.id, it->first);
    }
    it = fame_->rounds.erase(it);
  }
  for (auto& [round, tracked] : fame_->rounds) {
    for (auto& c : tracked.candidates) {
      const int64_t keep = std::max<int64_t>(0, from - round - 1);
      if (static_cast<int64_t>(c.votes.size()) > keep) c.votes.resize(static_cast<size_t>(keep));
    }
  }
  fame_->fameDirty = true;
  fame_->receivedDirty = true;
}

void Vestragraph::pruneTracked() {
  // Fame needs the pending rounds and those above; a late event may still
  // need the witnesses of a round below, and reads them from the store.
  int64_t floor = lastConsensusRound_ ? *lastConsensusRound_ : fame_->floor;
  const auto& pending = pendingRounds_.GetOrderedPendingRounds();
  if (!pending.empty()) floor = std::min(floor, pending.front()->Index);
  if (floor <= fame_->floor) return;
  fame_->floor = floor;
  for (auto it = fame_->rounds.begin(); it != fame_->rounds.end() && it->first < floor;) {
    for (const auto& w : it->second.witnesses) {
      ForgetWitness(*fame_, w.id, it->first);
    }
    it = fame_->rounds.erase(it);
  }
}

// ---------------------------------------------------------------------------
// The stages

errors::Error Vestragraph::DivideRounds() {
  if (debug_) logger_.Debug("Divide Rounds", {"undeterMinedEvents", static_cast<int64_t>(undeterminedEvents_.size())});
  // Only the events inserted since the last run can lack a round or a
  // timestamp: every run gives them to every event it looks at.
  auto& undivided = fame_->undivided;
  size_t done = 0;
  auto keepRest = [&] { undivided.erase(undivided.begin(), undivided.begin() + static_cast<std::ptrdiff_t>(done)); };
  for (; done < undivided.size(); ++done) {
    const std::string& h = undivided[done];
    auto got = store_->GetEvent(h);
    if (got.err) {
      keepRest();
      return got.err;
    }
    const auto ev = got.value;
    const auto kh = IdKeyOf(h);
    bool changed = false;
    if (ev->Round == -1) {
      auto err = [&]() -> errors::Error {
        auto r = roundKeyed(h, kh, &ev);
        if (r.err) return r.err;
        ev->Round = r.value;
        changed = true;
        auto info = store_->GetRound(r.value);
        if (common::IsStore(info.err, common::StoreErrType::NotFound)) {
          info = {std::make_shared<types::RoundInfo>(types::NewRoundInfo()), {}};
          fame_->receivedDirty = true;  // a round record appears
        }
        if (info.err) return info.err;
        // A record a division again left empty counts as one that appears.
        if (info.value->CreatedEvents.empty()) fame_->receivedDirty = true;
        if (!pendingRounds_.Queued(r.value) && !info.value->Decided &&
            (!roundLowerBound_ || *roundLowerBound_ < r.value)) {
          pendingRounds_.Set(std::make_shared<PendingRound>(PendingRound{r.value, false}));
        }
        auto w = witnessKeyed(h, kh, &ev);
        if (w.err) return w.err;
        if (w.value && debug_) logger_.Debug("witness", {"roundNumber", r.value, "hash", h});
        const bool added = info.value->AddCreatedEvent(h, w.value);
        if (auto err = store_->SetRound(r.value, info.value)) return err;
        if (added && w.value) return trackWitness(r.value, h);
        return {};
      }();
      if (err) {
        keepRest();
        return err;
      }
    }
    if (ev->LamportTimestamp == -1) {
      auto t = lamportTimestampKeyed(h, kh, &ev);
      if (t.err) {
        keepRest();
        return t.err;
      }
      ev->LamportTimestamp = t.value;
      changed = true;
    }
    if (changed) {
      if (auto err = store_->SetEvent(ev)) {
        keepRest();
        return err;
      }
    }
  }
  undivided.clear();
  return {};
}

// Votes are kept between runs: a vote depends only on the graph below its
// voter and on the validator sets of the voter's round and the one below,
// and checkSets drops those a new set makes stale. So a run casts only the
// votes of witnesses that came since, and it runs only when a witness or a
// set came. Within a voting round the new votes are cast in the witnesses'
// id order, as a run from scratch casts them, so the first one that reaches
// a super-majority (the one that decides) is the same.
errors::Error Vestragraph::DecideFame() {
  logger_.Debug("Divide Fame");
  if (auto err = checkSets()) return err;
  if (!fame_->fameDirty && !debug_) return {};
  std::vector<int64_t> decided;
  const OrderedPendingRounds pending = pendingRounds_.GetOrderedPendingRounds();
  const int64_t lastRound = store_->LastRound();
  // The votes on the witnesses this run voted on, for the debug lines: one
  // map serves all pending rounds, so each line holds those so far.
  Votes logged;
  std::vector<int> freshVoters;  // its room kept from round to round
  for (const auto& p : pending) {
    const int64_t r = p->Index;
    auto info = store_->GetRound(r);
    if (info.err) return info.err;
    auto set = store_->GetValidatorSet(r);
    if (set.err) return set.err;
    auto& record = *info.value;
    auto tracked = trackedRound(r);
    if (tracked.err) return tracked.err;
    if (!tracked.value) continue;
    TrackedRound& round = *tracked.value;
    bool changed = false;
    std::vector<size_t> votedOn;
    if (round.candidates.size() < round.witnesses.size()) round.candidates.resize(round.witnesses.size());
    for (size_t xi = 0; xi < round.witnesses.size(); ++xi) {
      Candidate& cand = round.candidates[xi];
      const TrackedWitness& x = round.witnesses[xi];
      if (!cand.known) {
        cand.known = true;
        cand.decided = record.IsDecided(x.id);
      }
      if (cand.decided) continue;
      if (debug_) votedOn.push_back(xi);
      for (int64_t j = r + 1; !cand.decided && j <= lastRound; ++j) {
        auto voters = trackedRound(j);
        if (voters.err) return voters.err;
        if (!voters.value) break;
        TrackedRound& vr = *voters.value;
        const auto k = static_cast<size_t>(j - r - 1);
        if (cand.votes.size() <= k) cand.votes.resize(k + 1);
        auto& votes = cand.votes[k];
        // A run casts every vote of a round it reaches (or decides), so the
        // votes not cast yet are those of the witnesses met since.
        const size_t had = votes.size();
        if (had >= vr.witnesses.size()) continue;
        votes.cast.resize(vr.witnesses.size(), -1);
        auto& fresh = freshVoters;
        fresh.clear();
        for (size_t q = had; q < votes.size(); ++q) fresh.push_back(static_cast<int>(q));
        if (fresh.size() > 1) {
          std::sort(fresh.begin(), fresh.end(), [&](int a, int b) {
            return vr.witnesses[static_cast<size_t>(a)].id < vr.witnesses[static_cast<size_t>(b)].id;
          });
        }
        const int64_t d = j - r;
        // The votes counted are cast by the witnesses of the round below,
        // members of its set: only a super-majority of that set makes two
        // voters' decisions overlap in enough of them, also where the set
        // changes between the two rounds.
        int64_t sm = 0;
        TrackedRound* below = nullptr;
        if (d > 1) {
          auto b = trackedRound(j - 1);
          if (b.err) return b.err;
          if (!b.value) return errors::Error::New("fame: the round below a voter is not tracked");
          below = b.value;
          sm = SuperMajority(below->set->Size());
        }
        for (const int q : fresh) {
          TrackedWitness& y = vr.witnesses[static_cast<size_t>(q)];
          if (d == 1) {
            const auto c = static_cast<size_t>(x.creator);
            votes.Cast(static_cast<size_t>(q), c < y.lastAncestor.size() && y.lastAncestor[c] >= x.index);
            continue;
          }
          if (!y.seenKnown) {
            const KnownSet& known = knownSet(below->set);
            if (!seenByRows(y, *below, known)) {
              y.seen.assign((below->witnesses.size() + 63) / 64, 0);
              y.seenCount = 0;
              for (size_t wi = 0; wi < below->witnesses.size(); ++wi) {
                if (seesOnce(y.key, y.lastAncestor, below->witnesses[wi], known)) {
                  y.seen[wi / 64] |= uint64_t{1} << (wi % 64);
                  ++y.seenCount;
                }
              }
            }
            y.seenKnown = true;
          }
          const int64_t yays = cand.votes[k - 1].YesAmong(y.seen);
          const int64_t nays = y.seenCount - yays;
          const int64_t v = std::max(yays, nays);
          const bool t = yays >= nays;
          if (yays == nays) ++stats_.tieVotes;
          if (d % 4 != 0) {
            votes.Cast(static_cast<size_t>(q), t);
            if (v >= sm) {
              record.SetFame(x.id, t);
              cand.decided = true;
              changed = true;
              // A new famous witness of a decided round changes the rounds
              // received; in a round still undecided no fame is read yet.
              if (record.Decided) fame_->receivedDirty = true;
              break;
            }
          } else {
            if (v < sm) ++stats_.coinVotes;
            votes.Cast(static_cast<size_t>(q), v < sm ? y.coin : t);
          }
        }
      }
    }
    if (debug_) {
      const auto famous = record.FamousWitnesses();
      if (!famous.empty()) {
        logger_.Debug("Divide Fame votes info", {"round", r, "famous", format::Sprintf("%v", famous)});
      }
      for (const size_t xi : votedOn) {
        const auto& cand = round.candidates[xi];
        for (size_t k = 0; k < cand.votes.size(); ++k) {
          auto voters = fame_->rounds.find(r + 1 + static_cast<int64_t>(k));
          if (voters == fame_->rounds.end()) continue;
          const auto& cast = cand.votes[k].cast;
          for (size_t q = 0; q < cast.size() && q < voters->second.witnesses.size(); ++q) {
            if (cast[q] >= 0) logged[voters->second.witnesses[q].id][round.witnesses[xi].id] = cast[q] == 1;
          }
        }
      }
      if (!logged.empty()) logger_.Debug(VotesString(logged));
    }
    const bool wasDecided = record.Decided;
    if ((record.Decided || !HoldsUndecidedWitness(record, round)) && record.WitnessesDecided(*set.value)) {
      decided.push_back(r);
    }
    // The round received of an event looks at the rounds above it up to the
    // first one whose witnesses are not all decided: a fame set in a round
    // that stays so changes none, and the events need a look again only
    // once the round is decided (a run that failed part way leaves that to
    // the next one, which finds the round decided here).
    if (wasDecided != record.Decided) fame_->receivedDirty = true;
    if (changed || wasDecided != record.Decided) {
      if (auto err = store_->SetRound(r, info.value)) return err;
    }
  }
  fame_->fameDirty = false;
  pendingRounds_.Update(decided);
  return {};
}

}  // namespace zyx::vestragraph::consensus::graph
