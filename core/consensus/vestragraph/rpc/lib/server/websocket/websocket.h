// The websocket protocol (RFC 6455) over a blocking byte stream, as the
// JSON-RPC server and client speak it: the opening handshake's key, frames
// with masking, fragmented messages, control frames, close codes and a read
// limit.
//
// One thread reads (ReadMessage, which also runs the ping, pong and close
// handlers) while any other thread writes: writes are serialised inside, so
// a pong or a close reply sent by the reader never splits another frame.
//
//   auto net = Dial("tcp", "127.0.0.1:26657");
//   auto hs = ClientHandshake(*net.value, "127.0.0.1:26657", "/websocket", deadline);
//   Conn ws(std::move(net.value), Role::kClient, hs.value);
//   ws.WriteMessage(kTextMessage, R"({"jsonrpc":"2.0",...})", deadline);
//   ReadResult r = ws.ReadMessage();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "libs/errors/errors.h"

struct ssl_st;  // OpenSSL's SSL

namespace zyx::vestragraph::rpc::lib::server::websocket {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

ZYX_SENTINEL(ErrTimeout, "i/o timeout")
ZYX_SENTINEL(ErrReadLimit, "websocket: read limit exceeded")
ZYX_SENTINEL(ErrCloseSent, "websocket: close sent")
ZYX_SENTINEL(ErrBadHandshake, "websocket: bad handshake")

// ---------------------------------------------------------------- streams

// A connected byte stream whose every operation ends at a deadline.
// ReadSome and WriteAll may run on two threads at once; Shutdown (any
// thread) makes blocked and later operations fail.
class NetConn {
 public:
  virtual ~NetConn() = default;
  // At least one byte; ErrEOF at the end, ErrTimeout past the deadline.
  virtual errors::Result<size_t> ReadSome(char* p, size_t n, Clock::time_point deadline) = 0;
  virtual errors::Error WriteAll(std::string_view data, Clock::time_point deadline) = 0;
  virtual void Shutdown() = 0;
  // The socket underneath, or -1 when there is none to hand out.
  virtual int Fd() const { return -1; }
};

// A socket; `owned` closes it on destruction (otherwise its owner does).
std::unique_ptr<NetConn> NewFdConn(int fd, bool owned);

// Connects to "host:port" ("tcp", "tcp4", "tcp6") or a socket path ("unix"),
// giving up at the deadline ("... : i/o timeout"). Failures read
// "dial <network> <address>: <why>"; an unknown network reads
// "dial <network>: unknown network <network>".
errors::Result<std::unique_ptr<NetConn>> Dial(const std::string& network, const std::string& address,
                                              Clock::time_point deadline = kNoDeadline);

// A TLS client stream over a TCP connection to "host:port": TLS 1.2 or
// later, the peer's certificate checked against the system's trusted roots
// (those of `ca_file` instead when given) and against `server_name` (a DNS
// name, or an IP address); failures read "tls: ...".
errors::Result<std::unique_ptr<NetConn>> DialTLS(const std::string& address, const std::string& server_name,
                                                 const std::string& ca_file, Clock::time_point deadline = kNoDeadline);

// A TLS connection whose handshake is done, over its non-blocking socket (a
// server's connection handed over to the websocket): neither the socket nor
// the session is owned.
std::unique_ptr<NetConn> NewTlsConn(int fd, ssl_st* ssl);

// ---------------------------------------------------------------- handshake

// base64(SHA-1(key + the protocol's GUID)).
std::string AcceptKey(std::string_view key);
// Whether a comma-separated header value holds the token (case-insensitive).
bool HeaderHasToken(std::string_view value, std::string_view token);

// Writes the upgrade request for ws://host/path and reads the answer; the
// bytes read past the answer (the first frames) are returned. A refusal or
// a malformed answer is ErrBadHandshake.
errors::Result<std::string> ClientHandshake(NetConn& conn, const std::string& host, const std::string& path,
                                            Clock::time_point deadline);

// ---------------------------------------------------------------- messages

enum MessageType : int {
  kTextMessage = 1,
  kBinaryMessage = 2,
  kCloseMessage = 8,
  kPingMessage = 9,
  kPongMessage = 10,
};

inline constexpr int kCloseNormalClosure = 1000;
inline constexpr int kCloseGoingAway = 1001;
inline constexpr int kCloseProtocolError = 1002;
inline constexpr int kCloseNoStatusReceived = 1005;
inline constexpr int kCloseAbnormalClosure = 1006;
inline constexpr int kCloseMessageTooBig = 1009;
inline constexpr int kCloseInternalServerErr = 1011;

// The payload of a close frame: the code big-endian, then the text.
std::string FormatCloseMessage(int code, std::string_view text);
// "websocket: close 1011 (internal server error)", with ": text" when given.
errors::Error CloseError(int code, std::string_view text);

struct ReadResult {
  int type = 0;  // kTextMessage or kBinaryMessage
  std::string data;
  errors::Error err;
  // The code of a close frame received from the peer (the reason of err),
  // 0 for any other failure.
  int close_code = 0;
};

enum class Role { kServer, kClient };

class Conn {
 public:
  Conn(std::unique_ptr<NetConn> net, Role role, std::string buffered = "");
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // ---- the reading thread
  // Largest message accepted, 0 for none. A longer one is answered with
  // close 1009 and fails the read with ErrReadLimit.
  void SetReadLimit(int64_t n) { read_limit_ = n; }
  void SetReadDeadline(Clock::time_point d) { read_deadline_ = d; }
  // Run inside ReadMessage for each ping / pong. The default ping handler
  // answers a pong with the same payload; the default pong handler does
  // nothing.
  void SetPingHandler(std::function<void(const std::string&)> h) { ping_handler_ = std::move(h); }
  void SetPongHandler(std::function<void(const std::string&)> h) { pong_handler_ = std::move(h); }
  // The next data message. A close frame from the peer is answered with a
  // close frame of the same code and ends reading with CloseError; after a
  // failure every later call returns the same failure.
  ReadResult ReadMessage();

  // ---- any thread
  // One text or binary frame. After a close frame was written: ErrCloseSent.
  errors::Error WriteMessage(int type, std::string_view data, Clock::time_point deadline);
  // A ping, pong or close frame (payload at most 125 bytes).
  errors::Error WriteControl(int type, std::string_view payload, Clock::time_point deadline);
  // Ends the stream for both directions (the socket itself is closed by
  // whoever owns it).
  void Close();

 private:
  errors::Error Fill(size_t need);
  errors::Error WriteFrame(int opcode, std::string_view payload, Clock::time_point deadline);
  ReadResult Fail(errors::Error err, int close_code = 0);
  errors::Error ProtocolError(const std::string& why);

  std::unique_ptr<NetConn> net_;
  const Role role_;
  std::string rbuf_;
  size_t rpos_ = 0;
  int64_t read_limit_ = 0;
  Clock::time_point read_deadline_ = kNoDeadline;
  std::function<void(const std::string&)> ping_handler_;
  std::function<void(const std::string&)> pong_handler_;
  ReadResult read_failure_;
  bool read_failed_ = false;

  std::mutex wmu_;
  bool close_sent_ = false;
};

}  // namespace zyx::vestragraph::rpc::lib::server::websocket
