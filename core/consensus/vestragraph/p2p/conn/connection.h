// The multiplexed connection: many channels (one byte of ID each) over one
// link to a peer, normally a SecretConnection.
//
//   auto mconn = conn::NewMConnectionWithConfig(sc, {{.ID = 0x30, .Priority = 5}},
//       [](uint8_t ch, std::span<const uint8_t> msg) { ... },   // on the receive routine
//       [](const errors::Error& why) { ... },                   // once, after the stop
//       conn::DefaultMConnConfig());
//   mconn->Start();
//   mconn->Send(0x30, bytes);                                   // queued, waits up to 10 s for room
//
// Outgoing messages wait in a bounded queue per channel; the send routine
// cuts them into packets and serves the channel with the least recently sent
// bytes for its priority; the receive routine reassembles messages and hands
// each to onReceive. Both directions are rate-limited, data packets are
// flushed at most once per flush throttle, and a ping/pong keep-alive drops
// a dead link.
//
// The bytes given to onReceive live in the channel's reassembly buffer,
// reused for its next message: a receiver that keeps them copies them. A
// queued message is shared, not copied. Stopping never waits for the calling
// thread, so onError (and whatever it calls) may stop the connection from
// either routine. Send, TrySend, CanSend and Status may be called from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/p2p/conn/net_conn.h"
#include "core/consensus/vestragraph/p2p/conn/status.h"
#include "core/consensus/vestragraph/p2p/conn/time_source.h"
#include "libs/errors/errors.h"
#include "libs/service/service.h"

namespace zyx::vestragraph::p2p::conn {

inline constexpr int kDefaultMaxPacketMsgPayloadSize = 1024;
inline constexpr int kDefaultSendQueueCapacity = 1;
inline constexpr int kDefaultRecvBufferCapacity = 4096;
inline constexpr int kDefaultRecvMessageCapacity = 22020096;  // 21 MiB

struct MConnConfig {
  int64_t SendRate = 0;                       // send_rate, bytes/s
  int64_t RecvRate = 0;                       // recv_rate, bytes/s
  int MaxPacketMsgPayloadSize = 0;            // max_packet_msg_payload_size
  std::chrono::nanoseconds FlushThrottle{0};  // flush_throttle
  std::chrono::nanoseconds PingInterval{0};   // ping_interval
  std::chrono::nanoseconds PongTimeout{0};    // pong_timeout
  // Tickers, the pong timer and the flow-rate clock; null is RealTime().
  std::shared_ptr<TimeSource> Time;
};

// 5120000 bytes/s each way, 1024-byte pieces, flush after 100 ms, a ping
// every 60 s answered within 45 s.
MConnConfig DefaultMConnConfig();

struct ChannelDescriptor {
  uint8_t ID = 0;
  int Priority = 0;             // at least 1
  int SendQueueCapacity = 0;    // messages; 0: 1
  int RecvBufferCapacity = 0;   // bytes first reserved for reassembly; 0: 4096
  int RecvMessageCapacity = 0;  // largest message accepted; 0: 21 MiB

  ChannelDescriptor FillDefaults() const;
};

// A message queued for sending: immutable bytes shared by every queue
// holding it (a broadcast queues one message for many peers).
class Msg {
 public:
  Msg() = default;
  Msg(std::vector<uint8_t> bytes);                                                  // NOLINT: a message is its bytes
  Msg(std::shared_ptr<const std::vector<uint8_t>> bytes) : b_(std::move(bytes)) {}  // NOLINT
  std::span<const uint8_t> Bytes() const { return b_ ? std::span<const uint8_t>(*b_) : std::span<const uint8_t>(); }
  size_t size() const { return b_ ? b_->size() : 0; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> b_;
};

using ReceiveCbFunc = std::function<void(uint8_t chID, std::span<const uint8_t> msgBytes)>;
using ErrorCbFunc = std::function<void(const errors::Error& reason)>;

class MConnection final : public service::BaseService, public std::enable_shared_from_this<MConnection> {
 public:
  struct State;
  // Use NewMConnectionWithConfig.
  MConnection(std::unique_ptr<State> state);
  ~MConnection() override;

  errors::Error OnStart() override;
  void OnStop() override;
  // Stops after sending everything queued, then closes the link. The
  // service still reports running; its owner stops using it.
  void FlushStop();

  // Queues the message, waiting up to 10 s for room; false when not
  // running, the channel is unknown, the queue stayed full or the
  // connection stopped while it waited.
  bool Send(uint8_t chID, Msg msg);
  // The same without waiting.
  bool TrySend(uint8_t chID, Msg msg);
  // Whether the channel has nothing queued or being sent.
  bool CanSend(uint8_t chID) const;
  ConnectionStatus Status() const;
  void SetLogger(log::Logger l) override;
  // "MConn{<remote address>}".
  std::string String() const override;

 private:
  void sendRoutine();
  void recvRoutine();
  bool sendSomePacketMsgs();
  bool sendPacketMsg();
  void flush();
  bool stopServices();
  void stopForError(const errors::Error& reason);
  void recoverFrom(std::string_view what);

  std::unique_ptr<State> s_;
};

using MConnectionPtr = std::shared_ptr<MConnection>;

// Panics "pongTimeout must be less than pingInterval (otherwise, next ping
// will reset pong timer)" and "Channel default priority must be a positive
// integer". Duplicate channel IDs are not checked here.
MConnectionPtr NewMConnectionWithConfig(NetConnPtr conn, const std::vector<ChannelDescriptor>& chDescs,
                                        ReceiveCbFunc onReceive, ErrorCbFunc onError, MConnConfig config);

namespace detail {
// A channel's standing in the choice of the next packet.
struct ChannelLoad {
  bool pending = false;  // has something to send
  int64_t recentlySent = 0;
  int priority = 1;
};
// The channel with the smallest recentlySent / priority among the pending
// ones (ties go to the earlier); -1 when none is pending.
int pickChannel(std::span<const ChannelLoad> loads);
// One statistics step of recentlySent: the integer part of 0.8 times it.
int64_t decayRecentlySent(int64_t recentlySent);
// The longest packet accepted on the wire for a payload size: the
// length-prefixed packet of a full piece, plus 10.
int maxPacketMsgSize(int maxPayload);
}  // namespace detail

}  // namespace zyx::vestragraph::p2p::conn
