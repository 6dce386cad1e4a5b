/*
 * Wraps the node's consensus core, peer switch and consensus reactor in small classes that fit the
 * interfaces the RPC environment asks for. Each class holds a shared pointer and forwards its
 * calls unchanged, storing no state of its own, so an answer comes from the wrapped object at the
 * time of the call. The classes are local to the file, and the factory functions at the end hand
 * them out as interface pointers.
 */
#include "core/consensus/vestragraph/rpc/core/detail.h"
#include "core/consensus/vestragraph/rpc/core/adapters.h"

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/reactor.h"
#include "core/consensus/vestragraph/p2p/switch.h"

namespace zyx::vestragraph::rpc::core {

namespace {

class CoreView final : public Consensus {
 public:
  explicit CoreView(std::shared_ptr<consensus::Core> core) : core_(std::move(core)) {}
  state::State GetState() override { return core_->GetState(); }
  errors::Result<std::string> GetStateJSON() override { return core_->GetStateJSON(); }
  std::pair<int64_t, std::vector<types::ValidatorPtr>> GetValidators() override { return core_->GetValidators(); }
  std::pair<int64_t, int64_t> VotingPowerOf(const types::HexBytes& address) override {
    return core_->VotingPowerOf(address);
  }
  int64_t LastBlockHeight() override { return core_->LastBlockHeight(); }

 private:
  std::shared_ptr<consensus::Core> core_;
};

class SwitchView final : public Peers {
 public:
  explicit SwitchView(std::shared_ptr<p2p::Switch> sw) : sw_(std::move(sw)) {}
  errors::Error AddPersistentPeers(const std::vector<std::string>& addrs) override {
    return sw_->AddPersistentPeers(addrs);
  }
  errors::Error DialPeersAsync(const std::vector<std::string>& addrs) override { return sw_->DialPeersAsync(addrs); }
  // Passes on a reference, not a copy, so it must not be used after the switch is gone.
  const p2p::IPeerSet& PeerSet() const override { return sw_->Peers(); }

 private:
  std::shared_ptr<p2p::Switch> sw_;
};

class ReactorView final : public FastSyncFlag {
 public:
  explicit ReactorView(std::shared_ptr<consensus::Reactor> r) : r_(std::move(r)) {}
  bool FastSync() const override { return r_->FastSync(); }

 private:
  std::shared_ptr<consensus::Reactor> r_;
};

}  // namespace

// The view shares ownership, so the reactor lives at least as long as the view. The pointer must
// not be null, since the forwarding call does not check it.
std::shared_ptr<FastSyncFlag> FastSyncOf(std::shared_ptr<consensus::Reactor> reactor) {
  return std::make_shared<ReactorView>(std::move(reactor));
}

std::shared_ptr<Consensus> ConsensusOf(std::shared_ptr<consensus::Core> core) {
  return std::make_shared<CoreView>(std::move(core));
}

std::shared_ptr<Peers> PeersOf(std::shared_ptr<p2p::Switch> sw) { return std::make_shared<SwitchView>(std::move(sw)); }

}  // namespace zyx::vestragraph::rpc::core
