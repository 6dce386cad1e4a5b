// A TCP listener for the transport, behind an interface so tests can hand
// the transport one that fails on purpose.
//
//   auto l = p2p::ListenTCP(addr);               // SO_REUSEADDR: a restarted node takes its port again
//   auto c = l.value->Accept();                  // blocks; fails once Close is called
//   if (c.err && p2p::IsTemporaryAcceptError(c.err)) { ...back off, try again... }
#pragma once

#include <memory>
#include <string>

#include "core/consensus/vestragraph/p2p/conn/net_conn.h"
#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::p2p {

class Listener {
 public:
  virtual ~Listener() = default;
  // The next connection; an error after Close.
  virtual errors::Result<conn::NetConnPtr> Accept() = 0;
  // Wakes a waiting Accept.
  virtual errors::Error Close() = 0;
  // The bound address ("127.0.0.1:26656").
  virtual std::string Addr() const = 0;
};

using ListenerPtr = std::unique_ptr<Listener>;

// Listens on the address's IP and port (port 0: any free one).
errors::Result<ListenerPtr> ListenTCP(const NetAddress& addr);

// "accept tcp <addr>: <errno text>"; errors that a node may outlive (no free
// descriptors or buffers, an aborted handshake, an interrupted call) are
// marked temporary.
errors::Error AcceptError(const std::string& addr, int errnum);
bool IsTemporaryAcceptError(const errors::Error& err);

}  // namespace zyx::vestragraph::p2p
