// The engine's metrics per namespace, on the default registry.
//
// A subsystem (mempool, p2p, state, ...) builds its metrics for a namespace
// and a list of label name/value pairs, the way the node's configuration
// gives them ("chain_id", "test-chain"). Several instances of one subsystem in
// a process (a test's nodes, say) share its families: the first call makes
// them, later calls get the same ones.
//
//   struct Families { std::shared_ptr<metrics::GaugeVec> size; };
//   auto split = metrics::SplitLabelPairs(labelsAndValues);
//   const auto& f = metrics::PerNamespace<Families>("mempool", ns, split.names, [&](metrics::Registry& reg) {
//     return Families{errors::Must(reg.NewGauge({ns, "mempool", "size", "..."}, split.names))};
//   });
//   std::shared_ptr<metrics::Gauge> size = metrics::Child(f.size, split.values);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libs/metrics/metrics.h"

namespace zyx::metrics {

// "name1", "value1", "name2", ... split into names and values; an odd list's
// last name gets the value "unknown".
struct LabelPairs {
  std::vector<std::string> names;
  std::vector<std::string> values;
};
LabelPairs SplitLabelPairs(const std::vector<std::string>& labelsAndValues);

namespace detail {
std::shared_ptr<const void> OncePerNamespace(const std::string& subsystem, const std::string& ns,
                                             const std::vector<std::string>& labels,
                                             const std::function<std::shared_ptr<const void>()>& make);
}  // namespace detail

// The families `subsystem` registered for `ns`, made by `make` on the first
// call (under a lock; `make` must not call PerNamespace). A later call with
// other label names is a programming error (Panic): those families could not
// serve it.
template <class Families>
const Families& PerNamespace(const std::string& subsystem, const std::string& ns,
                             const std::vector<std::string>& labels, const std::function<Families(Registry&)>& make) {
  auto made = detail::OncePerNamespace(subsystem, ns, labels, [&]() -> std::shared_ptr<const void> {
    return std::make_shared<const Families>(make(DefaultRegistry()));
  });
  return *static_cast<const Families*>(made.get());
}

// The child of `values`, kept alive by its family.
template <class M>
std::shared_ptr<M> Child(const std::shared_ptr<Family<M>>& family, const std::vector<std::string>& values) {
  return std::shared_ptr<M>(family, &family->With(values));
}

}  // namespace zyx::metrics
