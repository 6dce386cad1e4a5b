// Peer behaviour reports: a reactor says how a peer behaved, the switch
// acts on it. Bad messages and messages out of order stop the peer; good
// votes and block parts mark it good in the address book.
//
//   behaviour::SwitchReporter reporter(sw);
//   reporter.Report(behaviour::BadMessage(peer->ID(), "undecodable block response"));
#pragma once

#include <memory>
#include <string>

#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::p2p {
class Switch;
class ReactorSwitch;
}  // namespace zyx::vestragraph::p2p

namespace zyx::vestragraph::behaviour {

// The kind of a reason; a reason of another kind is refused.
struct Reason {
  virtual ~Reason() = default;
  std::string explanation;
};
struct badMessage final : Reason {};
struct messageOutOfOrder final : Reason {};
struct consensusVote final : Reason {};
struct blockPart final : Reason {};

struct PeerBehaviour {
  p2p::ID peerID;
  std::shared_ptr<const Reason> reason;
};

PeerBehaviour BadMessage(p2p::ID peerID, std::string explanation);
PeerBehaviour MessageOutOfOrder(p2p::ID peerID, std::string explanation);
PeerBehaviour ConsensusVote(p2p::ID peerID, std::string explanation);
PeerBehaviour BlockPart(p2p::ID peerID, std::string explanation);

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual errors::Error Report(const PeerBehaviour& behaviour) = 0;
};

class SwitchReporter final : public Reporter {
 public:
  explicit SwitchReporter(std::shared_ptr<p2p::Switch> sw);
  // Over the switch operations alone (the in-memory test switch).
  explicit SwitchReporter(std::shared_ptr<p2p::ReactorSwitch> net);
  // "peer not found" for a peer the switch does not hold; "unknown reason
  // reported" for a reason of another kind.
  errors::Error Report(const PeerBehaviour& behaviour) override;

 private:
  std::shared_ptr<p2p::Switch> sw_;  // keeps the switch behind net_ alive
  std::shared_ptr<p2p::ReactorSwitch> net_;
};

}  // namespace zyx::vestragraph::behaviour
