/*
 * Adapts a switch to the narrow interface that reactors call: each call goes straight on to the
 * switch, with peer lookups answered from its current peer set. It holds a plain pointer and no
 * state of its own, so calls have to end before the switch is destroyed.
 */
#include "core/consensus/vestragraph/p2p/reactor_switch.h"

#include "core/consensus/vestragraph/p2p/switch.h"

namespace zyx::vestragraph::p2p {

namespace {

class switchOps final : public ReactorSwitch {
 public:
  explicit switchOps(Switch* sw) : sw_(sw) {}
  sync::Queue<bool> Broadcast(uint8_t chID, std::vector<uint8_t> msgBytes) override {
    return sw_->Broadcast(chID, std::move(msgBytes));
  }
  PeerPtr GetPeer(const p2p::ID& id) const override { return sw_->Peers().Get(id); }
  void StopPeerForError(const PeerPtr& peer, const errors::Error& reason) override {
    sw_->StopPeerForError(peer, reason);
  }
  void MarkPeerAsGood(const PeerPtr& peer) override { sw_->MarkPeerAsGood(peer); }
  void StopSwitch() override {
    if (auto err = sw_->Stop()) sw_->Logger.Error("Stopping the switch", {"err", err});
  }

 private:
  Switch* sw_;
};

}  // namespace

std::shared_ptr<ReactorSwitch> SwitchOf(Switch* sw) { return std::make_shared<switchOps>(sw); }

}  // namespace zyx::vestragraph::p2p
