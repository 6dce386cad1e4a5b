// What a reactor does through its switch: broadcast on a channel, look a
// peer up, stop a peer for an error, mark one good, stop the whole switch.
// The node's switch answers through SwitchOf; tests hand reactors an
// in-memory switch (p2p/memswitch) instead.
//
//   std::shared_ptr<p2p::ReactorSwitch> net = p2p::SwitchOf(sw);   // sw not owned
//   net->Broadcast(0x20, bytes);
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/consensus/vestragraph/p2p/peer.h"
#include "libs/errors/errors.h"
#include "libs/sync/queue.h"

namespace zyx::vestragraph::p2p {

class Switch;

class ReactorSwitch {
 public:
  virtual ~ReactorSwitch() = default;
  // Sends to every connected peer without waiting; the queue receives each
  // send's result and closes after the last.
  virtual sync::Queue<bool> Broadcast(uint8_t chID, std::vector<uint8_t> msgBytes) = 0;
  // The connected peer with that ID, or null.
  virtual PeerPtr GetPeer(const p2p::ID& id) const = 0;
  virtual void StopPeerForError(const PeerPtr& peer, const errors::Error& reason) = 0;
  virtual void MarkPeerAsGood(const PeerPtr& peer) = 0;
  // Stops the switch with every reactor and peer; an error is logged there.
  virtual void StopSwitch() = 0;
};

// The node's switch seen through the interface; sw must outlive the result.
std::shared_ptr<ReactorSwitch> SwitchOf(Switch* sw);

}  // namespace zyx::vestragraph::p2p
