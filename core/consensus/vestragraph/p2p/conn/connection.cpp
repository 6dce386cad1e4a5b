/*
 * Carries several prioritised channels over one link, with one thread sending and one receiving.
 * Send and TrySend queue a message on its channel and wake sendRoutine, which cuts messages into
 * packets, picks the channel that has sent least for its priority, and writes through a buffer
 * that a throttle timer flushes. recvRoutine reads packets, reassembles messages for onReceive,
 * and passes pings and pongs to the send thread through queues, because that thread does the
 * writing while it runs. A failure in either thread goes to stopForError, which stops the
 * connection and reports at most one error.
 */
#include "core/consensus/vestragraph/p2p/conn/connection.h"

#include <atomic>
#include <cfloat>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/consensus/vestragraph/p2p/conn/packets.h"
#include "libs/amino/amino.h"
#include "libs/flowrate/flowrate.h"
#include "libs/format/format.h"
#include "libs/sync/select.h"
#include "libs/sync/signal.h"
#include "libs/sync/thread_name.h"
#include "libs/timer/throttle_timer.h"

namespace zyx::vestragraph::p2p::conn {

namespace {

// How long Send waits for room in a full queue before it gives up.
constexpr auto kDefaultSendTimeout = std::chrono::seconds(10);
constexpr auto kUpdateStats = std::chrono::seconds(2);
// Packets written per wake-up before sendRoutine looks again at its timers, pongs and quit signal.
constexpr int kNumBatchPacketMsgs = 10;
constexpr size_t kMinReadBufferSize = 1024;
constexpr size_t kMinWriteBufferSize = 65536;

struct Wake {};

// Upper-case hex of a message, made only when a log line is written.
struct MsgHex {
  Msg m;
  std::string String() const { return format::Sprintf("%X", m.Bytes()); }
};
struct SpanHex {
  std::span<const uint8_t> b;  // valid for the log call
  std::string String() const { return format::Sprintf("%X", b); }
};
struct PacketText {
  const PacketMsg* p;  // valid for the log call
  std::string String() const { return p->String(); }
};
struct StackText {
  errors::Error at;
  std::string String() const { return at.Verbose(); }
};

// A read buffer in front of the link.
class BufReader final : public amino::Reader {
 public:
  BufReader(NetConn& src, size_t size) : src_(src), buf_(size) {}
  // Serves what is buffered and refills only when that is used up, so a read may return less than
  // asked: with 3 bytes left, a request for 10 yields 3.
  errors::Result<size_t> Read(std::span<uint8_t> out) override {
    if (out.empty()) return size_t{0};
    if (pos_ == end_) {
      if (out.size() >= buf_.size()) return src_.Read(out);  // large reads skip the buffer
      auto r = src_.Read(buf_);
      pos_ = 0;
      end_ = r.value;
      // A refill that brings nothing and no error becomes an unexpected EOF, so a caller reading
      // in a loop does not spin on zero bytes.
      if (end_ == 0) return {size_t{0}, r.err ? r.err : errors::ErrUnexpectedEOF()};
    }
    const size_t n = std::min(out.size(), end_ - pos_);
    std::memcpy(out.data(), buf_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  NetConn& src_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// A write buffer in front of the link; Flush hands it on in one write.
class BufWriter final : public amino::Writer {
 public:
  // The reserved capacity is the limit Write fills up to, so size must be above 0 or Write would
  // never find room.
  BufWriter(NetConn& dst, size_t size) : dst_(dst) { buf_.reserve(size); }
  errors::Result<size_t> Write(amino::Window data) override {
    if (err_) return {size_t{0}, err_};
    size_t done = 0;
    while (done < data.size()) {
      const size_t room = buf_.capacity() - buf_.size();
      // Flushes only when another byte has no room; a write that exactly fills the buffer stays
      // there until the next write or Flush.
      if (room == 0) {
        if (auto err = Flush()) return {done, err};
        continue;
      }
      const size_t n = std::min(room, data.size() - done);
      buf_.insert(buf_.end(), data.begin() + done, data.begin() + done + n);
      done += n;
    }
    return done;
  }
  errors::Error Flush() {
    if (err_) return err_;
    if (buf_.empty()) return {};
    auto r = dst_.Write(buf_);
    if (r.err) {
      // The error is kept and returned by later writes and flushes, because part of the buffer may
      // already have gone out and resending it would garble the packet stream.
      err_ = r.err;  // the stream is spent
      return err_;
    }
    buf_.clear();
    return {};
  }

 private:
  NetConn& dst_;
  std::vector<uint8_t> buf_;
  errors::Error err_;
};

}  // namespace

// Copies of a Msg share one immutable vector, so queueing a message or passing it to a log line
// does not copy its bytes.
Msg::Msg(std::vector<uint8_t> bytes) : b_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

MConnConfig DefaultMConnConfig() {
  MConnConfig c;
  c.SendRate = 5120000;
  c.RecvRate = 5120000;
  c.MaxPacketMsgPayloadSize = kDefaultMaxPacketMsgPayloadSize;
  c.FlushThrottle = std::chrono::milliseconds(100);
  c.PingInterval = std::chrono::seconds(60);
  c.PongTimeout = std::chrono::seconds(45);
  return c;
}

// Only 0 counts as unset. Priority gets no default here; NewMConnectionWithConfig refuses one that
// is not positive.
ChannelDescriptor ChannelDescriptor::FillDefaults() const {
  ChannelDescriptor d = *this;
  if (d.SendQueueCapacity == 0) d.SendQueueCapacity = kDefaultSendQueueCapacity;
  if (d.RecvBufferCapacity == 0) d.RecvBufferCapacity = kDefaultRecvBufferCapacity;
  if (d.RecvMessageCapacity == 0) d.RecvMessageCapacity = kDefaultRecvMessageCapacity;
  return d;
}

namespace detail {

// Returns an index into loads, not a channel ID, or -1 when nothing is pending. With 1000 bytes
// sent at priority 10 the ratio is 100, and with 300 bytes at priority 1 it is 300, so the first
// channel goes next although it has sent more. On equal ratios the earlier channel wins.
int pickChannel(std::span<const ChannelLoad> loads) {
  int least = -1;
  float leastRatio = FLT_MAX;
  for (size_t i = 0; i < loads.size(); ++i) {
    if (!loads[i].pending) continue;
    const float ratio = static_cast<float>(loads[i].recentlySent) / static_cast<float>(loads[i].priority);
    if (ratio < leastRatio) {
      leastRatio = ratio;
      least = static_cast<int>(i);
    }
  }
  return least;
}

// Applied at each stats tick, so old traffic weighs less and less: 1000 becomes 800, then 640. The
// cast rounds down, which lets an idle channel get back to 0 (1 becomes 0).
int64_t decayRecentlySent(int64_t recentlySent) {
  return static_cast<int64_t>(static_cast<double>(recentlySent) * 0.8);
}

// Encodes a packet with a full payload and measures it, then adds 10 bytes of slack. The ID and
// EOF_ are non-zero because amino leaves out fields with default values, which would make the
// result too small.
int maxPacketMsgSize(int maxPayload) {
  PacketMsg full;
  full.ChannelID = 0x01;
  full.EOF_ = 1;
  full.Bytes.assign(static_cast<size_t>(maxPayload), 0);
  return static_cast<int>(Cdc().MustMarshalBinaryLengthPrefixed(full).size()) + 10;
}

}  // namespace detail

// One channel: its queue, the piece being sent and the message being
// reassembled.
struct Channel {
  ChannelDescriptor desc;
  sync::Queue<Msg> sendQueue;
  // Counts a message from just before it is queued until its last packet is cut, so it includes
  // the one in `sending` and sends still waiting for room.
  std::atomic<int32_t> sendQueueSize{0};
  std::vector<uint8_t> recving;
  Msg sending;  // owned by the send routine
  size_t sendingOff = 0;
  // Encoded bytes sent, shrunk at each stats tick; atomic because Status reads it from other
  // threads.
  std::atomic<int64_t> recentlySent{0};
  int maxPacketMsgPayloadSize = 0;
  log::Logger Logger;

  Channel(const ChannelDescriptor& d, int maxPayload)
      : desc(d), sendQueue(static_cast<size_t>(d.SendQueueCapacity)), maxPacketMsgPayloadSize(maxPayload) {
    recving.reserve(static_cast<size_t>(d.RecvBufferCapacity));
  }

  // Takes the next message into `sending` when there is none.
  bool isSendPending() {
    // A partly sent message is finished before the next one is taken, so messages of one channel
    // never interleave and the receiver can simply append the pieces.
    if (sendingOff < sending.size()) return true;
    auto next = sendQueue.TryReceive();
    if (!next) return false;
    sending = std::move(*next);
    sendingOff = 0;
    return true;
  }

  // Needs a prior isSendPending that returned true, which loads `sending`. With a payload limit of
  // 1024, a message of 2500 bytes leaves as 1024, 1024 and 452 bytes, the last with EOF_ set; one
  // of exactly 1024 is a single packet.
  PacketMsg nextPacketMsg() {
    PacketMsg p;
    p.ChannelID = desc.ID;
    const auto rest = sending.Bytes().subspan(sendingOff);
    const size_t n = std::min(rest.size(), static_cast<size_t>(maxPacketMsgPayloadSize));
    p.Bytes.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
    if (rest.size() <= static_cast<size_t>(maxPacketMsgPayloadSize)) {
      p.EOF_ = 1;
      // The payload has been copied into p, so the message can be let go and its slot in the count
      // given back.
      sending = Msg();
      sendingOff = 0;
      sendQueueSize.fetch_sub(1);
    } else {
      sendingOff += n;
    }
    return p;
  }

  // The complete message, or none while pieces are missing.
  errors::Result<std::optional<std::span<const uint8_t>>> recvPacketMsg(const PacketMsg& packet) {
    const size_t recvCap = static_cast<size_t>(desc.RecvMessageCapacity);
    const size_t recvReceived = recving.size() + packet.Bytes.size();
    // Tested before the append, so recving never grows past the limit: with a capacity of 1000 and
    // 900 bytes held, a piece of 100 is taken and one of 101 is an error.
    if (recvCap < recvReceived) {
      return format::Errorf("received message exceeds available capacity: %v < %v", recvCap, recvReceived);
    }
    recving.insert(recving.end(), packet.Bytes.begin(), packet.Bytes.end());
    // The span points into recving, so it is valid only until the next append or clear;
    // recvRoutine clears it once onReceive has returned.
    if (packet.EOF_ == 1) return std::optional<std::span<const uint8_t>>(std::span<const uint8_t>(recving));
    return std::optional<std::span<const uint8_t>>();
  }
};

// Members are initialised in declaration order, and that order matters: conn comes before the
// buffers and remote, which use it, and time before the monitors, which take a pointer to its
// clock.
struct MConnection::State {
  NetConnPtr conn;
  BufReader bufConnReader;
  BufWriter bufConnWriter;
  std::shared_ptr<TimeSource> time;
  flowrate::Monitor sendMonitor;
  flowrate::Monitor recvMonitor;
  // One slot is enough: a wake that finds it full is dropped, and the one already waiting makes
  // the send routine look at all channels.
  sync::Queue<Wake> send{1};
  sync::Queue<Wake> pong{1};
  std::vector<std::unique_ptr<Channel>> channels;
  std::map<uint8_t, Channel*> channelsIdx;
  ReceiveCbFunc onReceive;
  ErrorCbFunc onError;
  std::atomic<uint32_t> errored{0};
  MConnConfig config;
  sync::Signal quitSendRoutine;
  sync::Signal doneSendRoutine;
  sync::Signal quitRecvRoutine;
  sync::Signal doneRecvRoutine;
  std::mutex stopMtx;
  std::unique_ptr<timer::ThrottleTimer> flushTimer;
  std::unique_ptr<Ticker> pingTimer;
  std::unique_ptr<OneShot> pongTimer;  // owned by the send routine
  // Carries true when the pong timer ran out and false when a pong arrived, so the send routine
  // alone handles pongTimer and needs no lock for it.
  sync::Queue<bool> pongTimeoutCh{1};
  std::unique_ptr<Ticker> chStatsTimer;
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
  int maxPacketMsgSize = 0;
  std::string remote;
  std::atomic<std::thread::id> sendThread{};
  std::atomic<std::thread::id> recvThread{};

  State(NetConnPtr c, MConnConfig cfg)
      : conn(std::move(c)),
        bufConnReader(*conn, kMinReadBufferSize),
        bufConnWriter(*conn, kMinWriteBufferSize),
        time(cfg.Time ? cfg.Time : RealTime()),
        sendMonitor(flowrate::Duration(0), flowrate::Duration(0), &time->FlowClock()),
        recvMonitor(flowrate::Duration(0), flowrate::Duration(0), &time->FlowClock()),
        config(std::move(cfg)),
        remote(conn->RemoteAddr().String()) {}
};

MConnectionPtr NewMConnectionWithConfig(NetConnPtr conn, const std::vector<ChannelDescriptor>& chDescs,
                                        ReceiveCbFunc onReceive, ErrorCbFunc onError, MConnConfig config) {
  // Equal values are refused too; the defaults of 45 s and 60 s pass.
  if (config.PongTimeout >= config.PingInterval) {
    throw errors::Panic("pongTimeout must be less than pingInterval (otherwise, next ping will reset pong timer)");
  }
  auto s = std::make_unique<MConnection::State>(std::move(conn), std::move(config));
  for (const auto& d : chDescs) {
    const ChannelDescriptor filled = d.FillDefaults();
    // Checked because pickChannel divides by the priority, and a zero or negative one would upset
    // its ordering.
    if (filled.Priority <= 0) throw errors::Panic("Channel default priority must be a positive integer");
    s->channels.push_back(std::make_unique<Channel>(filled, s->config.MaxPacketMsgPayloadSize));
    // The map points at channels owned through unique_ptr, so they stay where they are when the
    // vector grows.
    s->channelsIdx[filled.ID] = s->channels.back().get();
  }
  s->onReceive = std::move(onReceive);
  s->onError = std::move(onError);
  s->maxPacketMsgSize = detail::maxPacketMsgSize(s->config.MaxPacketMsgPayloadSize);
  return std::make_shared<MConnection>(std::move(s));
}

MConnection::MConnection(std::unique_ptr<State> state)
    : BaseService(log::Logger(), "MConnection"), s_(std::move(state)) {}

// The routines hold the connection while they run: it goes only once both
// have left.
MConnection::~MConnection() = default;

void MConnection::SetLogger(log::Logger l) {
  Logger = l;
  for (auto& ch : s_->channels) ch->Logger = l;
}

std::string MConnection::String() const { return "MConn{" + s_->remote + "}"; }

// The timers must exist before the threads start, since sendRoutine waits on them at once. Each
// detached thread holds a shared_ptr to the connection, which must therefore itself be owned by
// one.
errors::Error MConnection::OnStart() {
  s_->flushTimer = std::make_unique<timer::ThrottleTimer>("flush", s_->config.FlushThrottle);
  s_->pingTimer = s_->time->NewTicker("ping", s_->config.PingInterval);
  s_->chStatsTimer = s_->time->NewTicker("stats", kUpdateStats);
  auto self = shared_from_this();
  std::thread([self] { self->sendRoutine(); }).detach();
  std::thread([self] { self->recvRoutine(); }).detach();
  return {};
}

// Returns true when an earlier call has already closed the quit signals. The mutex makes the test
// and the closing one step, so a single caller among OnStop and FlushStop goes on to close the
// link. The timers may be null, because a stop can come before OnStart.
bool MConnection::stopServices() {
  std::lock_guard<std::mutex> lk(s_->stopMtx);
  if (s_->quitSendRoutine.IsClosed() || s_->quitRecvRoutine.IsClosed()) return true;
  if (s_->flushTimer) s_->flushTimer->Stop();
  if (s_->pingTimer) s_->pingTimer->Stop();
  if (s_->chStatsTimer) s_->chStatsTimer->Stop();
  s_->quitRecvRoutine.Close();
  s_->quitSendRoutine.Close();
  return false;
}

void MConnection::OnStop() {
  // The quit signals close before the link does, so recvRoutine takes the read error that follows
  // as a normal stop and does not report it.
  if (stopServices()) return;
  static_cast<void>(s_->conn->Close());  // stopping: a close that fails leaves nothing to undo
}

// Like OnStop, but sends what is queued before closing the link. It waits for the send routine to
// leave because it then runs the same send step on the calling thread, and `sending` and the write
// buffer have no lock.
void MConnection::FlushStop() {
  if (stopServices()) return;
  // The send routine has left once it saw the quit signal (never wait for
  // ourselves, should it be the caller).
  if (s_->sendThread.load() != std::this_thread::get_id() && s_->pingTimer) s_->doneSendRoutine.Wait();
  // True means nothing is pending or a write failed, so the loop ends in either case.
  while (!sendSomePacketMsgs()) {
  }
  flush();
  static_cast<void>(s_->conn->Close());  // as in OnStop
}

void MConnection::stopForError(const errors::Error& reason) {
  static_cast<void>(Stop());  // already stopped is fine: the first error wins
  uint32_t expected = 0;
  // Stop comes first, so the callback finds the connection already stopped. The exchange lets one
  // caller through when both threads fail together, which keeps onError to a single call.
  if (s_->errored.compare_exchange_strong(expected, 1) && s_->onError) s_->onError(reason);
}

// Turns an exception caught in either thread into an ordinary connection error. The inner catch is
// needed because Stop or onError may throw as well, and an exception that escapes a detached
// thread ends the process.
void MConnection::recoverFrom(std::string_view what) {
  const errors::Error err = errors::Error::New("recovered from panic: " + std::string(what));
  Logger.Error("MConnection panicked", {"err", err, "stack", StackText{errors::Error::NewWithStack("stack")}});
  try {
    stopForError(err);
  } catch (...) {
    Logger.Error("MConnection panicked while stopping", {"err", err});
  }
}

// True means the message was queued, not that it has reached the link or the peer. The caller may
// block for up to the send timeout while the queue is full.
bool MConnection::Send(uint8_t chID, Msg msg) {
  if (!IsRunning()) return false;
  Logger.Debug("Send", {"channel", chID, "conn", String(), "msgBytes", MsgHex{msg}});
  auto it = s_->channelsIdx.find(chID);
  if (it == s_->channelsIdx.end()) {
    Logger.Error(format::Sprintf("Cannot send bytes, unknown channel %X", chID));
    return false;
  }
  Channel& ch = *it->second;
  // Counted before it is queued, so the send routine never counts below 0.
  ch.sendQueueSize.fetch_add(1);
  // A stop wakes a send waiting for room: nothing drains the queue any more.
  sync::Select sel;
  const int queued = sel.Send(ch.sendQueue, msg);
  sel.Wait(s_->quitSendRoutine);
  sel.Timeout(kDefaultSendTimeout);
  const bool ok = sel.Run() == queued && sel.Ok();
  if (ok) {
    s_->send.TrySend(Wake{});
  } else {
    // Takes back the count added above, since this message will never be cut into packets.
    ch.sendQueueSize.fetch_sub(1);
    Logger.Debug("Send failed", {"channel", chID, "conn", String(), "msgBytes", MsgHex{msg}});
  }
  return ok;
}

// Like Send, but a full queue gives false at once instead of a wait.
bool MConnection::TrySend(uint8_t chID, Msg msg) {
  if (!IsRunning()) return false;
  Logger.Debug("TrySend", {"channel", chID, "conn", String(), "msgBytes", MsgHex{msg}});
  auto it = s_->channelsIdx.find(chID);
  if (it == s_->channelsIdx.end()) {
    Logger.Error(format::Sprintf("Cannot send bytes, unknown channel %X", chID));
    return false;
  }
  Channel& ch = *it->second;
  ch.sendQueueSize.fetch_add(1);
  const bool ok = ch.sendQueue.TrySend(std::move(msg));
  if (ok) {
    s_->send.TrySend(Wake{});
  } else {
    ch.sendQueueSize.fetch_sub(1);
  }
  return ok;
}

// A snapshot only: other threads may queue messages before the caller acts on it, so a later
// TrySend can still fail.
bool MConnection::CanSend(uint8_t chID) const {
  if (!IsRunning()) return false;
  auto it = s_->channelsIdx.find(chID);
  if (it == s_->channelsIdx.end()) {
    Logger.Error(format::Sprintf("Unknown channel %X", chID));
    return false;
  }
  // Compared with the default capacity, as peers have always done.
  return it->second->sendQueueSize.load() < kDefaultSendQueueCapacity;
}

void MConnection::flush() {
  Logger.Debug("Flush", {"conn", String()});
  if (auto err = s_->bufConnWriter.Flush()) Logger.Error("MConnection flush failed", {"err", err});
}

// Returns true when there is nothing more to do for now, either because no channel is pending or
// because a write failed, and false when the whole batch was used and more may be waiting.
bool MConnection::sendSomePacketMsgs() {
  // Waits while sending runs above SendRate. It is asked once per batch, so up to ten packets
  // follow on one permission.
  s_->sendMonitor.Limit(s_->maxPacketMsgSize, s_->config.SendRate, true);
  for (int i = 0; i < kNumBatchPacketMsgs; ++i) {
    if (sendPacketMsg()) return true;
  }
  return false;
}

bool MConnection::sendPacketMsg() {
  std::array<detail::ChannelLoad, 256> loads;
  const size_t n = s_->channels.size();
  // isSendPending does more than test: it loads each channel's next message into `sending`, which
  // nextPacketMsg relies on below.
  for (size_t i = 0; i < n; ++i) {
    Channel& ch = *s_->channels[i];
    loads[i] = {ch.isSendPending(), ch.recentlySent.load(), ch.desc.Priority};
  }
  const int least = detail::pickChannel(std::span<const detail::ChannelLoad>(loads.data(), n));
  if (least < 0) return true;
  Channel& ch = *s_->channels[static_cast<size_t>(least)];
  const PacketMsg packet = ch.nextPacketMsg();
  auto w = Cdc().MarshalBinaryLengthPrefixedWriter(s_->bufConnWriter, packet);
  // Counts the encoded bytes, length prefix included, so many small packets also use up a
  // channel's share.
  ch.recentlySent.fetch_add(w.value);
  if (w.err) {
    Logger.Error("Failed to write PacketMsg", {"err", w.err});
    stopForError(w.err);
    return true;
  }
  s_->sendMonitor.Update(w.value);
  // The packet may still sit in the write buffer; the timer gets it out even when no further
  // packet follows.
  s_->flushTimer->Set();
  return false;
}

// Handles one event per turn and builds the select afresh each time. `sending`, the write buffer
// and pongTimer belong to this thread while it runs.
void MConnection::sendRoutine() {
  sync::NameThread("zyx-conn-send");
  s_->sendThread.store(std::this_thread::get_id());
  try {
    for (;;) {
      sync::Select sel;
      std::optional<timer::Tick> flushTick;
      std::optional<TickTime> statsTick;
      std::optional<TickTime> pingTick;
      std::optional<bool> pongTimeout;
      std::optional<Wake> pongOwed;
      std::optional<Wake> wake;
      const int iFlush = sel.Receive(s_->flushTimer->Ch, flushTick);
      const int iStats = sel.Receive(s_->chStatsTimer->C(), statsTick);
      const int iPing = sel.Receive(s_->pingTimer->C(), pingTick);
      const int iPongTimeout = sel.Receive(s_->pongTimeoutCh, pongTimeout);
      const int iPong = sel.Receive(s_->pong, pongOwed);
      const int iQuit = sel.Wait(s_->quitSendRoutine);
      const int iSend = sel.Receive(s_->send, wake);
      const int fired = sel.Run();

      errors::Error err;
      if (fired == iFlush) {
        flush();
      } else if (fired == iStats) {
        // A plain load and store will do, because the sending side is the only one that changes
        // recentlySent.
        for (auto& ch : s_->channels) ch->recentlySent.store(detail::decayRecentlySent(ch->recentlySent.load()));
      } else if (fired == iPing) {
        Logger.Debug("Send Ping");
        auto w = Cdc().MarshalBinaryLengthPrefixedWriter(s_->bufConnWriter, PacketPing{});
        err = w.err;
        s_->sendMonitor.Update(w.value);
        if (!err) {
          Logger.Debug("Starting pong timer", {"dur", time::Duration(s_->config.PongTimeout.count())});
          // The callback captures the queue and not the connection, so a timer that fires late
          // does not reach into a connection that is gone.
          s_->pongTimer =
              s_->time->AfterFunc("pong", s_->config.PongTimeout, [q = s_->pongTimeoutCh] { q.TrySend(true); });
          // Sent at once rather than left to the flush timer, since the pong time limit is already
          // running.
          flush();
        }
      } else if (fired == iPongTimeout) {
        if (pongTimeout.value_or(false)) {
          Logger.Debug("Pong timeout");
          err = errors::Error::New("pong timeout");
        } else if (s_->pongTimer) {
          s_->pongTimer->Stop();
          s_->pongTimer.reset();
        }
      } else if (fired == iPong) {
        // recvRoutine closes this queue when it leaves; the case can then fire without a value,
        // and no pong is owed.
        if (sel.Ok()) {
          Logger.Debug("Send Pong");
          auto w = Cdc().MarshalBinaryLengthPrefixedWriter(s_->bufConnWriter, PacketPong{});
          err = w.err;
          s_->sendMonitor.Update(w.value);
          flush();
        }
      } else if (fired == iQuit) {
        break;
      } else if (fired == iSend) {
        // A full batch posts a new wake instead of looping here, so flushes, pings and quit get
        // their turn while a lot is queued.
        if (!sendSomePacketMsgs()) s_->send.TrySend(Wake{});
      }

      // sendPacketMsg may have stopped the connection itself after a failed write, and another
      // thread may have done so during this turn.
      if (!IsRunning()) break;
      if (err) {
        Logger.Error("Connection failed @ sendRoutine", {"conn", String(), "err", err});
        stopForError(err);
        break;
      }
    }
  } catch (const errors::Panic& p) {
    recoverFrom(p.Message());
  } catch (const std::exception& e) {
    recoverFrom(e.what());
  } catch (...) {
    recoverFrom("unknown fault");
  }
  if (s_->pongTimer) {
    s_->pongTimer->Stop();
    s_->pongTimer.reset();
  }
  // Closed last, after an exception too, because FlushStop waits for it before it touches the
  // channels.
  s_->doneSendRoutine.Close();
}

// Reads one packet per turn and acts on its type. It never writes to the link: answers and timer
// changes are passed to the send routine.
void MConnection::recvRoutine() {
  sync::NameThread("zyx-conn-recv");
  s_->recvThread.store(std::this_thread::get_id());
  try {
    for (;;) {
      s_->recvMonitor.Limit(s_->maxPacketMsgSize, s_->config.RecvRate, true);
      std::shared_ptr<Packet> packet;
      // Packets longer than our own largest one are refused while decoding, so both ends need
      // matching payload limits.
      auto r = Cdc().UnmarshalBinaryLengthPrefixedReader(s_->bufConnReader, &packet, s_->maxPacketMsgSize);
      s_->recvMonitor.Update(r.value);
      if (r.err) {
        // Stopping closes the link, so a read error after the quit signal is expected and goes
        // unreported.
        if (s_->quitRecvRoutine.IsClosed()) break;
        if (IsRunning()) {
          if (r.err.Is(errors::ErrEOF())) {
            Logger.Info("Connection is closed @ recvRoutine (likely by the other side)", {"conn", String()});
          } else {
            Logger.Error("Connection failed @ recvRoutine (reading byte)", {"conn", String(), "err", r.err});
          }
          stopForError(r.err);
        }
        break;
      }

      errors::Error err;
      if (dynamic_cast<const PacketPing*>(packet.get()) != nullptr) {
        Logger.Debug("Receive Ping");
        // With one slot, pings that arrive before the answer is written share a single pong.
        s_->pong.TrySend(Wake{});
      } else if (dynamic_cast<const PacketPong*>(packet.get()) != nullptr) {
        Logger.Debug("Receive Pong");
        s_->pongTimeoutCh.TrySend(false);
      } else if (const auto* pm = dynamic_cast<const PacketMsg*>(packet.get())) {
        auto it = s_->channelsIdx.find(pm->ChannelID);
        if (it == s_->channelsIdx.end()) {
          err = format::Errorf("unknown channel %X", pm->ChannelID);
        } else {
          Channel& ch = *it->second;
          Logger.Debug("Read PacketMsg", {"conn", String(), "packet", PacketText{pm}});
          auto msg = ch.recvPacketMsg(*pm);
          if (msg.err) {
            err = msg.err;
          } else if (msg.value) {
            Logger.Debug("Received bytes", {"chID", pm->ChannelID, "msgBytes", SpanHex{*msg.value}});
            // Runs on this thread, so a slow handler holds up reading for all channels of this
            // peer. The bytes must be used or copied before it returns, as recving is cleared
            // next.
            s_->onReceive(pm->ChannelID, *msg.value);
            ch.recving.clear();
          }
        }
      } else {
        std::string kind = "<nil>";
        // Applying typeid to a null pointer's target would throw, so an empty packet keeps the
        // placeholder text.
        if (const Packet* p = packet.get()) kind = typeid(*p).name();
        err = format::Errorf("unknown message type %v", kind);
      }
      if (err) {
        if (IsRunning()) {
          Logger.Error("Connection failed @ recvRoutine", {"conn", String(), "err", err});
          stopForError(err);
        }
        break;
      }
    }
  } catch (const errors::Panic& p) {
    recoverFrom(p.Message());
  } catch (const std::exception& e) {
    recoverFrom(e.what());
  } catch (...) {
    recoverFrom("unknown fault");
  }
  // Closed first so that nothing new gets in, then emptied, so a pong still owed is dropped.
  s_->pong.Close();
  while (s_->pong.TryReceive()) {
  }
  s_->doneRecvRoutine.Close();
}

// Each figure is read on its own, so they may be moments apart. A queue size can exceed the
// capacity beside it, because it also counts the message being cut and sends waiting for room.
ConnectionStatus MConnection::Status() const {
  ConnectionStatus st;
  st.Duration = time::Duration(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - s_->created).count());
  st.SendMonitor = ToFlowStatus(s_->sendMonitor.Status());
  st.RecvMonitor = ToFlowStatus(s_->recvMonitor.Status());
  for (const auto& ch : s_->channels) {
    st.Channels.push_back({ch->desc.ID, static_cast<int64_t>(ch->sendQueue.Capacity()), ch->sendQueueSize.load(),
                           ch->desc.Priority, ch->recentlySent.load()});
  }
  return st;
}

FlowStatus ToFlowStatus(const flowrate::Status& s) {
  FlowStatus f;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(s.Start.time_since_epoch()).count();
  // Splits the count into whole seconds and the rest: 1500000000 ns becomes 1 s and 500000000 ns.
  f.Start = time::FromUnix(ns / 1000000000, ns % 1000000000);
  f.Bytes = s.Bytes;
  f.Samples = s.Samples;
  f.InstRate = s.InstRate;
  f.CurRate = s.CurRate;
  f.AvgRate = s.AvgRate;
  f.PeakRate = s.PeakRate;
  f.BytesRem = s.BytesRem;
  f.Duration = time::Duration(s.Duration.count());
  f.Idle = time::Duration(s.Idle.count());
  f.TimeRem = time::Duration(s.TimeRem.count());
  f.Progress = s.Progress.value;
  f.Active = s.Active;
  return f;
}

}  // namespace zyx::vestragraph::p2p::conn
