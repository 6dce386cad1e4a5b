// The pool's metrics (subsystem "mempool"): its size, the sizes of the
// transactions it takes, the refused ones and the rechecked ones.
//
//   auto pool = NewCListMempool(cfg, conn, height, {WithMetrics(PrometheusMetrics("vestragraph", {"chain_id", id}))});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libs/metrics/metrics.h"

namespace zyx::vestragraph::mempool {

struct Metrics {
  std::shared_ptr<metrics::Gauge> Size;
  std::shared_ptr<metrics::Histogram> TxSizeBytes;
  std::shared_ptr<metrics::Counter> FailedTxs;
  std::shared_ptr<metrics::Counter> RecheckTimes;
};

// On the process's registry as <namespace>_mempool_<name>, labelled with the
// names at even positions of labelsAndValues and bound to the values (an
// odd list ends in "unknown"). The families are made once per namespace; a
// later call binds them to its own values.
Metrics PrometheusMetrics(const std::string& ns, const std::vector<std::string>& labelsAndValues);

// Instruments on no registry: nothing reads what they are given.
Metrics NopMetrics();

}  // namespace zyx::vestragraph::mempool
