#include "core/consensus/vestragraph/mempool/reactor.h"

#include <typeinfo>

#include "core/consensus/vestragraph/p2p/switch.h"
#include "libs/amino/amino.h"
#include "libs/amino/json/register.h"
#include "libs/amino/once_codec.h"
#include "libs/format/format.h"
#include "libs/log/debug_enabled.h"
#include "libs/sync/select.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::mempool {

std::string TxMessage::String() const { return format::Sprintf("[TxMessage %v]", Tx.String()); }

void RegisterMessages(amino::Codec& cdc) {
  cdc.RegisterInterface<Message>();
  cdc.RegisterConcrete<TxMessage>("corvane/mempool/TxMessage");
}

namespace {
// A message's text in log lines.
std::string MessageText(const MessagePtr& msg) {
  if (const auto* tm = dynamic_cast<const TxMessage*>(msg.get())) return tm->String();
  if (const auto* m = msg.get()) return format::Sprintf("%v", typeid(*m).name());
  return "<nil>";
}

constinit amino::OnceCodec g_cdc([](amino::Codec& cdc) { RegisterMessages(cdc); }, amino::OnceCodec::kSealed);
}  // namespace

void RegisterCodec() { g_cdc.Get(); }

const amino::Codec& Cdc() { return g_cdc.Get(); }

mempoolIDs::mempoolIDs() : activeIDs_(size_t{1} << 16, false) {
  activeIDs_[0] = true;  // reserved for senders that are not peers
  active_ = 1;
}

void mempoolIDs::ReserveForPeer(const p2p::ID& peer) {
  std::unique_lock lk(mtx_);
  if (auto it = peerMap_.find(peer); it != peerMap_.end()) return;  // already numbered
  const uint16_t id = nextPeerID();
  peerMap_[peer] = id;
  activeIDs_[id] = true;
  ++active_;
}

uint16_t mempoolIDs::nextPeerID() {
  if (active_ == kMaxActiveIDs) {
    throw errors::Panic(format::Sprintf("node has maximum %d active IDs and wanted to get one more", kMaxActiveIDs));
  }
  while (activeIDs_[nextID_]) ++nextID_;  // wraps from 65535 to 0, which is in use
  return nextID_++;
}

void mempoolIDs::Reclaim(const p2p::ID& peer) {
  std::unique_lock lk(mtx_);
  auto it = peerMap_.find(peer);
  if (it == peerMap_.end()) return;
  activeIDs_[it->second] = false;
  --active_;
  peerMap_.erase(it);
}

uint16_t mempoolIDs::GetForPeer(const p2p::ID& peer) const {
  std::shared_lock lk(mtx_);
  auto it = peerMap_.find(peer);
  return it == peerMap_.end() ? 0 : it->second;
}

Reactor::Reactor(std::shared_ptr<const config::MempoolConfig> config, CListMempoolPtr mempool)
    : BaseReactor("Reactor", this), config_(std::move(config)), mempool_(std::move(mempool)) {
  RegisterCodec();
}

Reactor::~Reactor() {
  stopping_.Close();
  std::vector<std::thread> routines;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    routines.swap(routines_);
  }
  for (auto& t : routines) t.join();
}

std::vector<p2p::conn::ChannelDescriptor> Reactor::GetChannels() {
  return {p2p::conn::ChannelDescriptor{.ID = MempoolChannel, .Priority = 5}};
}

errors::Error Reactor::OnStart() {
  if (!config_->Broadcast) Logger.Info("Tx broadcasting is disabled");
  return {};
}

void Reactor::OnStop() {
  stopping_.Close();
  std::vector<std::thread> routines;
  {
    std::lock_guard<std::mutex> lk(mtx_);
    routines.swap(routines_);
  }
  for (auto& t : routines) t.join();
}

void Reactor::SetLogger(log::Logger l) {
  mempool_->SetLogger(l);
  BaseReactor::SetLogger(std::move(l));
}

void Reactor::AddPeer(const p2p::PeerPtr& peer) {
  ids_.ReserveForPeer(peer->ID());
  std::lock_guard<std::mutex> lk(mtx_);
  routines_.emplace_back([this, peer] { broadcastTxRoutine(peer); });
}

void Reactor::RemovePeer(const p2p::PeerPtr& peer, const errors::Error&) {
  ids_.Reclaim(peer->ID());
  // The broadcast routine ends by itself once the peer has quit.
}

errors::Result<MessagePtr> Reactor::decodeMsg(std::span<const uint8_t> bz) const {
  const int64_t maxMsgSize = config_->MaxTxBytes + 8;
  if (static_cast<int64_t>(bz.size()) > maxMsgSize) {
    return errors::Result<MessagePtr>(
        ErrTxTooLarge{static_cast<int>(maxMsgSize), static_cast<int>(bz.size())}.ToError());
  }
  MessagePtr msg;
  if (auto err = Cdc().UnmarshalBinaryBare(bz, &msg)) return errors::Result<MessagePtr>(err);
  return msg;
}

void Reactor::Receive(uint8_t chID, const p2p::PeerPtr& src, std::span<const uint8_t> msgBytes) {
  auto decoded = decodeMsg(msgBytes);
  if (decoded.err) {
    Logger.Error("Error decoding message", {"src", src->String(), "chId", chID, "msg", MessageText(decoded.value),
                                            "err", decoded.err, "bytes", msgBytes});
    // Peers reach the reactor only through the switch it was added to.
    if (Switch != nullptr) Switch->StopPeerForError(src, decoded.err);
    return;
  }
  const MessagePtr& msg = decoded.value;
  if (log::DebugEnabled(Logger)) Logger.Debug("Receive", {"src", src->String(), "chId", chID, "msg", MessageText(msg)});

  if (const auto* tm = dynamic_cast<const TxMessage*>(msg.get())) {
    const TxInfo info{ids_.GetForPeer(src->ID()), src->ID()};
    if (auto err = mempool_->CheckTx(tm->Tx, nullptr, info)) {
      Logger.Info("Could not check tx", {"tx", txID(txKey(tm->Tx)), "err", err});
    }
    return;
  }
  Logger.Error(format::Sprintf("Unknown message type %v", MessageText(msg)));
}

bool Reactor::sleepOrQuit(const p2p::PeerPtr& peer) const {
  sync::Select sel;
  sel.Wait(peer->Quit());
  sel.Wait(stopping_);
  sel.Timeout(kPeerCatchupSleepInterval);
  return sel.Run() != sync::Select::kTimedOut;
}

void Reactor::broadcastTxRoutine(const p2p::PeerPtr& peer) {
  sync::NameThread("zyx-mempool-tx");
  if (!config_->Broadcast) return;
  const uint16_t peerID = ids_.GetForPeer(peer->ID());
  TxElement next;
  for (;;) {
    if (!IsRunning() || !peer->IsRunning() || stopping_.IsClosed()) return;
    if (!next) {
      sync::Select sel;
      const int ready = sel.Wait(mempool_->TxsWaitChan());
      sel.Wait(peer->Quit());
      sel.Wait(stopping_);
      if (sel.Run() != ready) return;
      next = mempool_->TxsFront();
      if (!next) continue;
    }
    const mempoolTxPtr memTx = next->Value;

    // A peer whose record reports a height is offered the transaction once
    // it has caught up with the transaction's height. A peer whose height
    // is unknown (the consensus reactor's record holds none, and fast
    // sync's status ends at the hand-over) is offered it at once: held back,
    // a transaction sent to a node that makes no events would never reach
    // one that does. The peer's own pool checks it against its state.
    const auto state = peer->Get(kPeerStateKey);
    const auto* ps = state ? std::any_cast<PeerStatePtr>(&*state) : nullptr;
    if (ps != nullptr && *ps && (*ps)->GetHeight() < memTx->Height() - 1) {
      if (sleepOrQuit(peer)) return;
      continue;
    }

    if (!memTx->HasSender(peerID)) {
      TxMessage msg;
      msg.Tx = memTx->tx;
      auto bz = Cdc().MarshalBinaryBare(msg);
      if (bz.err) throw errors::Panic(bz.err);
      if (!peer->Send(MempoolChannel, std::move(bz.value))) {
        if (sleepOrQuit(peer)) return;
        continue;
      }
    }

    sync::Select sel;
    const int linked = sel.Wait(next->NextWaitChan());
    sel.Wait(peer->Quit());
    sel.Wait(stopping_);
    if (sel.Run() != linked) return;
    next = next->Next();  // none when it was removed: back to the front
  }
}

}  // namespace zyx::vestragraph::mempool

// Printed through the interface it implements.
ZYX_RECORD_DEFINE(zyx::vestragraph::mempool::TxMessage)
