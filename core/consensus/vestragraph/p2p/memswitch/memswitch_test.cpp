#include "core/consensus/vestragraph/p2p/memswitch/memswitch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/p2p/base_reactor.h"

namespace zyx::vestragraph::p2p::memswitch {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr uint8_t kChannel = 0x60;

// A message: the sender's number, its sequence number, the time it was
// sent and a tail whose bytes follow from the first two (a message handed
// over with another's bytes, or cut short, shows).
std::vector<uint8_t> encode(uint32_t sender, uint32_t seq, size_t tail) {
  std::vector<uint8_t> b(16 + tail);
  const int64_t sent = steady::now().time_since_epoch().count();
  std::memcpy(b.data(), &sender, 4);
  std::memcpy(b.data() + 4, &seq, 4);
  std::memcpy(b.data() + 8, &sent, 8);
  for (size_t i = 0; i < tail; ++i) b[16 + i] = static_cast<uint8_t>(sender * 31 + seq * 7 + i);
  return b;
}

struct Got {
  uint32_t sender;
  uint32_t seq;
  std::string from;                // the peer it came through
  std::chrono::nanoseconds after;  // from sending to the hand-over
  bool intact;
  std::thread::id thread;  // the delivery thread that handed it over
};

class Recorder final : public BaseReactor {
 public:
  Recorder() : BaseReactor("Recorder", this) {}
  std::vector<conn::ChannelDescriptor> GetChannels() override { return {{.ID = kChannel, .Priority = 1}}; }
  void Receive(uint8_t, const PeerPtr& peer, std::span<const uint8_t> b) override {
    const auto now = steady::now().time_since_epoch().count();
    Got g{};
    int64_t sent = 0;
    g.intact = b.size() >= 16;
    if (g.intact) {
      std::memcpy(&g.sender, b.data(), 4);
      std::memcpy(&g.seq, b.data() + 4, 4);
      std::memcpy(&sent, b.data() + 8, 8);
      for (size_t i = 16; i < b.size(); ++i) {
        if (b[i] != static_cast<uint8_t>(g.sender * 31 + g.seq * 7 + (i - 16))) g.intact = false;
      }
    }
    g.from = peer->ID();
    g.after = std::chrono::nanoseconds(now - sent);
    g.thread = std::this_thread::get_id();
    std::function<void()> first;
    {
      std::lock_guard<std::mutex> l(mu_);
      got_.push_back(g);
      cv_.notify_all();
      first.swap(onFirst_);
    }
    if (first) first();
  }
  // Runs once, on the delivery thread, after the first message is recorded.
  void OnFirst(std::function<void()> f) {
    std::lock_guard<std::mutex> l(mu_);
    onFirst_ = std::move(f);
  }
  // Waits (up to a minute, a failure then) until n messages came.
  std::vector<Got> WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, 60s, [&] { return got_.size() >= n; });
    return got_;
  }
  std::vector<Got> Now() {
    std::lock_guard<std::mutex> l(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Got> got_;
  std::function<void()> onFirst_;
};

// How the receiver lives before the messages that are counted: started
// once, or stopped while earlier messages still wait for it and started
// again with a new reactor (by the test, or by its reactor on its own
// delivery thread, whose batch is then cut short).
enum class Life { kStartedOnce, kRestarted, kRestartedFromDelivery };

struct Case {
  const char* name;
  Options opts;
  bool broadcast;  // else Send to the one receiver
  size_t tail;
  Life life = Life::kStartedOnce;
};

// Three senders to one receiver, each through Send or Broadcast: every
// message comes once, through its sender's peer, intact, in the order sent
// and never before its least delay, whatever the delivery threads, the
// slack that lets several share a wake-up, the room per link and the loss
// (then what comes is still in order and never twice); and so again on a
// receiver started after a stop, which hands over nothing sent before it.
TEST(MemSwitch, EachLinkDeliversOnceInOrderNeverEarly) {
  const Case cases[] = {
      {"fixed delay, one thread", {.minDelay = 200us, .maxDelay = 200us, .seed = 1, .threadsPerNode = 1}, false, 8},
      {"spread, default slack", {.minDelay = 100us, .maxDelay = 2ms, .seed = 2}, false, 100},
      {"spread, wide slack, broadcast",
       {.minDelay = 100us, .maxDelay = 2ms, .seed = 3, .threadsPerNode = 3, .batchSlack = 3ms},
       true,
       300},
      {"no slack", {.minDelay = 0us, .maxDelay = 1ms, .seed = 4, .batchSlack = 0us}, false, 0},
      {"room for two, senders wait",
       {.minDelay = 50us, .maxDelay = 500us, .seed = 5, .queueCapacity = 2, .batchSlack = 1ms},
       false,
       40},
      {"lossy broadcast", {.minDelay = 100us, .maxDelay = 1ms, .loss = 0.3, .seed = 6}, true, 20},
      {"restarted receiver", {.minDelay = 100us, .maxDelay = 2ms, .seed = 7}, false, 30, Life::kRestarted},
      {"restarted receiver, room for two",
       {.minDelay = 50us, .maxDelay = 500us, .seed = 8, .queueCapacity = 2, .batchSlack = 1ms},
       false,
       10,
       Life::kRestarted},
      {"restarted from its own delivery, one thread",
       {.minDelay = 100us, .maxDelay = 1ms, .seed = 9, .threadsPerNode = 1, .batchSlack = 2ms},
       false,
       10,
       Life::kRestartedFromDelivery},
  };
  constexpr uint32_t kSenders = 3;
  constexpr uint32_t kPerSender = 400;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Network net(c.opts);
    auto recv = net.AddNode("r");
    auto rec = std::make_shared<Recorder>();
    auto before = std::make_shared<Recorder>();  // the receiver's reactor before its restart
    recv->AddReactor("rec", c.life == Life::kStartedOnce ? rec : before);
    ASSERT_FALSE(recv->Start());
    std::vector<std::shared_ptr<Node>> senders;
    for (uint32_t s = 0; s < kSenders; ++s) {
      senders.push_back(net.AddNode("s" + std::to_string(s)));
      senders.back()->AddReactor("rec", std::make_shared<Recorder>());
      ASSERT_FALSE(senders.back()->Start());
      net.Connect(senders.back(), recv);
    }
    if (c.life != Life::kStartedOnce) {
      // Messages of earlier senders (numbered from kSenders on) are on their
      // way when the receiver stops; none may come after its new start.
      std::promise<errors::Error> restarted;
      auto restart = [&] {
        recv->Stop();
        recv->AddReactor("rec", rec);
        restarted.set_value(recv->Start());
      };
      if (c.life == Life::kRestartedFromDelivery) before->OnFirst(restart);
      for (uint32_t s = 0; s < kSenders; ++s) {
        for (uint32_t i = 0; i < 50; ++i) (void)senders[s]->Broadcast(kChannel, encode(kSenders + s, i, c.tail));
      }
      if (c.life == Life::kRestarted) restart();
      auto started = restarted.get_future();
      ASSERT_EQ(started.wait_for(60s), std::future_status::ready);
      ASSERT_FALSE(started.get());
      EXPECT_TRUE(recv->Start()) << "a running node started again";
      for (const auto& s : senders) {
        EXPECT_FALSE(s->GetPeer("r")) << "a peer outlived the receiver's stop";
        net.Connect(s, recv);
      }
    }
    std::vector<std::thread> ts;
    for (uint32_t s = 0; s < kSenders; ++s) {
      ts.emplace_back([&, s] {
        auto peer = senders[s]->GetPeer("r");
        for (uint32_t i = 0; i < kPerSender; ++i) {
          if (c.broadcast) {
            (void)senders[s]->Broadcast(kChannel, encode(s, i, c.tail));
          } else {
            EXPECT_TRUE(peer->Send(kChannel, conn::Msg(encode(s, i, c.tail))));
          }
          if (i % 50 == 0) std::this_thread::sleep_for(1ms);  // some messages alone, some in bursts
        }
      });
    }
    for (auto& t : ts) t.join();
    std::vector<Got> got;
    if (c.opts.loss == 0) {
      got = rec->WaitFor(kSenders * kPerSender);
    } else {
      // What is not lost has come once the longest delay and slack passed.
      std::this_thread::sleep_for(c.opts.maxDelay + 2 * c.opts.maxDelay + 100ms);
      got = rec->Now();
    }
    net.Stop();
    if (c.opts.loss == 0) {
      EXPECT_EQ(got.size(), size_t{kSenders} * kPerSender);
    } else {
      EXPECT_GT(got.size(), size_t{kSenders} * kPerSender / 2);
      EXPECT_LT(got.size(), size_t{kSenders} * kPerSender);
    }
    std::map<uint32_t, int64_t> last;
    // A link's messages go through one delivery thread, which keeps their
    // order: a second thread on one queue would hand them over out of turn.
    std::map<uint32_t, std::thread::id> through;
    for (const auto& g : got) {
      ASSERT_TRUE(g.intact);
      ASSERT_LT(g.sender, kSenders) << "sent before the receiver's restart";
      EXPECT_EQ(g.from, "s" + std::to_string(g.sender));
      EXPECT_EQ(through.try_emplace(g.sender, g.thread).first->second, g.thread)
          << "sender " << g.sender << " seq " << g.seq << " came through a second thread";
      auto [it, first] = last.try_emplace(g.sender, -1);
      ASSERT_GT(int64_t{g.seq}, it->second) << "sender " << g.sender << " out of order or twice";
      if (c.opts.loss == 0) {
        ASSERT_EQ(int64_t{g.seq}, it->second + 1) << "sender " << g.sender << " lost one";
      }
      it->second = g.seq;
      EXPECT_GE(g.after, c.opts.minDelay) << "sender " << g.sender << " seq " << g.seq << " came early";
    }
  }
}

// A node that stops while messages wait for it hands none of them over
// after its stop, and a sender waiting for room on it is let go at once
// (not at its send timeout).
TEST(MemSwitch, StopEndsDeliveryAndReleasesWaitingSenders) {
  Network net({.minDelay = 300ms, .maxDelay = 300ms, .queueCapacity = 1, .sendTimeout = 600s, .batchSlack = 0us});
  auto a = net.AddNode("a"), b = net.AddNode("b");
  auto rec = std::make_shared<Recorder>();
  b->AddReactor("rec", rec);
  a->AddReactor("rec", std::make_shared<Recorder>());
  ASSERT_FALSE(a->Start());
  ASSERT_FALSE(b->Start());
  net.Connect(a, b);
  auto peer = a->GetPeer("b");
  ASSERT_TRUE(peer->Send(kChannel, conn::Msg(encode(0, 0, 4))));
  auto waiting = std::async(std::launch::async, [&] { return peer->Send(kChannel, conn::Msg(encode(0, 1, 4))); });
  std::this_thread::sleep_for(20ms);  // most likely waiting for room by now; a later Send fails the same
  b->Stop();
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready) << "a sender waiting for room was not let go";
  EXPECT_FALSE(waiting.get());
  std::this_thread::sleep_for(400ms);  // past the first message's time
  EXPECT_TRUE(rec->Now().empty());
  net.Stop();
}

// A reactor that refuses to start.
class Refuser final : public BaseReactor {
 public:
  Refuser() : BaseReactor("Refuser", this) {}
  std::vector<conn::ChannelDescriptor> GetChannels() override { return {{.ID = kChannel + 1, .Priority = 1}}; }
  errors::Error OnStart() override { return errors::Error::New("refused"); }
};

// A start that fails part way leaves the node stopped, not half running:
// the reactor that had started is stopped, nothing reaches the node, and a
// start with new reactors works as after a Stop.
TEST(MemSwitch, FailedStartLeavesTheNodeStopped) {
  Network net({.minDelay = 100us, .maxDelay = 100us});
  auto r = net.AddNode("r"), s = net.AddNode("s");
  s->AddReactor("rec", std::make_shared<Recorder>());
  ASSERT_FALSE(s->Start());
  auto first = std::make_shared<Recorder>();
  r->AddReactor("rec", first);
  r->AddReactor("refuser", std::make_shared<Refuser>());
  const auto err = r->Start();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "refused");
  EXPECT_FALSE(r->IsRunning());
  EXPECT_FALSE(first->IsRunning()) << "a reactor of the failed start still runs";
  net.Connect(s, r);
  EXPECT_FALSE(s->GetPeer("r")->Send(kChannel, conn::Msg(encode(0, 0, 4))))
      << "a node that failed to start took a message";

  auto rec = std::make_shared<Recorder>();
  r->AddReactor("rec", rec);
  ASSERT_FALSE(r->Start());
  net.Disconnect(s, r, errors::Error::New("again"));
  net.Connect(s, r);
  EXPECT_TRUE(s->GetPeer("r")->Send(kChannel, conn::Msg(encode(0, 1, 4))));
  const auto got = rec->WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].seq, 1u);
  net.Stop();
}

// A link made to a node while it is stopped (before its first start, or
// after a stop) ends when the node starts: it begins with no peers, its
// other side holds none for it, and a new link carries messages both ways.
TEST(MemSwitch, StartEndsLinksMadeWhileStopped) {
  for (const bool ranBefore : {false, true}) {
    SCOPED_TRACE(ranBefore ? "stopped after a run" : "never started");
    Network net({.minDelay = 100us, .maxDelay = 100us});
    auto a = net.AddNode("a"), b = net.AddNode("b");
    auto recA = std::make_shared<Recorder>();
    a->AddReactor("rec", recA);
    ASSERT_FALSE(a->Start());
    if (ranBefore) {
      b->AddReactor("rec", std::make_shared<Recorder>());
      ASSERT_FALSE(b->Start());
      b->Stop();
    }
    net.Connect(a, b);
    ASSERT_NE(a->GetPeer("b"), nullptr);
    EXPECT_FALSE(a->GetPeer("b")->Send(kChannel, conn::Msg(encode(0, 0, 4)))) << "a stopped node took a message";

    auto recB = std::make_shared<Recorder>();
    b->AddReactor("rec", recB);
    ASSERT_FALSE(b->Start());
    EXPECT_TRUE(b->Peers().empty()) << "a link made while stopped outlived the start";
    EXPECT_EQ(a->GetPeer("b"), nullptr) << "the other side kept its peer for the restarted node";

    net.Connect(a, b);
    ASSERT_NE(a->GetPeer("b"), nullptr);
    ASSERT_NE(b->GetPeer("a"), nullptr);
    EXPECT_TRUE(a->GetPeer("b")->Send(kChannel, conn::Msg(encode(0, 1, 4))));
    EXPECT_TRUE(b->GetPeer("a")->Send(kChannel, conn::Msg(encode(1, 2, 4))));
    const auto toB = recB->WaitFor(1);
    const auto toA = recA->WaitFor(1);
    ASSERT_EQ(toB.size(), 1u);
    ASSERT_EQ(toA.size(), 1u);
    EXPECT_EQ(toB[0].seq, 1u);
    EXPECT_EQ(toA[0].seq, 2u);
    net.Stop();
  }
}

// Set when the thread that touched it ends.
struct ExitNote {
  std::shared_ptr<std::atomic<bool>> ended;
  ~ExitNote() {
    if (ended) ended->store(true);
  }
};
thread_local ExitNote exitNote;

// A delivery thread that stops its own node cannot be joined there; it is
// joined by whatever comes next (a Stop, a Start or the node's end), so no
// thread of the node outlives that call.
TEST(MemSwitch, SelfStoppedDeliveryThreadIsJoinedByTheNextCall) {
  enum class Next { kStop, kStart, kDestroy };
  const std::pair<const char*, Next> cases[] = {
      {"stop", Next::kStop}, {"start", Next::kStart}, {"destruction", Next::kDestroy}};
  for (const auto& [name, next] : cases) {
    SCOPED_TRACE(name);
    auto net = std::make_unique<Network>(Options{.minDelay = 100us, .maxDelay = 100us, .threadsPerNode = 1});
    auto r = net->AddNode("r"), s = net->AddNode("s");
    s->AddReactor("rec", std::make_shared<Recorder>());
    ASSERT_FALSE(s->Start());
    auto rec = std::make_shared<Recorder>();
    r->AddReactor("rec", rec);
    ASSERT_FALSE(r->Start());
    net->Connect(s, r);
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> stopped, gate;
    auto opened = gate.get_future().share();
    rec->OnFirst([&, opened] {
      exitNote.ended = ended;
      r->Stop();
      stopped.set_value();
      opened.wait();
    });
    ASSERT_TRUE(s->GetPeer("r")->Send(kChannel, conn::Msg(encode(0, 0, 4))));
    auto done = stopped.get_future();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(r->IsRunning());
    gate.set_value();
    switch (next) {
      case Next::kStop: r->Stop(); break;
      case Next::kStart:
        r->AddReactor("rec", std::make_shared<Recorder>());
        ASSERT_FALSE(r->Start());
        break;
      case Next::kDestroy:
        net.reset();
        r.reset();
        break;
    }
    EXPECT_TRUE(ended->load()) << "the self-stopped delivery thread outlived the next call";
  }
}

}  // namespace
}  // namespace zyx::vestragraph::p2p::memswitch
