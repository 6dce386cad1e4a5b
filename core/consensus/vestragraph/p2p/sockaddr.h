// The socket address of an IP and port, for dialling and listening.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "core/consensus/vestragraph/p2p/netaddress.h"

namespace zyx::vestragraph::p2p::detail {

// False for an address that is neither IPv4 nor IPv6.
inline bool ToSockaddr(const IPAddr& ip, uint16_t port, sockaddr_storage& ss, socklen_t& len) {
  ss = {};
  if (auto v4 = ip.To4()) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    std::memcpy(&sa->sin_addr, v4->data(), 4);
    len = sizeof(sockaddr_in);
    return true;
  }
  if (ip.bytes.size() == 16) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    std::memcpy(&sa->sin6_addr, ip.bytes.data(), 16);
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace zyx::vestragraph::p2p::detail
