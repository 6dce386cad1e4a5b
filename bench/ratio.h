// Two loops timed in alternating rounds inside one benchmark: each
// iteration runs ours and the raw anchor once, in alternating order, and the
// "ratio" counter reports ours' time over the anchor's (below 1 is faster).
// On a loaded machine the ratio holds while absolute times move.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace zyx::bench {

struct NoSetup {
  void operator()() const {}
};

// `setup` runs untimed before each round of ours.
template <class Ours, class Raw, class Setup = NoSetup>
void AlternateRounds(benchmark::State& state, Ours&& ours, Raw&& raw, Setup&& setup = {}) {
  using Clock = std::chrono::steady_clock;
  Clock::duration t_ours{}, t_raw{};
  bool ours_first = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool run_ours = (k == 0) == ours_first;
      if (run_ours) setup();
      const auto t0 = Clock::now();
      if (run_ours) {
        ours();
      } else {
        raw();
      }
      (run_ours ? t_ours : t_raw) += Clock::now() - t0;
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  const auto us = [n](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  state.counters["ours_us"] = us(t_ours);
  state.counters["raw_us"] = us(t_raw);
  state.counters["ratio"] = t_raw.count() > 0 ? us(t_ours) / us(t_raw) : 0;
}

}  // namespace zyx::bench
