/*
 * Builds reports about peers and carries them out on a switch. The four factory functions differ
 * only in the reason type Make allocates; Report later tests that dynamic type to choose between
 * stopping the peer and marking it good. Both constructors set net_, and Report works through net_
 * alone.
 */
#include "core/consensus/vestragraph/behaviour/reporter.h"

#include "core/consensus/vestragraph/p2p/reactor_switch.h"
#include "core/consensus/vestragraph/p2p/switch.h"

namespace zyx::vestragraph::behaviour {

namespace {

template <class R>
PeerBehaviour Make(p2p::ID peerID, std::string explanation) {
  auto reason = std::make_shared<R>();
  reason->explanation = std::move(explanation);
  return {std::move(peerID), std::move(reason)};
}

}  // namespace

PeerBehaviour BadMessage(p2p::ID peerID, std::string explanation) {
  return Make<badMessage>(std::move(peerID), std::move(explanation));
}
PeerBehaviour MessageOutOfOrder(p2p::ID peerID, std::string explanation) {
  return Make<messageOutOfOrder>(std::move(peerID), std::move(explanation));
}
PeerBehaviour ConsensusVote(p2p::ID peerID, std::string explanation) {
  return Make<consensusVote>(std::move(peerID), std::move(explanation));
}
PeerBehaviour BlockPart(p2p::ID peerID, std::string explanation) {
  return Make<blockPart>(std::move(peerID), std::move(explanation));
}

// sw_ is declared before net_, so it is already set when sw_.get() is read; the parameter sw has
// been moved from by then.
SwitchReporter::SwitchReporter(std::shared_ptr<p2p::Switch> sw) : sw_(std::move(sw)), net_(p2p::SwitchOf(sw_.get())) {}

SwitchReporter::SwitchReporter(std::shared_ptr<p2p::ReactorSwitch> net) : net_(std::move(net)) {}

errors::Error SwitchReporter::Report(const PeerBehaviour& behaviour) {
  // The lookup comes first, so a report of an unknown kind about an absent peer gives "peer not
  // found".
  p2p::PeerPtr peer = net_->GetPeer(behaviour.peerID);
  if (!peer) return errors::Error::New("peer not found");
  const Reason* reason = behaviour.reason.get();
  if (dynamic_cast<const badMessage*>(reason) != nullptr || dynamic_cast<const messageOutOfOrder*>(reason) != nullptr) {
    net_->StopPeerForError(peer, errors::Error::New(reason->explanation));
    return {};
  }
  // A null reason fails both tests, since dynamic_cast of null gives null, and ends at the error
  // below.
  if (dynamic_cast<const consensusVote*>(reason) != nullptr || dynamic_cast<const blockPart*>(reason) != nullptr) {
    net_->MarkPeerAsGood(peer);
    return {};
  }
  return errors::Error::New("unknown reason reported");
}

}  // namespace zyx::vestragraph::behaviour
