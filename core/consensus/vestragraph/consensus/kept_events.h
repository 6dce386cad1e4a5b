// Peers' events that came before one of their parents: kept, within
// bounds, until that parent is in the store, instead of refusing the answer
// that brought them and asking every peer for them again. The other parent
// of a peer's event is often still in flight from another peer.
//
//   KeptEvents kept;
//   kept.Keep(peer, wire, creator, {parentCreator, parentIndex}, now);
//   for (auto& e : kept.TakeWaitingOn(creator, index)) ...;  // once it is held
//   kept.Expire(now);  // those that never completed, asked for again
//
// Bounded per peer and in all, by count and by bytes: the oldest go first,
// so a peer that sends events no parent will ever complete pushes out only
// its own (and, past the total, the oldest of all), never grows the memory.
// Not thread-safe: the core holds its lock over every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/types/wapper_event.h"

namespace zyx::vestragraph::consensus {

struct KeptLimits {
  size_t perPeerEvents = 4096;
  size_t perPeerBytes = size_t(16) << 20;
  size_t totalEvents = 16384;
  size_t totalBytes = size_t(64) << 20;
  // Longer than a request's time-out: a parent in flight has come or is lost by then.
  std::chrono::milliseconds keptFor{10000};
};

class KeptEvents {
 public:
  using Clock = std::chrono::steady_clock;
  // An event by creator (upper-case hexadecimal address) and index.
  using Ref = std::pair<std::string, int64_t>;
  struct Entry {
    std::string peer;
    types::WireEvent wire;
    std::string creator;
    Ref waitsOn;
    Clock::time_point since;  // when it first came
    size_t bytes = 0;
  };

  explicit KeptEvents(KeptLimits limits = {}) : limits_(limits) {}

  // Keeps `wire` (of `creator`, from `peer`) until `waitsOn` is held; kept
  // since `since` (an event kept again after one parent came keeps its
  // first time). False when the same event (creator, index, signature and
  // parent indexes) is kept already: the first copy stays. Older events go
  // to make room; `dropped` counts them.
  bool Keep(const std::string& peer, types::WireEvent wire, const std::string& creator, Ref waitsOn,
            Clock::time_point since, size_t* dropped = nullptr);
  // Takes out the events waiting on `parent`, in the order they were kept.
  std::vector<Entry> TakeWaitingOn(const Ref& parent);
  // Drops those kept since before `now` less the limit; how many.
  size_t Expire(Clock::time_point now);
  // Per creator, the highest index kept in an unbroken run from the index
  // after the one `held` gives (-1 when it names none); only creators with
  // such a run. What the node will hold once the parents come.
  std::map<std::string, int64_t> Reaches(const std::map<std::string, int64_t>& held) const;
  void Clear();

  size_t Size() const { return entries_.size(); }
  size_t Bytes() const { return bytes_; }
  size_t PeerSize(const std::string& peer) const;
  size_t PeerBytes(const std::string& peer) const;
  const KeptLimits& Limits() const { return limits_; }

  // The bytes an event counts for (its encoding with the wire fields).
  static size_t CostOf(const types::WireEvent& wire);

 private:
  using Identity = std::tuple<std::string, int64_t, std::string, int64_t, int64_t, std::string>;
  struct PeerUse {
    std::set<uint64_t> seqs;
    size_t bytes = 0;
  };
  static Identity identityOf(const Entry& e);
  void drop(uint64_t seq);

  KeptLimits limits_;
  uint64_t next_ = 0;
  size_t bytes_ = 0;
  std::map<uint64_t, Entry> entries_;  // by keep order: the oldest first
  std::map<std::string, PeerUse> peers_;
  std::map<Ref, std::set<uint64_t>> waiting_;
  std::map<Ref, int> held_;  // creator and index of each kept event, with how many copies
  std::map<Identity, uint64_t> identities_;
};

}  // namespace zyx::vestragraph::consensus
