// The peers the switch holds, by ID and in insertion order.
//
// List hands out an immutable snapshot: a caller may walk it without a lock
// while peers come and go; later changes are not reflected in it. Removing
// a peer moves the last one into its place.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/consensus/vestragraph/p2p/peer.h"

namespace zyx::vestragraph::p2p {

using PeerList = std::shared_ptr<const std::vector<PeerPtr>>;

// The read-only view the switch hands out.
class IPeerSet {
 public:
  virtual ~IPeerSet() = default;
  virtual bool Has(const p2p::ID& key) const = 0;
  virtual bool HasIP(const IPAddr& ip) const = 0;
  virtual PeerPtr Get(const p2p::ID& key) const = 0;
  virtual PeerList List() const = 0;
  virtual int Size() const = 0;
};

class PeerSet final : public IPeerSet {
 public:
  PeerSet();
  // ErrSwitchDuplicatePeerID when the ID is present (nothing changes).
  errors::Error Add(const PeerPtr& peer);
  bool Has(const p2p::ID& key) const override;
  // Any peer's RemoteIP equal to ip (an IPv4 address equals its IPv6-mapped form).
  bool HasIP(const IPAddr& ip) const override;
  PeerPtr Get(const p2p::ID& key) const override;
  // False when the peer's ID is absent.
  bool Remove(const PeerPtr& peer);
  int Size() const override;
  PeerList List() const override;

 private:
  struct Item {
    PeerPtr peer;
    size_t index = 0;
  };
  mutable std::mutex mtx_;
  std::map<p2p::ID, Item> lookup_;
  std::shared_ptr<std::vector<PeerPtr>> list_;
};

std::shared_ptr<PeerSet> NewPeerSet();

}  // namespace zyx::vestragraph::p2p
