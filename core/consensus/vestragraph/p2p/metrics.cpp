/*
 * Puts labelled counters and gauges behind the Counter and Gauge interfaces, with a second pair of
 * classes that ignore every update. PrometheusMetrics obtains the families through PerNamespace
 * and wraps each in a handle that holds the family, its ordered label names and the pairs bound so
 * far. With on a handle makes a new handle with more pairs, and only Add or Set turns the pairs
 * into label values. Those values are passed by position, so the names given to a handle must
 * match the family's registration in content and order.
 */
#include "core/consensus/vestragraph/p2p/metrics.h"

#include "libs/errors/errors.h"
#include "libs/metrics/per_namespace.h"

namespace zyx::vestragraph::p2p {

namespace {

// Label name/value pairs; an odd list is completed with "unknown".
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The list is taken by value, so the caller's pairs stay as they were. With {"peer_id", "abc",
// "chID"} the pairs (peer_id, abc) and (chID, unknown) are appended. Repeated names are kept here
// and settled in ValuesFor.
Pairs AppendPairs(Pairs base, const std::vector<std::string>& lv) {
  for (size_t i = 0; i < lv.size(); i += 2) base.emplace_back(lv[i], i + 1 < lv.size() ? lv[i + 1] : "unknown");
  return base;
}

// The values for the family's label names, in its order; a label not given
// yet is empty.
std::vector<std::string> ValuesFor(const std::vector<std::string>& names, const Pairs& pairs) {
  // One value comes out for each name, so the count fits the family however few pairs were bound.
  // A pair whose name is not in names has no effect.
  std::vector<std::string> values;
  values.reserve(names.size());
  for (const auto& n : names) {
    std::string v;
    for (const auto& [k, val] : pairs) {
      if (k == n) v = val;  // the last given value wins
    }
    values.push_back(std::move(v));
  }
  return values;
}

// No member changes after construction: With hands its copy of the pairs to a new object, so one
// handle can serve as the base for many label sets.
class PromCounter final : public Counter {
 public:
  PromCounter(std::shared_ptr<metrics::CounterVec> fam, std::vector<std::string> names, Pairs pairs)
      : fam_(std::move(fam)), names_(std::move(names)), pairs_(std::move(pairs)) {}
  CounterPtr With(const std::vector<std::string>& lv) const override {
    return std::make_shared<PromCounter>(fam_, names_, AppendPairs(pairs_, lv));
  }
  // The values are worked out and the series looked up on each call, also on a handle kept from
  // With.
  void Add(double delta) override { fam_->With(ValuesFor(names_, pairs_)).Add(delta); }

 private:
  std::shared_ptr<metrics::CounterVec> fam_;
  std::vector<std::string> names_;
  Pairs pairs_;
};

// Works as PromCounter does, with Set to replace the value besides Add, whose delta may be
// negative.
class PromGauge final : public Gauge {
 public:
  PromGauge(std::shared_ptr<metrics::GaugeVec> fam, std::vector<std::string> names, Pairs pairs)
      : fam_(std::move(fam)), names_(std::move(names)), pairs_(std::move(pairs)) {}
  GaugePtr With(const std::vector<std::string>& lv) const override {
    return std::make_shared<PromGauge>(fam_, names_, AppendPairs(pairs_, lv));
  }
  void Set(double v) override { fam_->With(ValuesFor(names_, pairs_)).Set(v); }
  void Add(double delta) override { fam_->With(ValuesFor(names_, pairs_)).Add(delta); }

 private:
  std::shared_ptr<metrics::GaugeVec> fam_;
  std::vector<std::string> names_;
  Pairs pairs_;
};

class NopCounter final : public Counter {
 public:
  // A real object comes back, not null, so chained calls such as With(...)->Add(1) need no check.
  CounterPtr With(const std::vector<std::string>&) const override { return std::make_shared<NopCounter>(); }
  void Add(double) override {}
};

class NopGauge final : public Gauge {
 public:
  GaugePtr With(const std::vector<std::string>&) const override { return std::make_shared<NopGauge>(); }
  void Set(double) override {}
  void Add(double) override {}
};

struct Families {
  std::shared_ptr<metrics::GaugeVec> peers, pending, numTxs;
  std::shared_ptr<metrics::CounterVec> received, sent;
};

// The extra names go after the base names. Registration and handle construction both build their
// lists here, which keeps the two orders alike.
std::vector<std::string> With(std::vector<std::string> base, std::initializer_list<const char*> extra) {
  base.insert(base.end(), extra.begin(), extra.end());
  return base;
}

Families MakeFamilies(metrics::Registry& reg, const std::string& ns, const std::vector<std::string>& labels) {
  Families f;
  f.peers = errors::Must(reg.NewGauge({ns, "p2p", "peers", "Number of peers."}, labels));
  f.received = errors::Must(reg.NewCounter(
      {ns, "p2p", "peer_receive_bytes_total", "Number of bytes received from a given peer."},
      With(labels, {"peer_id", "chID"})));
  f.sent = errors::Must(reg.NewCounter({ns, "p2p", "peer_send_bytes_total", "Number of bytes sent to a given peer."},
                                       With(labels, {"peer_id", "chID"})));
  f.pending = errors::Must(reg.NewGauge(
      {ns, "p2p", "peer_pending_send_bytes", "Number of pending bytes to be sent to a given peer."},
      With(labels, {"peer_id"})));
  f.numTxs = errors::Must(reg.NewGauge(
      {ns, "p2p", "num_txs", "Number of transactions submitted by each peer."}, With(labels, {"peer_id"})));
  return f;
}

}  // namespace

Metrics PrometheusMetrics(const std::string& ns, const std::vector<std::string>& labelsAndValues) {
  const auto labels = metrics::SplitLabelPairs(labelsAndValues).names;
  const Pairs bound = AppendPairs({}, labelsAndValues);
  const auto& f = metrics::PerNamespace<Families>(
      "p2p", ns, labels, [&](metrics::Registry& reg) { return MakeFamilies(reg, ns, labels); });
  Metrics m;
  // Each name list below must repeat the one in MakeFamilies. With chain_id as the only common
  // label, the received family expects chain_id, peer_id, chID in that order; swapping the last
  // two here would file peer IDs under chID.
  m.Peers = std::make_shared<PromGauge>(f.peers, With(labels, {}), bound);
  m.PeerReceiveBytesTotal = std::make_shared<PromCounter>(f.received, With(labels, {"peer_id", "chID"}), bound);
  m.PeerSendBytesTotal = std::make_shared<PromCounter>(f.sent, With(labels, {"peer_id", "chID"}), bound);
  m.PeerPendingSendBytes = std::make_shared<PromGauge>(f.pending, With(labels, {"peer_id"}), bound);
  m.NumTxs = std::make_shared<PromGauge>(f.numTxs, With(labels, {"peer_id"}), bound);
  return m;
}

Metrics NopMetrics() {
  // The values are matched to the members of Metrics by position: gauge, counter, counter, gauge,
  // gauge.
  return Metrics{std::make_shared<NopGauge>(), std::make_shared<NopCounter>(), std::make_shared<NopCounter>(),
                 std::make_shared<NopGauge>(), std::make_shared<NopGauge>()};
}

}  // namespace zyx::vestragraph::p2p
