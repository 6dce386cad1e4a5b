#include "core/consensus/vestragraph/mempool/metrics.h"

#include <map>
#include <mutex>

#include "libs/errors/errors.h"

namespace zyx::vestragraph::mempool {

namespace {

struct Families {
  std::vector<std::string> labels;
  std::shared_ptr<metrics::GaugeVec> size;
  std::shared_ptr<metrics::HistogramVec> txSizeBytes;
  std::shared_ptr<metrics::CounterVec> failedTxs, recheckTimes;
};

template <class T>
T Registered(errors::Result<T> r) {
  if (r.err) throw errors::Panic(r.err);
  return std::move(r.value);
}

// 1, 3, 9, ... : 17 bounds, each 3 times the last.
std::vector<double> TxSizeBuckets() {
  std::vector<double> b;
  double v = 1;
  for (int i = 0; i < 17; ++i, v *= 3) b.push_back(v);
  return b;
}

const Families& FamiliesFor(const std::string& ns, const std::vector<std::string>& labels) {
  static std::mutex mu;
  static auto* made = new std::map<std::string, Families>();
  std::lock_guard<std::mutex> lock(mu);
  if (auto it = made->find(ns); it != made->end()) {
    if (it->second.labels != labels) {
      throw errors::Panic("mempool metrics of namespace " + ns + " are registered with other labels");
    }
    return it->second;
  }
  auto& reg = metrics::DefaultRegistry();
  Families f;
  f.labels = labels;
  f.size = Registered(
      reg.NewGauge({ns, "mempool", "size", "Size of the mempool (number of uncommitted transactions)."}, labels));
  f.txSizeBytes = Registered(
      reg.NewHistogram({ns, "mempool", "tx_size_bytes", "Transaction sizes in bytes."}, TxSizeBuckets(), labels));
  f.failedTxs = Registered(reg.NewCounter({ns, "mempool", "failed_txs", "Number of failed transactions."}, labels));
  f.recheckTimes = Registered(reg.NewCounter(
      {ns, "mempool", "recheck_times", "Number of times transactions are rechecked in the mempool."}, labels));
  return made->emplace(ns, std::move(f)).first->second;
}

// The child of `values`, kept alive by its family.
template <class M>
std::shared_ptr<M> Child(const std::shared_ptr<metrics::Family<M>>& fam, const std::vector<std::string>& values) {
  return std::shared_ptr<M>(fam, &fam->With(values));
}

}  // namespace

Metrics PrometheusMetrics(const std::string& ns, const std::vector<std::string>& labelsAndValues) {
  std::vector<std::string> labels, values;
  for (size_t i = 0; i < labelsAndValues.size(); i += 2) {
    labels.push_back(labelsAndValues[i]);
    values.push_back(i + 1 < labelsAndValues.size() ? labelsAndValues[i + 1] : "unknown");
  }
  const Families& f = FamiliesFor(ns, labels);
  return Metrics{Child(f.size, values), Child(f.txSizeBytes, values), Child(f.failedTxs, values),
                 Child(f.recheckTimes, values)};
}

Metrics NopMetrics() {
  return Metrics{std::make_shared<metrics::Gauge>(), std::make_shared<metrics::Histogram>(std::vector<double>{}),
                 std::make_shared<metrics::Counter>(), std::make_shared<metrics::Counter>()};
}

}  // namespace zyx::vestragraph::mempool
