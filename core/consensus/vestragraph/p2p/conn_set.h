// The transport's open connections by remote address, with the IPs each
// resolved to. Reads share a lock; changes take it alone.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/p2p/conn/net_conn.h"
#include "core/consensus/vestragraph/p2p/netaddress.h"

namespace zyx::vestragraph::p2p {

class ConnSet {
 public:
  virtual ~ConnSet() = default;
  virtual bool Has(const conn::NetConn& c) const = 0;
  virtual bool HasIP(const IPAddr& ip) const = 0;
  virtual void Remove(const conn::NetConn& c) = 0;
  virtual void RemoveAddr(const std::string& addr) = 0;
  virtual void Set(conn::NetConnPtr c, std::vector<IPAddr> ips) = 0;
};

class connSet final : public ConnSet {
 public:
  // Keyed by the connection's remote address text.
  bool Has(const conn::NetConn& c) const override;
  // Any connection holding an IP equal to ip.
  bool HasIP(const IPAddr& ip) const override;
  void Remove(const conn::NetConn& c) override;
  void RemoveAddr(const std::string& addr) override;
  // Stores or replaces the item of the connection's remote address.
  void Set(conn::NetConnPtr c, std::vector<IPAddr> ips) override;

 private:
  struct Item {
    conn::NetConnPtr conn;
    std::vector<IPAddr> ips;
  };
  mutable std::shared_mutex mtx_;
  std::map<std::string, Item> conns_;
};

std::shared_ptr<ConnSet> NewConnSet();

}  // namespace zyx::vestragraph::p2p
