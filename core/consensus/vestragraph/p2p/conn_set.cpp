/*
 * Keeps open connections in a map from remote address text to the connection and its IPs, so a
 * second Set for the same address replaces the first.
 */
#include "core/consensus/vestragraph/p2p/conn_set.h"

#include <mutex>

namespace zyx::vestragraph::p2p {

std::shared_ptr<ConnSet> NewConnSet() { return std::make_shared<connSet>(); }

bool connSet::Has(const conn::NetConn& c) const {
  std::shared_lock<std::shared_mutex> lk(mtx_);
  return conns_.count(c.RemoteAddr().String()) != 0;
}

bool connSet::HasIP(const IPAddr& ip) const {
  std::shared_lock<std::shared_mutex> lk(mtx_);
  // The map is not indexed by IP, so this scans the items until one matches.
  for (const auto& [addr, item] : conns_) {
    for (const auto& held : item.ips) {
      if (held.Equal(ip)) return true;
    }
  }
  return false;
}

void connSet::Remove(const conn::NetConn& c) {
  std::unique_lock<std::shared_mutex> lk(mtx_);
  conns_.erase(c.RemoteAddr().String());
}

void connSet::RemoveAddr(const std::string& addr) {
  std::unique_lock<std::shared_mutex> lk(mtx_);
  conns_.erase(addr);
}

void connSet::Set(conn::NetConnPtr c, std::vector<IPAddr> ips) {
  std::unique_lock<std::shared_mutex> lk(mtx_);
  // Taken before c is moved into the item below.
  const std::string key = c->RemoteAddr().String();
  conns_[key] = Item{std::move(c), std::move(ips)};
}

}  // namespace zyx::vestragraph::p2p
