#include "core/consensus/vestragraph/p2p/memswitch/memswitch.h"

#include <algorithm>
#include <functional>
#include <queue>

#include "libs/format/format.h"
#include "libs/sync/thread_name.h"

namespace zyx::vestragraph::p2p::memswitch {

using steady = std::chrono::steady_clock;

// ---- network ----

namespace {

steady::duration slackOf(const Options& o) {
  if (o.batchSlack) return std::max(std::chrono::microseconds(0), *o.batchSlack);
  return o.maxDelay > o.minDelay ? (o.maxDelay - o.minDelay) / 4 : std::chrono::microseconds(0);
}

}  // namespace

// The times at which delivery threads want waking, the earliest first.
struct Network::alarm {
  struct entry {
    steady::time_point at;
    Node::worker* w;
    bool operator>(const entry& o) const { return at > o.at; }
  };
  std::mutex mtx;
  std::condition_variable cv;
  std::priority_queue<entry, std::vector<entry>, std::greater<>> due;
  // As a worker's: max while waiting for a first entry, min while ringing.
  steady::time_point wakeAt = steady::time_point::max();
  bool stop = false;
  std::thread thread;
};

Network::Network(Options opts) : opts_(opts), slack_(slackOf(opts_)), alarm_(std::make_unique<alarm>()) {
  alarm_->thread = std::thread([this] { ring(); });
}

Network::~Network() {
  Stop();
  {
    std::lock_guard<std::mutex> l(alarm_->mtx);
    alarm_->stop = true;
  }
  alarm_->cv.notify_one();
  alarm_->thread.join();
}

void Network::wakeAt(Node::worker* w, steady::time_point at) {
  auto& a = *alarm_;
  std::unique_lock<std::mutex> l(a.mtx);
  a.due.push({at, w});
  const bool wake = a.wakeAt > at + slack_;
  l.unlock();
  if (wake) a.cv.notify_one();
}

std::shared_ptr<Node> Network::AddNode(const std::string& id) {
  auto n = std::make_shared<Node>(this, id);
  std::lock_guard<std::mutex> l(mtx_);
  nodes_.push_back(n);
  return n;
}

std::optional<steady::duration> Network::draw(std::mt19937_64& rng) const {
  if (opts_.loss > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < opts_.loss) return std::nullopt;
  if (opts_.maxDelay <= opts_.minDelay) return opts_.minDelay;
  const auto us = std::uniform_int_distribution<int64_t>(opts_.minDelay.count(), opts_.maxDelay.count())(rng);
  return std::chrono::microseconds(us);
}

void Network::Connect(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) {
  auto ab = std::make_shared<memPeer>(a, b, b->ID(), true);   // b as a sees it
  auto ba = std::make_shared<memPeer>(b, a, a->ID(), false);  // a as b sees it
  ab->twin_ = ba;
  ba->twin_ = ab;
  // A link's messages go through one delivery thread: that keeps their order.
  ab->worker_ = std::hash<std::string>{}(b->ID()) % a->workers_.size();
  ba->worker_ = std::hash<std::string>{}(a->ID()) % b->workers_.size();
  std::vector<std::pair<std::shared_ptr<Node>, std::shared_ptr<memPeer>>> sides{{a, ab}, {b, ba}};
  for (auto& [node, p] : sides) {
    std::vector<std::shared_ptr<p2p::Reactor>> rs;
    {
      std::lock_guard<std::mutex> l(node->mtx_);
      rs = node->reactors_;
    }
    for (const auto& r : rs) static_cast<void>(r->InitPeer(p));  // the reactors keep state on the peer itself
  }
  for (auto& [node, p] : sides) {
    static_cast<void>(p->Start());  // a new peer starts
    node->addPeer(p);
  }
  for (auto& [node, p] : sides) {
    std::vector<std::shared_ptr<p2p::Reactor>> rs;
    {
      std::lock_guard<std::mutex> l(node->mtx_);
      rs = node->reactors_;
    }
    for (const auto& r : rs) r->AddPeer(p);
  }
}

void Network::ConnectAll() {
  std::vector<std::shared_ptr<Node>> nodes;
  {
    std::lock_guard<std::mutex> l(mtx_);
    nodes = nodes_;
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (size_t j = i + 1; j < nodes.size(); ++j) Connect(nodes[i], nodes[j]);
  }
}

void Network::Disconnect(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b, const errors::Error& reason) {
  a->removePeer(b->ID(), reason);
  b->removePeer(a->ID(), reason);
}

void Network::Stop() {
  std::vector<std::shared_ptr<Node>> nodes;
  {
    std::lock_guard<std::mutex> l(mtx_);
    nodes = nodes_;
  }
  for (const auto& n : nodes) n->Stop();
}

// ---- node ----

struct Node::worker {
  std::mutex mtx;
  std::condition_variable cv;      // the delivery thread
  std::condition_variable roomCv;  // senders waiting for room
  std::priority_queue<item, std::vector<item>, std::greater<>> queue;
  // By when the alarm wakes the delivery thread at the latest: max when it
  // is not asked to, min while the thread delivers (it looks at the queue
  // again after).
  steady::time_point wakeAt = steady::time_point::max();
  bool rung = false;  // set by the alarm, taken by the delivery thread
  bool stop = false;
  // Which start of the node the running delivery thread belongs to. A thread
  // let go by a stop from its own delivery may still be finishing its batch
  // when the node starts again: it ends, handing nothing more over, once it
  // sees a later start's number.
  std::atomic<uint64_t> epoch{0};
  std::mt19937_64 rng;  // the delays and losses of the messages it queues
  std::thread thread;
};

Node::Node(Network* net, std::string id) : net_(net), id_(std::move(id)) {
  for (int i = 0; i < std::max(1, net_->opts_.threadsPerNode); ++i) {
    workers_.push_back(std::make_unique<worker>());
    std::seed_seq seed{net_->opts_.seed, uint64_t(std::hash<std::string>{}(id_)), uint64_t(i)};
    workers_.back()->rng.seed(seed);
  }
}

Node::~Node() {
  Stop();  // joins the threads that stopped the node from their own delivery
  // Destroyed on a delivery thread of its own (its last owner let go in a
  // hand-over): that thread cannot be joined from itself.
  for (auto& t : selfStopped_) t.detach();
}

void Node::AddReactor(const std::string& name, const std::shared_ptr<p2p::Reactor>& r) {
  std::lock_guard<std::mutex> l(mtx_);
  for (const auto& d : r->GetChannels()) {
    if (byChannel_.count(d.ID))
      throw errors::Panic(format::Sprintf("Channel %X has multiple reactors (%s)", d.ID, name));
    byChannel_[d.ID] = r;
  }
  reactors_.push_back(r);
}

errors::Error Node::Start() {
  if (running_.load()) return errors::Error::New(format::Sprintf("memswitch node %s already started", id_));
  joinSelfStopped();
  {
    // Links made while the node was stopped (or stopping) end here, on
    // both sides: the node begins with no peers, and its reactors, added
    // since, never saw those.
    std::map<std::string, std::shared_ptr<memPeer>> left;
    {
      std::lock_guard<std::mutex> l(mtx_);
      left.swap(peers_);
    }
    const auto reason = errors::Error::New("switch stopped");
    for (const auto& [id, p] : left) {
      static_cast<void>(p->Stop());  // stopped already is fine
      if (auto remote = p->remote_.lock()) remote->removePeer(id_, reason);
    }
  }
  for (auto& w : workers_) {
    // A start after a stop begins as the first did: what waited for the
    // stopped node came from peers that stopped with it.
    uint64_t epoch = 0;
    {
      std::lock_guard<std::mutex> l(w->mtx);
      w->queue = {};
      w->wakeAt = steady::time_point::max();
      w->rung = false;
      w->stop = false;
      epoch = w->epoch.fetch_add(1) + 1;
    }
    // Stop joined the last start's thread, or kept it aside when stopped
    // from its own delivery.
    worker* wp = w.get();
    w->thread = std::thread([this, wp, epoch] { run(*wp, epoch); });
  }
  cut_ = false;  // a started node is a new process
  running_ = true;
  std::vector<std::shared_ptr<p2p::Reactor>> rs;
  {
    std::lock_guard<std::mutex> l(mtx_);
    rs = reactors_;
  }
  for (size_t i = 0; i < rs.size(); ++i) {
    if (auto err = rs[i]->Start()) {
      // Not left half running: the reactors started so far stop, and the
      // delivery threads end.
      rs.resize(i);
      if (running_.exchange(false)) halt(rs);
      return err;
    }
  }
  return {};
}

void Node::Stop() {
  if (!running_.exchange(false)) {
    joinSelfStopped();
    return;
  }
  std::vector<std::shared_ptr<p2p::Reactor>> rs;
  {
    std::lock_guard<std::mutex> l(mtx_);
    rs = reactors_;
  }
  halt(rs);
}

void Node::halt(const std::vector<std::shared_ptr<p2p::Reactor>>& started) {
  std::map<std::string, std::shared_ptr<memPeer>> peers;
  {
    std::lock_guard<std::mutex> l(mtx_);
    peers = peers_;
  }
  const auto reason = errors::Error::New("switch stopped");
  for (const auto& [id, p] : peers) {
    if (auto remote = p->remote_.lock()) remote->removePeer(id_, reason);
    removePeer(id, reason);
  }
  for (const auto& r : started) static_cast<void>(r->Stop());  // a reactor never started is fine
  {
    // A stopped node lets go of its reactors (and what they hold: a
    // restarted node opens the same databases).
    std::lock_guard<std::mutex> l(mtx_);
    reactors_.clear();
    byChannel_.clear();
  }
  for (auto& w : workers_) {
    {
      std::lock_guard<std::mutex> l(w->mtx);
      w->stop = true;
    }
    w->cv.notify_all();
    w->roomCv.notify_all();
  }
  joinSelfStopped();
  for (auto& w : workers_) {
    if (!w->thread.joinable()) continue;
    if (w->thread.get_id() == std::this_thread::get_id()) {
      // Stopped from its own delivery: it returns after this message and
      // is joined later (a detached thread could outlive the node).
      std::lock_guard<std::mutex> l(selfStoppedMtx_);
      selfStopped_.push_back(std::move(w->thread));
    } else {
      w->thread.join();
    }
  }
}

void Node::joinSelfStopped() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> l(selfStoppedMtx_);
    for (auto& t : selfStopped_) {
      if (t.get_id() != std::this_thread::get_id()) ended.push_back(std::move(t));
    }
    std::erase_if(selfStopped_, [](const std::thread& t) { return !t.joinable(); });
  }
  for (auto& t : ended) t.join();
}

void Node::addPeer(const std::shared_ptr<memPeer>& p) {
  std::lock_guard<std::mutex> l(mtx_);
  peers_[p->ID()] = p;
}

void Node::removePeer(const std::string& id, const errors::Error& reason) {
  std::shared_ptr<memPeer> p;
  std::vector<std::shared_ptr<p2p::Reactor>> rs;
  {
    std::lock_guard<std::mutex> l(mtx_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return;
    p = it->second;
    peers_.erase(it);
    rs = reactors_;
  }
  static_cast<void>(p->Stop());  // stopped already by the other side is fine
  for (auto& w : workers_) {
    // Under the lock: a sender between its check and its wait sees the stop.
    std::lock_guard<std::mutex> g(w->mtx);
    w->roomCv.notify_all();
  }
  for (const auto& r : rs) r->RemovePeer(p, reason);
}

std::vector<PeerPtr> Node::Peers() const {
  std::lock_guard<std::mutex> l(mtx_);
  std::vector<PeerPtr> out;
  for (const auto& [id, p] : peers_) out.push_back(p);
  return out;
}

PeerPtr Node::GetPeer(const p2p::ID& id) const {
  std::lock_guard<std::mutex> l(mtx_);
  auto it = peers_.find(id);
  return it == peers_.end() ? nullptr : it->second;
}

sync::Queue<bool> Node::Broadcast(uint8_t chID, std::vector<uint8_t> msgBytes) {
  const auto peers = Peers();
  sync::Queue<bool> results(peers.size());
  const conn::Msg msg(std::move(msgBytes));
  for (const auto& p : peers) {
    auto mp = std::static_pointer_cast<memPeer>(p);
    static_cast<void>(results.TrySend(mp->send(chID, msg, false)));  // room for every result
  }
  results.Close();
  return results;
}

void Node::StopPeerForError(const PeerPtr& peer, const errors::Error& reason) {
  {
    std::lock_guard<std::mutex> l(mtx_);
    stopped_.emplace_back(peer->ID(), reason.Text());
  }
  auto mp = std::static_pointer_cast<memPeer>(peer);
  if (auto remote = mp->remote_.lock()) remote->removePeer(id_, reason);
  removePeer(peer->ID(), reason);
}

void Node::MarkPeerAsGood(const PeerPtr& peer) {
  std::lock_guard<std::mutex> l(mtx_);
  ++good_[peer->ID()];
}

std::map<std::string, int> Node::Good() const {
  std::lock_guard<std::mutex> l(mtx_);
  return good_;
}

std::vector<std::pair<std::string, std::string>> Node::Stopped() const {
  std::lock_guard<std::mutex> l(mtx_);
  return stopped_;
}

Traffic Node::traffic() const {
  std::lock_guard<std::mutex> l(mtx_);
  return traffic_;
}

Node::worker& Node::workerOf(const memPeer& from) { return *workers_[from.worker_ % workers_.size()]; }

bool Node::deliver(const std::shared_ptr<memPeer>& from, uint8_t ch, conn::Msg msg, bool wait, bool* full) {
  {
    std::lock_guard<std::mutex> l(mtx_);
    if (!running_ || !byChannel_.count(ch)) return false;
  }
  auto& w = workerOf(*from);
  std::unique_lock<std::mutex> l(w.mtx);
  if (wait) {
    const auto sender = from->twin();
    const auto deadline = steady::now() + net_->opts_.sendTimeout;
    const bool room = w.roomCv.wait_until(l, deadline, [&] {
      return from->pending_ < net_->opts_.queueCapacity || w.stop || !from->IsRunning() ||
             (sender && !sender->IsRunning());
    });
    // The wait also ends when the sending side stops first (a disconnect
    // stops the two sides one after the other): that is no room either.
    if (!room || w.stop || !from->IsRunning() || (sender && !sender->IsRunning())) return false;
  } else if (full != nullptr && from->pending_ >= net_->opts_.queueCapacity) {
    *full = true;
    return false;
  }
  const auto delay = net_->draw(w.rng);
  if (!delay) return true;  // lost on the way; the sender cannot tell
  auto at = steady::now() + *delay;
  if (at < from->lastAt_) at = from->lastAt_;
  from->lastAt_ = at;
  ++from->pending_;
  w.queue.push(item{at, seq_++, from, ch, std::move(msg)});
  // The alarm is asked only when it would otherwise wake the delivery
  // thread later than the slack allows: each wake-up of a loaded machine's
  // thread could cost the sender its core, 31 times per announcement.
  if (w.wakeAt > at + net_->slack_) {
    w.wakeAt = at + net_->slack_;
    net_->wakeAt(&w, at);
  }
  return true;
}

void Node::waitForAlarm(worker& w, std::unique_lock<std::mutex>& l) {
  w.cv.wait(l, [&w] { return w.rung || w.stop; });
  w.rung = false;
}

void Node::run(worker& w, uint64_t epoch) {
  sync::NameThread("zyx-deliver");
  std::vector<item> due;
  std::unique_lock<std::mutex> l(w.mtx);
  for (;;) {
    if (w.stop || w.epoch.load() != epoch) return;
    if (w.queue.empty()) {
      w.wakeAt = steady::time_point::max();
      waitForAlarm(w, l);
      continue;
    }
    const auto now = steady::now();
    const auto first = w.queue.top().at;
    if (now < first) {
      if (w.wakeAt > first + net_->slack_) {
        w.wakeAt = first + net_->slack_;
        net_->wakeAt(&w, first);
      }
      waitForAlarm(w, l);
      continue;
    }
    // Everything due by now, in the queue's order: per link, the order sent.
    // Moved out: the order looks only at the time and the sequence, which
    // stay as they were until the pop.
    w.wakeAt = steady::time_point::min();
    while (!w.queue.empty() && w.queue.top().at <= now) {
      due.push_back(std::move(const_cast<item&>(w.queue.top())));
      w.queue.pop();
      --due.back().from->pending_;
    }
    l.unlock();
    w.roomCv.notify_all();
    for (const auto& it : due) {
      if (w.epoch.load() != epoch) break;  // the node stopped and started again meanwhile
      handOver(it);
    }
    due.clear();
    l.lock();
    if (w.stop || w.epoch.load() != epoch) return;
    w.wakeAt = steady::time_point::max();  // what the alarm still holds for it may come late
  }
}

void Network::ring() {
  sync::NameThread("zyx-alarm");
  auto& a = *alarm_;
  std::vector<Node::worker*> due;
  std::unique_lock<std::mutex> l(a.mtx);
  for (;;) {
    if (a.stop) return;
    if (a.due.empty()) {
      a.wakeAt = steady::time_point::max();
      a.cv.wait(l);
      continue;
    }
    const auto now = steady::now();
    const auto first = a.due.top().at;
    if (now < first) {
      a.wakeAt = first + slack_;
      a.cv.wait_until(l, a.wakeAt);
      continue;
    }
    a.wakeAt = steady::time_point::min();
    while (!a.due.empty() && a.due.top().at <= now) {
      due.push_back(a.due.top().w);
      a.due.pop();
    }
    l.unlock();
    std::sort(due.begin(), due.end());
    due.erase(std::unique(due.begin(), due.end()), due.end());
    for (auto* w : due) {
      {
        // Under the worker's lock: it looks at the flag and waits in one go.
        std::lock_guard<std::mutex> g(w->mtx);
        w->rung = true;
      }
      // Outside it: woken under the lock, the thread would find it held and
      // sleep once more.
      w->cv.notify_one();
    }
    due.clear();
    l.lock();
  }
}

void Node::handOver(const item& it) {
  std::shared_ptr<p2p::Reactor> r;
  {
    std::lock_guard<std::mutex> g(mtx_);
    auto found = byChannel_.find(it.ch);
    if (found != byChannel_.end()) r = found->second;
  }
  if (r && it.from->IsRunning() && running_ && !cut_) r->Receive(it.ch, it.from, it.msg.Bytes());
}

// ---- peer ----

memPeer::memPeer(std::weak_ptr<Node> local, std::weak_ptr<Node> remote, std::string remoteID, bool outbound)
    : BaseService(log::NewNopLogger(), "Peer", this),
      local_(std::move(local)),
      remote_(std::move(remote)),
      remoteID_(std::move(remoteID)),
      outbound_(outbound),
      info_(std::make_shared<DefaultNodeInfo>()) {
  info_->DefaultNodeID = remoteID_;
  info_->Moniker = remoteID_;
  addr_.ID = remoteID_;
}

std::optional<std::any> memPeer::Get(const std::string& key) const {
  std::lock_guard<std::mutex> l(dataMtx_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

void memPeer::Set(const std::string& key, std::any value) {
  std::lock_guard<std::mutex> l(dataMtx_);
  data_[key] = std::move(value);
}

bool memPeer::Send(uint8_t chID, conn::Msg msg) { return send(chID, std::move(msg), true); }

bool memPeer::TrySend(uint8_t chID, conn::Msg msg) {
  if (!IsRunning()) return false;
  auto remote = remote_.lock();
  auto twin = twin_.lock();
  if (!remote || !twin) return false;
  if (auto local = local_.lock(); local && local->cut_) return true;  // nothing leaves a killed node
  bool full = false;
  return remote->deliver(twin, chID, std::move(msg), false, &full) && !full;
}

bool memPeer::send(uint8_t chID, conn::Msg msg, bool wait) {
  if (!IsRunning()) return false;
  auto remote = remote_.lock();
  auto twin = twin_.lock();
  if (!remote || !twin) return false;
  if (auto local = local_.lock()) {
    if (local->cut_) return true;  // a dead sender learns nothing
    std::lock_guard<std::mutex> l(local->mtx_);
    local->traffic_.sentBytes[chID] += msg.size();
    ++local->traffic_.sentMsgs[chID];
  }
  return remote->deliver(twin, chID, std::move(msg), wait, nullptr);
}

}  // namespace zyx::vestragraph::p2p::memswitch
