/*
 * Makes the pool's four instruments in two forms: bound to label values on a registry, or
 * free-standing. For the first, the label pairs are split into names and values, the names shape
 * the families, and the values then pick one child of each family.
 */
#include "core/consensus/vestragraph/mempool/metrics.h"

#include "libs/errors/errors.h"
#include "libs/metrics/per_namespace.h"

namespace zyx::vestragraph::mempool {

namespace {

struct Families {
  std::shared_ptr<metrics::GaugeVec> size;
  std::shared_ptr<metrics::HistogramVec> txSizeBytes;
  std::shared_ptr<metrics::CounterVec> failedTxs, recheckTimes;
};

// 1, 3, 9, ... : 17 bounds, each 3 times the last.
std::vector<double> TxSizeBuckets() {
  std::vector<double> b;
  // The bounds run from 1 to 3^16 = 43046721, all exact in a double.
  double v = 1;
  for (int i = 0; i < 17; ++i, v *= 3) b.push_back(v);
  return b;
}

// All four families get the same label names, which lets PrometheusMetrics bind each of them with
// one list of values.
Families MakeFamilies(metrics::Registry& reg, const std::string& ns, const std::vector<std::string>& labels) {
  Families f;
  f.size = errors::Must(
      reg.NewGauge({ns, "mempool", "size", "Size of the mempool (number of uncommitted transactions)."}, labels));
  f.txSizeBytes = errors::Must(
      reg.NewHistogram({ns, "mempool", "tx_size_bytes", "Transaction sizes in bytes."}, TxSizeBuckets(), labels));
  f.failedTxs = errors::Must(reg.NewCounter({ns, "mempool", "failed_txs", "Number of failed transactions."}, labels));
  f.recheckTimes = errors::Must(reg.NewCounter(
      {ns, "mempool", "recheck_times", "Number of times transactions are rechecked in the mempool."}, labels));
  return f;
}

}  // namespace

Metrics PrometheusMetrics(const std::string& ns, const std::vector<std::string>& labelsAndValues) {
  const auto split = metrics::SplitLabelPairs(labelsAndValues);
  const auto& f = metrics::PerNamespace<Families>(
      "mempool", ns, split.names, [&](metrics::Registry& reg) { return MakeFamilies(reg, ns, split.names); });
  const auto& v = split.values;
  // Values match label names by position. The order here must follow the fields of Metrics: the
  // last two are both counters, so swapping them would still compile.
  return Metrics{metrics::Child(f.size, v), metrics::Child(f.txSizeBytes, v), metrics::Child(f.failedTxs, v),
                 metrics::Child(f.recheckTimes, v)};
}

Metrics NopMetrics() {
  // Every field is set, so code that records needs no null check; the histogram has no bounds.
  return Metrics{std::make_shared<metrics::Gauge>(), std::make_shared<metrics::Histogram>(std::vector<double>{}),
                 std::make_shared<metrics::Counter>(), std::make_shared<metrics::Counter>()};
}

}  // namespace zyx::vestragraph::mempool
