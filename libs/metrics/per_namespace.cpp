/*
 * Splits flat label lists into names and values, and keeps one set of metric families per
 * subsystem and namespace. The sets are stored as pointers to void so that one table serves any
 * type, and the header's template casts them back. A given pair must therefore be requested with
 * the same Families type each time.
 */
#include "libs/metrics/per_namespace.h"

#include <map>
#include <mutex>
#include <utility>

namespace zyx::metrics {

LabelPairs SplitLabelPairs(const std::vector<std::string>& labelsAndValues) {
  LabelPairs out;
  for (size_t i = 0; i < labelsAndValues.size(); i += 2) {
    out.names.push_back(labelsAndValues[i]);
    out.values.push_back(i + 1 < labelsAndValues.size() ? labelsAndValues[i + 1] : "unknown");
  }
  return out;
}

namespace detail {

std::shared_ptr<const void> OncePerNamespace(const std::string& subsystem, const std::string& ns,
                                             const std::vector<std::string>& labels,
                                             const std::function<std::shared_ptr<const void>()>& make) {
  struct Made {
    std::vector<std::string> labels;
    std::shared_ptr<const void> families;
  };
  static std::mutex mu;
  // Never destroyed: metrics are observed until the process ends.
  static auto* made = new std::map<std::pair<std::string, std::string>, Made>();
  std::lock_guard<std::mutex> lock(mu);
  auto key = std::make_pair(subsystem, ns);
  if (auto it = made->find(key); it != made->end()) {
    if (it->second.labels != labels) {
      throw errors::Panic(subsystem + " metrics of namespace " + ns + " are registered with other labels");
    }
    return it->second.families;
  }
  // Runs under the lock, so two threads cannot both register. If make throws, no entry is stored
  // and the next call runs it again.
  auto families = make();
  made->emplace(std::move(key), Made{labels, families});
  return families;
}

}  // namespace detail

}  // namespace zyx::metrics
