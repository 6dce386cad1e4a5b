// An in-memory switch for reactor tests and simulations: the switch and peer
// operations a reactor uses, with per-node delivery queues, a seeded delay
// and loss per message and a few delivery threads per node (messages of one
// peer keep their order, each is delivered at most once).
//
// A delivery thread hands over everything due when it wakes. It sleeps
// until one thread of the network, the alarm, wakes it for its earliest
// message: a sender only queues (a push that woke the delivery thread, which
// then slept again until the message was due, cost two wake-ups a message),
// and the alarm, up to `batchSlack` past a message's time, wakes every
// delivery thread with something due at once, so that the messages of that
// window reach the reactors in one wake-up each (a connection's receive
// routine reads what arrived in one go as well). A message arrives between
// its drawn delay and that delay plus the slack, never before.
//
//   memswitch::Network net({.minDelay = 1ms, .maxDelay = 5ms, .seed = 7});
//   auto a = net.AddNode("a"), b = net.AddNode("b");
//   a->AddReactor(reactorA); b->AddReactor(reactorB);    // then r->SetNetwork(a) ...
//   a->Start(); b->Start();
//   net.Connect(a, b);                                   // InitPeer, AddPeer on both sides
//   ...
//   net.Stop();                                          // peers, then reactors
//
// Broadcast never waits (the message is queued whatever the queue holds);
// Send waits for room up to 10 s, or until either side stops.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/p2p/base_reactor.h"
#include "core/consensus/vestragraph/p2p/node_info.h"
#include "core/consensus/vestragraph/p2p/reactor_switch.h"

namespace zyx::vestragraph::p2p::memswitch {

struct Options {
  std::chrono::microseconds minDelay{0};
  std::chrono::microseconds maxDelay{0};
  double loss = 0;  // share of messages dropped, 0..1
  uint64_t seed = 1;
  int threadsPerNode = 2;
  size_t queueCapacity = 1000;  // messages waiting per receiving peer
  std::chrono::milliseconds sendTimeout{10000};
  // How late a message may be handed over so that it shares a wake-up with
  // others; unset: a quarter of the delays' spread (none for a fixed delay).
  std::optional<std::chrono::microseconds> batchSlack{};
};

class Node;
class memPeer;
class Network;

// Bytes per channel a node sent and received (simulation reports).
struct Traffic {
  std::map<uint8_t, uint64_t> sentBytes;
  std::map<uint8_t, uint64_t> sentMsgs;
};

class Node final : public ReactorSwitch, public std::enable_shared_from_this<Node> {
 public:
  Node(Network* net, std::string id);
  ~Node() override;

  const std::string& ID() const { return id_; }
  // Registers the reactor's channels (a channel of two reactors is a Panic).
  void AddReactor(const std::string& name, const std::shared_ptr<p2p::Reactor>& r);
  // Starts the delivery threads and the reactors; a node already running
  // is refused. A node started again after Stop begins as at its first
  // start: no peers (a link made to it while stopped ends here on both
  // sides), nothing queued, not cut, and only the reactors added since the
  // stop (the counts of Good, Stopped and traffic stay). A start
  // that fails (a reactor refused to start) leaves the node as Stop does:
  // stopped, the reactors that had started stopped, all of them let go.
  errors::Error Start();
  // Stops the peers (both sides), then the reactors, then delivery; the
  // reactors are let go. Called from one of the node's own delivery threads
  // (a reactor stopping the switch), it cannot wait for that thread: the
  // thread ends after the message it is handing over and is joined by the
  // next Start or Stop, or by the node's destruction.
  void Stop();
  bool IsRunning() const { return running_.load(); }
  // As a process killed at this instant: from now on nothing this node
  // sends leaves it and nothing reaches its reactors (what it sent before
  // is still delivered). Never waits; Stop still lets the node go.
  void Cut() { cut_.store(true); }

  sync::Queue<bool> Broadcast(uint8_t chID, std::vector<uint8_t> msgBytes) override;
  PeerPtr GetPeer(const p2p::ID& id) const override;
  void StopPeerForError(const PeerPtr& peer, const errors::Error& reason) override;
  void MarkPeerAsGood(const PeerPtr& peer) override;
  void StopSwitch() override { Stop(); }

  std::vector<PeerPtr> Peers() const;
  // How often each peer was marked good.
  std::map<std::string, int> Good() const;
  // The peers stopped for an error, with the reasons' texts.
  std::vector<std::pair<std::string, std::string>> Stopped() const;
  Traffic traffic() const;

 private:
  friend class Network;
  friend class memPeer;
  struct item {
    std::chrono::steady_clock::time_point at;
    uint64_t seq;
    std::shared_ptr<memPeer> from;  // this node's peer for the sender
    uint8_t ch;
    conn::Msg msg;  // the sender's bytes, shared by every receiver of a broadcast
    bool operator>(const item& o) const { return at != o.at ? at > o.at : seq > o.seq; }
  };
  struct worker;

  // Queues a message from the peer; false when the channel is unknown or
  // the node stopped. wait: block for room (Send) or not (Broadcast).
  bool deliver(const std::shared_ptr<memPeer>& from, uint8_t ch, conn::Msg msg, bool wait, bool* full);
  void run(worker& w, uint64_t epoch);
  void waitForAlarm(worker& w, std::unique_lock<std::mutex>& l);
  void handOver(const item& it);
  worker& workerOf(const memPeer& from);
  // The teardown of Stop once the node is marked stopped: peers, then
  // `started` (the reactors to stop), then delivery.
  void halt(const std::vector<std::shared_ptr<p2p::Reactor>>& started);
  // Joins the delivery threads that stopped their own node, but the
  // calling thread if it is one of them (it stays for a later call).
  void joinSelfStopped();
  void addPeer(const std::shared_ptr<memPeer>& p);
  void removePeer(const std::string& id, const errors::Error& reason);

  Network* net_;
  std::string id_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cut_{false};
  mutable std::mutex mtx_;
  std::map<uint8_t, std::shared_ptr<p2p::Reactor>> byChannel_;
  std::vector<std::shared_ptr<p2p::Reactor>> reactors_;
  std::map<std::string, std::shared_ptr<memPeer>> peers_;
  std::map<std::string, int> good_;
  std::vector<std::pair<std::string, std::string>> stopped_;
  std::vector<std::unique_ptr<worker>> workers_;
  // Delivery threads whose own message stopped the node, not yet joined.
  std::mutex selfStoppedMtx_;
  std::vector<std::thread> selfStopped_;
  std::atomic<uint64_t> seq_{0};  // orders equal delivery times across senders
  Traffic traffic_;
};

class Network {
  using steady_duration = std::chrono::steady_clock::duration;

 public:
  explicit Network(Options opts = {});
  ~Network();

  std::shared_ptr<Node> AddNode(const std::string& id);
  // Both sides' reactors get InitPeer, then AddPeer once both peers started.
  void Connect(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b);
  // Every pair of nodes.
  void ConnectAll();
  void Disconnect(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b, const errors::Error& reason);
  // Stops every node.
  void Stop();
  const Options& options() const { return opts_; }

 private:
  friend class Node;
  friend class memPeer;
  // Delay and loss for one message, from the receiving worker's generator
  // (no lock shared by the whole network on every message): none when lost.
  std::optional<std::chrono::steady_clock::duration> draw(std::mt19937_64& rng) const;

  struct alarm;
  // Wakes `w` (under its lock) once `at` has passed, within the slack.
  void wakeAt(Node::worker* w, std::chrono::steady_clock::time_point at);
  void ring();

  Options opts_;
  steady_duration slack_;
  std::unique_ptr<alarm> alarm_;
  std::mutex mtx_;
  std::vector<std::shared_ptr<Node>> nodes_;
};

// One side of a link: the remote node as this node's reactors see it.
class memPeer final : public service::BaseService, public Peer, public std::enable_shared_from_this<memPeer> {
 public:
  memPeer(std::weak_ptr<Node> local, std::weak_ptr<Node> remote, std::string remoteID, bool outbound);

  void CloseConn() override { static_cast<void>(BaseService::Stop()); }  // already stopped is fine
  void FlushStop() override { static_cast<void>(BaseService::Stop()); }
  std::optional<std::any> Get(const std::string& key) const override;
  p2p::ID ID() const override { return remoteID_; }
  bool IsOutbound() const override { return outbound_; }
  bool IsPersistent() const override { return false; }
  bool IsRunning() const override { return BaseService::IsRunning(); }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return info_; }
  errors::Error OnReset() override { return BaseService::OnReset(); }
  errors::Error OnStart() override { return {}; }
  void OnStop() override { stopping_.Close(); }
  sync::Signal Quit() const override { return BaseService::Quit(); }
  conn::Addr RemoteAddr() const override { return conn::Addr{"mem", remoteID_}; }
  IPAddr RemoteIP() const override { return IPAddr(); }
  errors::Error Reset() override { return BaseService::Reset(); }
  bool Send(uint8_t chID, conn::Msg msg) override;
  void Set(const std::string& key, std::any value) override;
  void SetLogger(log::Logger l) override { BaseService::SetLogger(std::move(l)); }
  const NetAddress& SocketAddr() const override { return addr_; }
  errors::Error Start() override { return BaseService::Start(); }
  conn::ConnectionStatus Status() const override { return {}; }
  errors::Error Stop() override { return BaseService::Stop(); }
  std::string String() const override { return "Peer{mem " + remoteID_ + (outbound_ ? " out}" : " in}"); }
  bool TrySend(uint8_t chID, conn::Msg msg) override;

  const sync::Signal& stopping() const { return stopping_; }
  // The remote node's peer for this node (the sender as the remote sees it).
  std::shared_ptr<memPeer> twin() const { return twin_.lock(); }

 private:
  friend class Network;
  friend class Node;
  bool send(uint8_t chID, conn::Msg msg, bool wait);

  // Under the receiving worker's lock: the messages of this link waiting
  // there, and the time of the last (a later one never comes before it).
  size_t pending_ = 0;
  std::chrono::steady_clock::time_point lastAt_{};
  size_t worker_ = 0;  // the local node's delivery thread for this link

  std::weak_ptr<Node> local_;
  std::weak_ptr<Node> remote_;
  std::weak_ptr<memPeer> twin_;
  std::string remoteID_;
  bool outbound_;
  std::shared_ptr<DefaultNodeInfo> info_;
  NetAddress addr_;
  mutable std::mutex dataMtx_;
  std::map<std::string, std::any> data_;
  sync::Signal stopping_;
};

}  // namespace zyx::vestragraph::p2p::memswitch
