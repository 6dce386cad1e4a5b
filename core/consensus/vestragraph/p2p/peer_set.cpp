/*
 * Keeps peers in two structures that change together under one mutex: a map from ID to peer and
 * list position, and a list that is replaced, not edited, on each change. An Item's index must
 * equal its peer's place in the current list, which lets Remove find the slot without a search.
 */
#include "core/consensus/vestragraph/p2p/peer_set.h"

#include <algorithm>

#include "core/consensus/vestragraph/p2p/errors.h"

namespace zyx::vestragraph::p2p {

namespace {
constexpr size_t kInitialRoom = 256;  // room, not a limit
}  // namespace

PeerSet::PeerSet() : list_(std::make_shared<std::vector<PeerPtr>>()) { list_->reserve(kInitialRoom); }

std::shared_ptr<PeerSet> NewPeerSet() { return std::make_shared<PeerSet>(); }

errors::Error PeerSet::Add(const PeerPtr& peer) {
  std::lock_guard<std::mutex> lk(mtx_);
  const p2p::ID id = peer->ID();
  if (lookup_.count(id) != 0) return ErrSwitchDuplicatePeerID{id};
  // Snapshots handed out are never written: always a new list. (Asking
  // whether one is out does not do: use_count orders nothing with the
  // reader that just let its snapshot go.)
  auto fresh = std::make_shared<std::vector<PeerPtr>>();
  fresh->reserve(std::max(list_->size() + 1, kInitialRoom));
  fresh->assign(list_->begin(), list_->end());
  fresh->push_back(peer);
  // The new peer's index is the old list's size, so this has to run before list_ is replaced.
  lookup_[id] = Item{peer, list_->size()};
  list_ = std::move(fresh);
  return {};
}

bool PeerSet::Has(const p2p::ID& key) const {
  std::lock_guard<std::mutex> lk(mtx_);
  return lookup_.count(key) != 0;
}

bool PeerSet::HasIP(const IPAddr& ip) const {
  std::lock_guard<std::mutex> lk(mtx_);
  for (const auto& [id, item] : lookup_) {
    if (item.peer->RemoteIP().Equal(ip)) return true;
  }
  return false;
}

PeerPtr PeerSet::Get(const p2p::ID& key) const {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = lookup_.find(key);
  return it == lookup_.end() ? nullptr : it->second.peer;
}

bool PeerSet::Remove(const PeerPtr& peer) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = lookup_.find(peer->ID());
  if (it == lookup_.end()) return false;
  const size_t index = it->second.index;
  const std::vector<PeerPtr>& old = *list_;
  // Copies everything but the last slot, then puts the last peer into the gap: removing A from [A,
  // B, C] starts from [A, B] and ends as [C, B], with C's index going from 2 to 0.
  auto fresh = std::make_shared<std::vector<PeerPtr>>(old.begin(), old.end() - 1);
  fresh->reserve(std::max(old.capacity(), kInitialRoom));
  if (index != old.size() - 1) {
    const PeerPtr& last = old.back();
    (*fresh)[index] = last;
    lookup_[last->ID()].index = index;
  }
  lookup_.erase(it);
  // old and last refer into the previous list, so list_ is replaced after their last use.
  list_ = std::move(fresh);
  return true;
}

int PeerSet::Size() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return static_cast<int>(list_->size());
}

PeerList PeerSet::List() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return list_;
}

}  // namespace zyx::vestragraph::p2p
