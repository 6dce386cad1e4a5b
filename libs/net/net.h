// Dialling by protocol and address: "tcp://host:port", "unix:///path/to.sock"
// or a bare "host:port" (tcp). Used by the ABCI socket client and the gRPC
// dialer.
//
//   auto conn = net::Connect("unix:///tmp/app.sock");
//   if (conn.err) return conn.err;
//   conn->Write(bytes);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "libs/errors/errors.h"

namespace zyx::net {

// Returned by Conn::Read at the end of the stream.
using errors::ErrEOF;

// An open stream connection; owns its socket and closes it when destroyed.
// Move-only. One thread may read while another writes.
class Conn {
 public:
  Conn() = default;
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn();
  Conn(Conn&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool IsOpen() const noexcept { return fd_ >= 0; }
  int Fd() const noexcept { return fd_; }

  // Reads what is available, at most buf.size() bytes, waiting for at least
  // one. At the end of the stream: 0 and ErrEOF.
  errors::Result<size_t> Read(std::span<uint8_t> buf);
  // Reads exactly buf.size() bytes; the count read so far beside an error.
  errors::Result<size_t> ReadFull(std::span<uint8_t> buf);
  // Writes all of `data`; on failure the count written so far beside the error.
  errors::Result<size_t> Write(std::span<const uint8_t> data);
  errors::Result<size_t> Write(std::string_view data) {
    return Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  }
  // Shuts down the sending half; the peer reads the end of the stream.
  errors::Error CloseWrite();
  // Closes the socket. Closing a closed connection is an error.
  errors::Error Close();

 private:
  int fd_ = -1;
};

struct ProtoAddr {
  std::string protocol;
  std::string address;
};

// Splits at the first "://": the protocol before it, the address after it
// (either may be empty). Without "://" the protocol is "tcp" and the address
// the whole text.
ProtoAddr ProtocolAndAddress(std::string_view text);

// Dials the address of `text` over its protocol ("tcp", "tcp4", "tcp6" or
// "unix"; a unix path beginning with "@" names an abstract socket). No
// time-out of its own. The dial's error reads as "dial tcp 127.0.0.1:1:
// connect: connection refused".
errors::Result<Conn> Connect(std::string_view text);

}  // namespace zyx::net
