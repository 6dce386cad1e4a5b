/*
 * Keeps waiting events in one table under rising sequence numbers, with indexes by peer, awaited
 * parent, creator and index, and identity, plus a running byte total. Keep makes room first and
 * only then enters the event everywhere; taking and expiring both remove through drop, which
 * undoes those same entries. Eviction relies on the numbers only going up: the smallest is the one
 * kept longest ago, whatever its `since` says.
 */
#include "core/consensus/vestragraph/consensus/kept_events.h"

#include <algorithm>
#include <cstdint>

#include "core/consensus/vestragraph/types/event.h"

namespace zyx::vestragraph::consensus {

size_t KeptEvents::CostOf(const types::WireEvent& wire) {
  // The shared record and its map entries: what an event costs beyond its bytes.
  constexpr size_t kEntryOverhead = 512;
  // A negative size counts as zero, so the cast cannot wrap to a huge number. A 300-byte event
  // with a 40-character address costs 300 + 40 + 512 = 852.
  const size_t event = wire.Event ? static_cast<size_t>(std::max<int64_t>(wire.Event->Size(), 0)) : 0;
  return event + wire.OtherParentCreatorAddr.size() + kEntryOverhead;
}

// Needs a non-null Event. The peer is left out, so the same event from two peers is one identity.
KeptEvents::Identity KeptEvents::identityOf(const Entry& e) {
  const auto& sig = e.wire.Event->Signature;
  return {e.creator,
          e.wire.Event->Index,
          std::string(sig.begin(), sig.end()),
          e.wire.SelfParentIndex,
          e.wire.OtherParentIndex,
          e.wire.OtherParentCreatorAddr};
}

bool KeptEvents::Keep(const std::string& peer, types::WireEvent wire, const std::string& creator, Ref waitsOn,
                      Clock::time_point since, size_t* dropped) {
  if (!wire.Event) return false;
  Entry e{peer, std::move(wire), creator, std::move(waitsOn), since, 0};
  e.bytes = CostOf(e.wire);
  auto identity = identityOf(e);
  // Tested before any eviction: a refused copy pushes nothing out and leaves `dropped` untouched.
  if (identities_.count(identity)) return false;
  // One event larger than a bound is not kept: room for it would take all.
  if (e.bytes > limits_.perPeerBytes || e.bytes > limits_.totalBytes || limits_.perPeerEvents == 0 ||
      limits_.totalEvents == 0) {
    return false;
  }
  size_t gone = 0;
  // drop() removes a peer's entry with its last event, so the entry is
  // looked up again after each one.
  for (auto use = peers_.find(peer);
       use != peers_.end() && !use->second.seqs.empty() &&
       (use->second.seqs.size() + 1 > limits_.perPeerEvents || use->second.bytes + e.bytes > limits_.perPeerBytes);
       use = peers_.find(peer)) {
    drop(*use->second.seqs.begin());
    ++gone;
  }
  // With the default limits four peers at 4096 events fill the 16384, and a fifth peer's event
  // then evicts the oldest of anyone's.
  while (!entries_.empty() && (entries_.size() + 1 > limits_.totalEvents || bytes_ + e.bytes > limits_.totalBytes)) {
    drop(entries_.begin()->first);
    ++gone;
  }
  if (dropped != nullptr) *dropped += gone;
  const uint64_t seq = next_++;
  auto& mine = peers_[peer];  // the drops above may have removed this peer's entry
  mine.seqs.insert(seq);
  mine.bytes += e.bytes;
  bytes_ += e.bytes;
  waiting_[e.waitsOn].insert(seq);
  // A count, not a flag: two events with the same creator and index but different signatures are
  // both kept, and dropping one must leave the other visible to Reaches.
  ++held_[{e.creator, e.wire.Event->Index}];
  identities_.emplace(std::move(identity), seq);
  entries_.emplace(seq, std::move(e));
  return true;
}

void KeptEvents::drop(uint64_t seq) {
  auto it = entries_.find(seq);
  if (it == entries_.end()) return;
  const Entry& e = it->second;
  if (auto p = peers_.find(e.peer); p != peers_.end()) {
    p->second.seqs.erase(seq);
    p->second.bytes -= e.bytes;
    if (p->second.seqs.empty()) peers_.erase(p);
  }
  if (auto w = waiting_.find(e.waitsOn); w != waiting_.end()) {
    w->second.erase(seq);
    if (w->second.empty()) waiting_.erase(w);
  }
  if (auto h = held_.find({e.creator, e.wire.Event->Index}); h != held_.end() && --h->second == 0) held_.erase(h);
  identities_.erase(identityOf(e));
  bytes_ -= e.bytes;
  // Last, because `e` refers into this entry and the lines above still read it.
  entries_.erase(it);
}

std::vector<KeptEvents::Entry> KeptEvents::TakeWaitingOn(const Ref& parent) {
  std::vector<Entry> out;
  auto w = waiting_.find(parent);
  if (w == waiting_.end()) return out;
  const std::vector<uint64_t> seqs(w->second.begin(), w->second.end());  // ascending: keep order
  for (uint64_t seq : seqs) {
    auto it = entries_.find(seq);
    if (it == entries_.end()) continue;
    // Copied out first, since drop destroys the stored entry.
    Entry e = it->second;
    drop(seq);
    out.push_back(std::move(e));
  }
  return out;
}

size_t KeptEvents::Expire(Clock::time_point now) {
  std::vector<uint64_t> old;
  for (const auto& [seq, e] : entries_) {
    if (now - e.since >= limits_.keptFor) old.push_back(seq);
  }
  // A second pass, because drop erases from the map the loop above walks.
  for (uint64_t seq : old) drop(seq);
  return old.size();
}

std::map<std::string, int64_t> KeptEvents::Reaches(const std::map<std::string, int64_t>& held) const {
  std::map<std::string, int64_t> out;
  auto it = held_.begin();
  while (it != held_.end()) {
    const std::string& creator = it->first.first;
    auto h = held.find(creator);
    const int64_t from = h != held.end() ? h->second : -1;
    int64_t reach = from;
    // With 2 held and 3, 4 and 6 kept, the run starts at 3, reaches 4 and stops at the gap before
    // 6.
    auto run = held_.lower_bound({creator, from + 1});
    while (run != held_.end() && run->first.first == creator && run->first.second == reach + 1) {
      ++reach;
      ++run;
    }
    if (reach > from) out.emplace(creator, reach);
    it = held_.upper_bound({creator, INT64_MAX});  // the next creator
  }
  return out;
}

void KeptEvents::Clear() {
  entries_.clear();
  peers_.clear();
  waiting_.clear();
  held_.clear();
  identities_.clear();
  // next_ is not reset, so numbers are not used twice.
  bytes_ = 0;
}

size_t KeptEvents::PeerSize(const std::string& peer) const {
  auto p = peers_.find(peer);
  return p == peers_.end() ? 0 : p->second.seqs.size();
}

size_t KeptEvents::PeerBytes(const std::string& peer) const {
  auto p = peers_.find(peer);
  return p == peers_.end() ? 0 : p->second.bytes;
}

}  // namespace zyx::vestragraph::consensus
