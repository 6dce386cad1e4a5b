// The logger: a record dropped by the level filter against one formatted
// into a line.
#include <benchmark/benchmark.h>

#include "libs/log/cv_logger.h"
#include "libs/log/filter.h"

namespace {

using namespace zyx;

class NullWriter final : public log::Writer {
 public:
  errors::Error Write(std::string_view b) override {
    benchmark::DoNotOptimize(b.data());
    return {};
  }
};

log::LocalTime Fixed() { return {2026, 12, 14, 18, 40, 5, 123}; }

void BM_FilteredOutRecord(benchmark::State& state) {
  log::Logger l = log::NewFilter(log::NewCVLogger(std::make_shared<NullWriter>(), Fixed), {log::AllowError()})
                      .With({"module", "consensus"});
  for (auto _ : state) l.Debug("Served request", {"height", 42, "round", 7});
}
BENCHMARK(BM_FilteredOutRecord);

void BM_FormattedRecord(benchmark::State& state) {
  log::Logger l = log::NewFilter(log::NewCVLogger(std::make_shared<NullWriter>(), Fixed), {log::AllowDebug()})
                      .With({"module", "consensus"});
  for (auto _ : state) l.Debug("Served request", {"height", 42, "round", 7});
}
BENCHMARK(BM_FormattedRecord);

}  // namespace
