// The peer-to-peer layer's metrics: peers, bytes received and sent per peer
// and channel, pending send bytes, transactions per peer.
//
//   p2p::Metrics m = p2p::PrometheusMetrics("vestragraph", {"chain_id", chainID});
//   m.Peers->Add(1);
//   m.PeerReceiveBytesTotal->With({"peer_id", id, "chID", "0x40"})->Add(n);
//
// Members are bound to the constructor's label values; With adds the values
// of further labels (name, value, ... pairs; an odd list ends in "unknown").
// Updates are safe from any thread. NopMetrics discards every update.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zyx::vestragraph::p2p {

class Counter;
class Gauge;
using CounterPtr = std::shared_ptr<Counter>;
using GaugePtr = std::shared_ptr<Gauge>;

class Counter {
 public:
  virtual ~Counter() = default;
  virtual CounterPtr With(const std::vector<std::string>& labelsAndValues) const = 0;
  virtual void Add(double delta) = 0;
};

class Gauge {
 public:
  virtual ~Gauge() = default;
  virtual GaugePtr With(const std::vector<std::string>& labelsAndValues) const = 0;
  virtual void Set(double value) = 0;
  virtual void Add(double delta) = 0;
};

struct Metrics {
  GaugePtr Peers;
  CounterPtr PeerReceiveBytesTotal;
  CounterPtr PeerSendBytesTotal;
  GaugePtr PeerPendingSendBytes;
  GaugePtr NumTxs;
};

// Metrics on the process's metrics registry, named namespace_p2p_<name>,
// labelled with the names at even positions of labelsAndValues followed by
// each member's own labels. The families are made once per process: a later
// call binds the same families to its values (a later call with other label
// names is a broken invariant).
Metrics PrometheusMetrics(const std::string& ns, const std::vector<std::string>& labelsAndValues);

// Metrics that discard their updates.
Metrics NopMetrics();

}  // namespace zyx::vestragraph::p2p
