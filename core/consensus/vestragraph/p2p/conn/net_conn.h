// The network connection the peer-to-peer layer runs over: a byte stream with
// close, addresses and deadlines. SocketConn puts one over a stream socket
// (TCP or a socketpair); SecretConnection is one over another.
//
//   auto raw = conn::NewSocketConn(std::move(netConn));     // takes the socket
//   raw->SetDeadline(conn::Clock::now() + std::chrono::seconds(3));
//   auto sc = conn::MakeSecretConnection(raw, nodeKey.PrivKey);
//
// Close wakes every read and write waiting on the connection (they fail);
// reads and writes after it fail too. One thread may read while another
// writes and a third closes.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "libs/amino/codec.h"
#include "libs/errors/errors.h"
#include "libs/net/net.h"

namespace zyx::vestragraph::p2p::conn {

using Clock = std::chrono::steady_clock;
// No deadline.
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// An address as the operating system reports it: the network ("tcp",
// "unix") and its text ("10.0.0.5:26656", an IPv6 host in brackets).
struct Addr {
  std::string Network;
  std::string Text;
  const std::string& String() const { return Text; }
};

// Returned (wrapped in the operation's text) by a read or write whose
// deadline passed.
ZYX_SENTINEL(ErrDeadlineExceeded, "i/o timeout")
// Returned by operations on a closed connection.
ZYX_SENTINEL(ErrClosed, "use of closed network connection")

class NetConn : public amino::Reader, public amino::Writer {
 public:
  // What is available, at least one byte; errors::ErrEOF() at the end of
  // the stream.
  errors::Result<size_t> Read(std::span<uint8_t> buf) override = 0;
  // All of data, or the count written beside the error.
  errors::Result<size_t> Write(amino::Window data) override = 0;
  virtual errors::Error Close() = 0;
  virtual Addr LocalAddr() const = 0;
  virtual Addr RemoteAddr() const = 0;
  // kNoDeadline clears a deadline. A deadline applies to reads and writes
  // that start waiting after it is set.
  virtual errors::Error SetDeadline(Clock::time_point t) = 0;
  virtual errors::Error SetReadDeadline(Clock::time_point t) = 0;
  virtual errors::Error SetWriteDeadline(Clock::time_point t) = 0;
};

using NetConnPtr = std::shared_ptr<NetConn>;

// A connection over the socket of `c`, which it takes over.
NetConnPtr NewSocketConn(net::Conn c);

// Two connected sockets (AF_UNIX), for tests and in-process links.
errors::Result<std::pair<NetConnPtr, NetConnPtr>> SocketPair();

}  // namespace zyx::vestragraph::p2p::conn
