/*
 * Drives real MConnections over in-process pairs of secret connections and checks what reaches the
 * wire, the callbacks and the status report. A test either starts both ends and lets Seen collect
 * messages and errors, or starts one end and plays the peer by hand, reading raw packets with
 * PacketReader and writing encoded ones. Callbacks run on the connection's own routines, so
 * results are awaited or polled with a bound before they are compared. Pings, pong time-outs and
 * statistics are triggered through ManualTime, while GateConn stalls the send routine to hold a
 * queue full.
 */
#include "core/consensus/vestragraph/p2p/conn/connection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <thread>

#include "core/consensus/vestragraph/p2p/conn/packets.h"
#include "core/consensus/vestragraph/p2p/conn/testutil_test.h"
#include "libs/amino/amino.h"

namespace zyx::vestragraph::p2p::conn {
namespace {

using testutil::CountingConn;
using testutil::LoopbackPair;
using testutil::SecretPair;
using testutil::SocketPairOrDie;

using namespace std::chrono_literals;

// What one end's callbacks saw.
// Held by the callbacks too: a routine may report after the test is done.
struct Seen : std::enable_shared_from_this<Seen> {
  // Guards msgs and errs, which the connection's routines append to while the test thread waits on
  // cv or reads them.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> msgs;
  std::vector<std::string> errs;

  // The callback owns a reference to this object through shared_from_this, so a Seen has to be
  // created with make_shared; on a plain local the call would throw bad_weak_ptr.
  ReceiveCbFunc OnReceive() {
    return [self = shared_from_this()](uint8_t ch, std::span<const uint8_t> b) {
      std::lock_guard<std::mutex> lk(self->mu);
      // Copied because the span points into a buffer that the channel reuses for its next message.
      self->msgs.emplace_back(ch, std::vector<uint8_t>(b.begin(), b.end()));
      self->cv.notify_all();
    };
  }
  ErrorCbFunc OnError() {
    return [self = shared_from_this()](const errors::Error& e) {
      std::lock_guard<std::mutex> lk(self->mu);
      self->errs.push_back(e.Text());
      self->cv.notify_all();
    };
  }
  // Waits for at least n messages and returns false after 10 s, so a lost message fails the test
  // instead of hanging it. The predicate is tested before sleeping, which means messages that came
  // earlier count too.
  bool WaitMsgs(size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, 10s, [&] { return msgs.size() >= n; });
  }
  // Returns at the first report; a test that cares about duplicates checks the size of Errs()
  // afterwards.
  bool WaitErr() {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, 10s, [&] { return !errs.empty(); });
  }
  // Returns a copy taken under the lock, so the caller can compare it while a routine may still be
  // reporting.
  std::vector<std::string> Errs() {
    std::lock_guard<std::mutex> lk(mu);
    return errs;
  }
};

// Without an argument each call makes its own ManualTime, so two ends configured this way share no
// clock and get no ticks from the test. A test that needs to drive pings, statistics or the flow
// clock passes a time source in and keeps the pointer.
MConnConfig TestConfig(std::shared_ptr<TimeSource> time = nullptr) {
  MConnConfig c = DefaultMConnConfig();
  c.FlushThrottle = 1ms;
  c.Time = time ? time : std::make_shared<ManualTime>();
  return c;
}

// Reads raw packets from a secret connection: each packet's bytes on the
// wire (length prefix included).
class PacketReader {
 public:
  explicit PacketReader(SecretConnectionPtr sc) : sc_(std::move(sc)) {}
  // Decodes the length prefix as a varint, seven bits per byte with the low group first, then
  // takes that many bytes. For a full piece the prefix is 0x89 0x08: 9 + (8 << 7) = 1033, which
  // with the two prefix bytes makes the 1035 bytes the wire test expects.
  std::vector<uint8_t> Next() {
    std::vector<uint8_t> out;
    uint64_t len = 0;
    int shift = 0;
    for (;;) {
      const uint8_t b = Byte();
      out.push_back(b);
      len |= static_cast<uint64_t>(b & 0x7f) << shift;
      shift += 7;
      if ((b & 0x80) == 0) break;
    }
    for (uint64_t i = 0; i < len; ++i) out.push_back(Byte());
    return out;
  }
  // Yields the base packet type; callers cast it with dynamic_pointer_cast, which gives null when
  // another kind of packet arrived.
  std::shared_ptr<Packet> Decode(const std::vector<uint8_t>& wire) {
    std::shared_ptr<Packet> p;
    EXPECT_FALSE(Cdc().UnmarshalBinaryLengthPrefixed(wire, &p));
    return p;
  }

 private:
  // Refills when the buffer is used up and keeps whatever lies past the current packet for the
  // next call, since one read may return several packets. A read of zero bytes without an error
  // loops and reads again. A read error is thrown, which ends the running test as failed.
  uint8_t Byte() {
    while (pos_ == buf_.size()) {
      buf_.resize(2048);
      auto r = sc_->Read(buf_);
      if (r.err) throw std::runtime_error(r.err.Text());
      buf_.resize(r.value);
      pos_ = 0;
    }
    return buf_[pos_++];
  }
  SecretConnectionPtr sc_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
};

TEST(MConnectionTest, ConstructionRules) {
  auto [a, b] = SocketPairOrDie();
  MConnConfig bad = TestConfig();
  // Equal values are the boundary case: the pong time-out has to be strictly shorter than the ping
  // interval.
  bad.PongTimeout = bad.PingInterval;
  try {
    NewMConnectionWithConfig(a, {{.ID = 1, .Priority = 1}}, nullptr, nullptr, bad);
    FAIL();
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "pongTimeout must be less than pingInterval (otherwise, next ping will reset pong timer)");
  }
  try {
    NewMConnectionWithConfig(a, {{.ID = 1, .Priority = 0}}, nullptr, nullptr, TestConfig());
    FAIL();
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "Channel default priority must be a positive integer");
  }
  const ChannelDescriptor d = ChannelDescriptor{.ID = 7, .Priority = 1}.FillDefaults();
  EXPECT_EQ(d.SendQueueCapacity, 1);
  EXPECT_EQ(d.RecvBufferCapacity, 4096);
  EXPECT_EQ(d.RecvMessageCapacity, 22020096);
  // The longest packet for a 1024-byte payload is 1037 bytes, as the wire test below measures; the
  // allowance of 10 makes 1047.
  EXPECT_EQ(detail::maxPacketMsgSize(1024), 1047);
}

TEST(MConnectionTest, ChannelChoiceAndDecay) {
  using detail::ChannelLoad;
  struct Case {
    std::vector<ChannelLoad> loads;
    int want;
  };
  for (const auto& c : std::vector<Case>{
           {{{true, 0, 1}, {true, 0, 5}}, 0},        // a tie goes to the earlier channel
           {{{true, 1000, 1}, {true, 1000, 5}}, 1},  // 1000 against 200
           {{{false, 0, 1}, {true, 1000, 5}}, 1},    // only pending channels count
           {{{false, 0, 1}, {false, 0, 5}}, -1},
       }) {
    EXPECT_EQ(detail::pickChannel(c.loads), c.want);
  }
  int64_t sent = 10;
  std::vector<int64_t> steps;
  // Each step works on the truncated result of the one before: 10 gives 8, then 6.4 becomes 6,
  // then 4.8 becomes 4. Truncating just once at the end would give 5 (from 5.12).
  for (int i = 0; i < 3; ++i) steps.push_back(sent = detail::decayRecentlySent(sent));
  EXPECT_EQ(steps, (std::vector<int64_t>{8, 6, 4}));
}

// Only one end is an MConnection here; the test reads and writes the other end itself, so packet
// sizes and flags are seen exactly as sent.
TEST(MConnectionTest, PacketsOnTheWire) {
  auto [rawA, rawB] = LoopbackPair();
  auto [scA, scB] = SecretPair(rawA, rawB);
  ASSERT_TRUE(scA && scB);
  auto time = std::make_shared<ManualTime>();
  auto seen = std::make_shared<Seen>();
  auto mc = NewMConnectionWithConfig(scA, {{.ID = 0x30, .Priority = 1, .SendQueueCapacity = 10}}, seen->OnReceive(),
                                     seen->OnError(), TestConfig(time));
  ASSERT_FALSE(mc->Start());
  PacketReader in(scB);

  // 2500 bytes: 1024 + 1024 + 452 in pieces of 1035, 1035 and 465 bytes.
  std::vector<uint8_t> msg(2500);
  // A varying pattern, so that a lost byte shifts the rest and breaks the comparison of the joined
  // pieces.
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(mc->Send(0x30, msg));
  std::vector<uint8_t> joined;
  std::vector<size_t> sizes;
  std::vector<int> eofs;
  for (int i = 0; i < 3; ++i) {
    auto wire = in.Next();
    sizes.push_back(wire.size());
    auto pm = std::dynamic_pointer_cast<PacketMsg>(in.Decode(wire));
    ASSERT_TRUE(pm);
    EXPECT_EQ(pm->ChannelID, 0x30);
    eofs.push_back(pm->EOF_);
    joined.insert(joined.end(), pm->Bytes.begin(), pm->Bytes.end());
  }
  // A piece that is not the last carries 11 bytes of framing (1024 + 11 = 1035). The last one
  // carries 13 (452 + 13 = 465), because the end flag takes two bytes and is left out of the
  // encoding while it is zero.
  EXPECT_EQ(sizes, (std::vector<size_t>{1035, 1035, 465}));
  EXPECT_EQ(eofs, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(joined, msg);

  // Exactly one payload: one 1037-byte packet.
  ASSERT_TRUE(mc->Send(0x30, std::vector<uint8_t>(1024, 1)));
  // The single full piece is also the last, so it carries the end flag (1024 + 13) and no empty
  // packet follows it.
  EXPECT_EQ(in.Next().size(), 1037u);

  // Keep-alive packets are 5 bytes: a ping out, a pong for a ping in.
  ASSERT_TRUE(time->Tick("ping"));
  auto ping = in.Next();
  EXPECT_EQ(ping.size(), 5u);
  EXPECT_TRUE(std::dynamic_pointer_cast<PacketPing>(in.Decode(ping)));
  // Checked without waiting, so the pong timer has to be armed before the ping can reach the peer.
  EXPECT_TRUE(time->Pending("pong"));
  const auto pongWire = Cdc().MustMarshalBinaryLengthPrefixed(PacketPong{});
  ASSERT_EQ(pongWire.size(), 5u);
  ASSERT_FALSE(scB->Write(pongWire).err);  // answers our ping: the pong timer goes
  ASSERT_FALSE(scB->Write(Cdc().MustMarshalBinaryLengthPrefixed(PacketPing{})).err);
  // Our pong was written ahead of this ping on the same ordered stream, so an answer to the ping
  // means the receive routine has already read the pong. The timer may still be cleared a moment
  // later on another thread, hence the polling below.
  auto pong = in.Next();
  EXPECT_EQ(pong, pongWire);
  for (int i = 0; i < 1000 && time->Pending("pong"); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(time->Pending("pong"));
  EXPECT_FALSE(mc->Stop());
  EXPECT_TRUE(seen->Errs().empty());
}

TEST(MConnectionTest, MessagesArriveWhole) {
  auto [rawA, rawB] = LoopbackPair();
  auto [scA, scB] = SecretPair(rawA, rawB);
  ASSERT_TRUE(scA && scB);
  auto sa = std::make_shared<Seen>(), sb = std::make_shared<Seen>();
  const std::vector<ChannelDescriptor> chs{
      {.ID = 0x30, .Priority = 1, .SendQueueCapacity = 10}, {.ID = 0x40, .Priority = 5, .RecvMessageCapacity = 2000}};
  // Kept for the sending end alone, whose flow clock and statistics tick are driven below.
  auto time = std::make_shared<ManualTime>();
  auto a = NewMConnectionWithConfig(scA, chs, sa->OnReceive(), sa->OnError(), TestConfig(time));
  auto b = NewMConnectionWithConfig(scB, chs, sb->OnReceive(), sb->OnError(), TestConfig());
  ASSERT_FALSE(a->Start());
  ASSERT_FALSE(b->Start());
  const std::vector<uint8_t> m2500(2500, 9);
  ASSERT_TRUE(a->Send(0x30, m2500));
  ASSERT_TRUE(a->Send(0x40, std::vector<uint8_t>(2000, 4)));  // exactly the receive limit
  ASSERT_TRUE(sb->WaitMsgs(2));
  {
    // The pieces interleave by priority; each message arrives whole.
    std::lock_guard<std::mutex> lk(sb->mu);
    // Keyed by channel because either message may be completed first.
    std::map<uint8_t, std::vector<uint8_t>> byChannel(sb->msgs.begin(), sb->msgs.end());
    EXPECT_EQ(byChannel[0x30], m2500);
    EXPECT_EQ(byChannel[0x40], std::vector<uint8_t>(2000, 4));
  }
  time->FlowClock().Sleep(200ms);  // closes the monitors' current sample
  const ConnectionStatus st = a->Status();
  ASSERT_EQ(st.Channels.size(), 2u);
  EXPECT_EQ(st.Channels[0].ID, 0x30);
  EXPECT_EQ(st.Channels[0].SendQueueCapacity, 10);
  EXPECT_EQ(st.Channels[1].Priority, 5);
  // The payloads add up to 4500 bytes and framing comes on top: 2535 bytes on the wire for the
  // first message and 2024 for the second.
  EXPECT_GT(st.SendMonitor.Bytes, 4500);
  // A statistics tick decays what each channel sent recently.
  const int64_t before = st.Channels[0].RecentlySent;
  // Strictly more than the payload, since the channel is charged for packet framing as well.
  ASSERT_GT(before, 2500);
  ASSERT_TRUE(time->Tick("stats"));
  int64_t after = before;
  // The tick is handled on another thread, so the status is polled for up to about 5 s. The loop
  // ends at the first change, and with a single tick given that change is exactly one decay step.
  for (int i = 0; i < 5000 && after == before; ++i) {
    std::this_thread::sleep_for(1ms);
    after = a->Status().Channels[0].RecentlySent;
  }
  EXPECT_EQ(after, detail::decayRecentlySent(before));

  // One byte over the limit stops the receiver, which reports it once.
  ASSERT_TRUE(a->Send(0x40, std::vector<uint8_t>(2001, 4)));
  ASSERT_TRUE(sb->WaitErr());
  EXPECT_EQ(sb->Errs(), (std::vector<std::string>{"received message exceeds available capacity: 2000 < 2001"}));
  EXPECT_FALSE(b->IsRunning());
  ASSERT_TRUE(sa->WaitErr());    // and the sender sees the link go
  static_cast<void>(a->Stop());  // the error has stopped it already
  EXPECT_EQ(sa->Errs().size(), 1u);
  EXPECT_EQ(a->String(), "MConn{" + scA->RemoteAddr().String() + "}");
}

// Holds every write until opened; tells when a write is waiting.
class GateConn final : public NetConn {
 public:
  // Sits beneath the secret connection. The gate starts disarmed so that the handshake's writes
  // pass, and a test arms it once the connection is started.
  explicit GateConn(NetConnPtr inner) : inner_(std::move(inner)) {}
  errors::Result<size_t> Read(std::span<uint8_t> buf) override { return inner_->Read(buf); }
  errors::Result<size_t> Write(amino::Window data) override {
    if (armed_) {
      // Announced before blocking, so a test that has waited on this signal knows the send routine
      // is inside a write and takes nothing more from the queues.
      waiting_.Close();
      open_.Wait();
    }
    return inner_->Write(data);
  }
  errors::Error Close() override {
    // Opens the gate before closing the link, so a write held here is released when the connection
    // stops.
    open_.Close();
    return inner_->Close();
  }
  Addr LocalAddr() const override { return inner_->LocalAddr(); }
  Addr RemoteAddr() const override { return inner_->RemoteAddr(); }
  errors::Error SetDeadline(Clock::time_point t) override { return inner_->SetDeadline(t); }
  errors::Error SetReadDeadline(Clock::time_point t) override { return inner_->SetReadDeadline(t); }
  errors::Error SetWriteDeadline(Clock::time_point t) override { return inner_->SetWriteDeadline(t); }

  // Atomic because the test thread sets it while the send routine may be reading it in Write.
  std::atomic<bool> armed_{false};
  sync::Signal waiting_;
  sync::Signal open_;

 private:
  NetConnPtr inner_;
};

TEST(MConnectionTest, TrySendWithCapacityOne) {
  auto [rawA, rawB] = SocketPairOrDie();
  auto gate = std::make_shared<GateConn>(rawA);
  auto [scA, scB] = SecretPair(gate, rawB);
  ASSERT_TRUE(scA && scB);
  auto sa = std::make_shared<Seen>();
  auto a = NewMConnectionWithConfig(
      scA, {{.ID = 0x20, .Priority = 1}, {.ID = 0x30, .Priority = 1}}, sa->OnReceive(), sa->OnError(), TestConfig());
  ASSERT_FALSE(a->Start());
  // The send routine stalls in the flush of a first message ...
  gate->armed_ = true;
  // Sent on another channel so that the stall leaves the queue of 0x30 empty.
  ASSERT_TRUE(a->Send(0x20, std::vector<uint8_t>{0}));
  gate->waiting_.Wait();
  // ... so what is queued now stays queued.
  EXPECT_TRUE(a->CanSend(0x30));
  EXPECT_TRUE(a->TrySend(0x30, std::vector<uint8_t>{1}));
  // No queue capacity was given, so the default of one message applies and the previous call has
  // filled it.
  EXPECT_FALSE(a->TrySend(0x30, std::vector<uint8_t>{2}));
  EXPECT_FALSE(a->CanSend(0x30));
  EXPECT_FALSE(a->TrySend(0x55, std::vector<uint8_t>{3})) << "unknown channel";

  gate->open_.Close();
  bool free = false;
  // Once the gate opens, the send routine drains the queue in its own time, so the channel is
  // polled for up to about 10 s.
  for (int i = 0; i < 10000 && !(free = a->CanSend(0x30)); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(free) << "free once the last piece is taken";
  EXPECT_FALSE(a->Stop());
  EXPECT_FALSE(a->Send(0x30, std::vector<uint8_t>{1})) << "not running";
}

TEST(MConnectionTest, ABlockedSendReturnsOnceTheConnectionStops) {
  auto [rawA, rawB] = SocketPairOrDie();
  auto gate = std::make_shared<GateConn>(rawA);
  auto [scA, scB] = SecretPair(gate, rawB);
  ASSERT_TRUE(scA && scB);
  auto sa = std::make_shared<Seen>();
  auto a = NewMConnectionWithConfig(
      scA, {{.ID = 0x20, .Priority = 1}, {.ID = 0x30, .Priority = 1}}, sa->OnReceive(), sa->OnError(), TestConfig());
  ASSERT_FALSE(a->Start());
  // The send routine stalls in a flush, and channel 0x30's one place is taken.
  gate->armed_ = true;
  ASSERT_TRUE(a->Send(0x20, std::vector<uint8_t>{0}));
  gate->waiting_.Wait();
  ASSERT_TRUE(a->TrySend(0x30, std::vector<uint8_t>{1}));

  // Declared after the connection it captures by reference, so on an early return the future is
  // destroyed first. That destructor waits for the task, which Send's own 10 s limit bounds.
  auto blocked = std::async(std::launch::async, [&a] { return a->Send(0x30, std::vector<uint8_t>{2}); });
  // The second message is counted once Send is past its running check.
  auto queued = [&a] {
    for (const auto& ch : a->Status().Channels) {
      if (ch.ID == 0x30) return ch.SendQueueSize;
    }
    return int64_t{0};
  };
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (queued() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  // One message sits in the queue and one is held by the waiting Send, which shows that a message
  // is counted before it gets its place.
  ASSERT_EQ(queued(), 2);

  const auto stopped = std::chrono::steady_clock::now();
  // The gate is never opened by hand here; closing the link does it, which also frees the stalled
  // send routine.
  EXPECT_FALSE(a->Stop());
  // Far sooner than the send time-out.
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(blocked.get());
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
  EXPECT_EQ(queued(), 1) << "the refused message is not counted";
}

TEST(MConnectionTest, PongTimeoutEvenWithALatePong) {
  for (const bool latePong : {false, true}) {
    auto [rawA, rawB] = LoopbackPair();
    auto [scA, scB] = SecretPair(rawA, rawB);
    ASSERT_TRUE(scA && scB);
    auto time = std::make_shared<ManualTime>();
    auto sa = std::make_shared<Seen>();
    auto a =
        NewMConnectionWithConfig(scA, {{.ID = 0x30, .Priority = 1}}, sa->OnReceive(), sa->OnError(), TestConfig(time));
    ASSERT_FALSE(a->Start());
    PacketReader in(scB);
    ASSERT_TRUE(time->Tick("ping"));
    // Reading the ping first makes sure that the pong timer is armed before the test fires it.
    ASSERT_EQ(in.Next().size(), 5u);
    ASSERT_TRUE(time->Fire("pong"));  // no answer within the time-out
    // A pong arriving after the timer has fired must not cancel the time-out, so both rounds
    // expect the same single error.
    if (latePong) {
      EXPECT_FALSE(scB->Write(Cdc().MustMarshalBinaryLengthPrefixed(PacketPong{})).err);
    }
    ASSERT_TRUE(sa->WaitErr());
    EXPECT_EQ(sa->Errs(), (std::vector<std::string>{"pong timeout"}));
    EXPECT_FALSE(a->IsRunning());
  }
}

TEST(MConnectionTest, StopsAndErrorsCloseOnce) {
  // A peer killed mid-stream: its socket shut down without a goodbye.
  {
    auto [rawA, rawB] = LoopbackPair();
    auto [scA, scB] = SecretPair(rawA, rawB);
    ASSERT_TRUE(scA && scB);
    auto sa = std::make_shared<Seen>();
    auto a = NewMConnectionWithConfig(
        scA, {{.ID = 0x30, .Priority = 1, .SendQueueCapacity = 100}}, sa->OnReceive(), sa->OnError(), TestConfig());
    ASSERT_FALSE(a->Start());
    // Results are ignored: the aim is to have traffic under way when the link dies, not to have
    // each message accepted.
    for (int i = 0; i < 20; ++i) a->TrySend(0x30, std::vector<uint8_t>(3000, 1));
    // Closes the raw link underneath the secret connection, so nothing at the upper layer
    // announces the end.
    EXPECT_FALSE(rawB->Close());
    ASSERT_TRUE(sa->WaitErr());
    static_cast<void>(a->Stop());  // the error already stopped it
    static_cast<void>(a->Stop());  // a second Stop is harmless
    // Sending and receiving can both fail on a dead link, yet the owner is told once. The error
    // text is left unchecked here.
    EXPECT_EQ(sa->Errs().size(), 1u);
  }
  // A plain Stop, twice: one close, no error report.
  {
    auto [rawA, rawB] = SocketPairOrDie();
    auto counted = std::make_shared<CountingConn>(rawA);
    auto [scA, scB] = SecretPair(counted, rawB);
    ASSERT_TRUE(scA && scB);
    auto sa = std::make_shared<Seen>(), sb = std::make_shared<Seen>();
    auto a = NewMConnectionWithConfig(scA, {{.ID = 0x30, .Priority = 1}}, sa->OnReceive(), sa->OnError(), TestConfig());
    auto b = NewMConnectionWithConfig(scB, {{.ID = 0x30, .Priority = 1}}, sb->OnReceive(), sb->OnError(), TestConfig());
    ASSERT_FALSE(a->Start());
    ASSERT_FALSE(b->Start());
    EXPECT_FALSE(a->Stop());
    // Stopping a connection that is already stopped returns an error but has no further effect.
    // Elsewhere the result is discarded because the connection may have stopped by itself.
    EXPECT_TRUE(a->Stop());
    EXPECT_EQ(counted->closes, 1);
    ASSERT_TRUE(sb->WaitErr());    // the far end sees the end of the stream
    static_cast<void>(b->Stop());  // may have stopped itself
    EXPECT_EQ(sb->Errs().size(), 1u);
    // The receive routine's read also ends when its own side closes the link, and after a
    // requested stop that must not be reported as an error.
    EXPECT_TRUE(sa->Errs().empty());
  }
}

TEST(MConnectionTest, AFaultInOnReceiveStopsTheConnection) {
  auto [rawA, rawB] = SocketPairOrDie();
  auto [scA, scB] = SecretPair(rawA, rawB);
  ASSERT_TRUE(scA && scB);
  auto sa = std::make_shared<Seen>(), sb = std::make_shared<Seen>();
  auto a = NewMConnectionWithConfig(scA, {{.ID = 0x30, .Priority = 1}}, sa->OnReceive(), sa->OnError(), TestConfig());
  // The exception is thrown on the receive routine's thread, where letting it escape would
  // terminate the process. It has to be caught there, logged and turned into the connection's stop
  // reason.
  auto b = NewMConnectionWithConfig(
      scB, {{.ID = 0x30, .Priority = 1}}, [](uint8_t, std::span<const uint8_t>) { throw errors::Panic("boom"); },
      sb->OnError(), TestConfig());
  auto logger = testutil::RecordingLogger::Make();
  b->SetLogger(logger->Handle());
  ASSERT_FALSE(a->Start());
  ASSERT_FALSE(b->Start());
  ASSERT_TRUE(a->Send(0x30, std::vector<uint8_t>{1, 2, 3}));
  ASSERT_TRUE(sb->WaitErr());
  EXPECT_EQ(sb->Errs(), (std::vector<std::string>{"recovered from panic: boom"}));
  EXPECT_EQ(logger->Find("MConnection panicked").size(), 1u);
  static_cast<void>(a->Stop());  // may have stopped itself
}

TEST(MConnectionTest, SendRateIsKept) {
  auto [rawA, rawB] = SocketPairOrDie();
  auto [scA, scB] = SecretPair(rawA, rawB);
  ASSERT_TRUE(scA && scB);
  auto time = std::make_shared<ManualTime>();
  MConnConfig cfg = TestConfig(time);
  // Only the sender is slowed; the receiver keeps the default rates and its own clock, so the time
  // slept on this clock comes from the sender.
  cfg.SendRate = 10000;
  auto sa = std::make_shared<Seen>(), sb = std::make_shared<Seen>();
  auto a = NewMConnectionWithConfig(scA, {{.ID = 0x30, .Priority = 1}}, sa->OnReceive(), sa->OnError(), cfg);
  auto b = NewMConnectionWithConfig(scB, {{.ID = 0x30, .Priority = 1}}, sb->OnReceive(), sb->OnError(), TestConfig());
  ASSERT_FALSE(a->Start());
  ASSERT_FALSE(b->Start());
  ASSERT_TRUE(a->Send(0x30, std::vector<uint8_t>(50000, 1)));
  ASSERT_TRUE(sb->WaitMsgs(1));
  // The limiter grants one packet's worth before each batch of up to 10:
  // 50 kB in 5 batches at 10 kB/s waits on the sender's clock, not ours.
  EXPECT_GE(time->SleptTotal(), 300ms);
  static_cast<void>(a->Stop());  // may have stopped itself
  static_cast<void>(b->Stop());  // may have stopped itself
}

}  // namespace
}  // namespace zyx::vestragraph::p2p::conn
