// A small metrics registry: counters, gauges and histograms, each a family
// with optional labels, written in the Prometheus text exposition format.
//
//   metrics::Registry reg;
//   auto pings = reg.NewHistogram({"vestragraph", "ws_client", "ping_seconds", "Ping round trips."},
//                                 metrics::DefBuckets(), {"remote"});
//   pings.value->With({"127.0.0.1:26657"}).Observe(0.003);
//   { metrics::Timer t(pings.value->With({"a"})); ... }   // observes on scope exit
//   std::string page = reg.Exposition();                    // "text/plain; version=0.0.4"
//
// Registration checks names ("[a-zA-Z_:][a-zA-Z0-9_:]*", labels
// "[a-zA-Z_][a-zA-Z0-9_]*", no "__" prefix) and refuses a second family of
// the same full name. Observations are safe from any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::metrics {

struct Opts {
  std::string Namespace;
  std::string Subsystem;
  std::string Name;
  std::string Help;
  // Namespace_Subsystem_Name, empty parts left out.
  std::string FullName() const;
};

class Counter {
 public:
  void Inc() { Add(1); }
  // Negative or NaN amounts are ignored: a counter only goes up.
  void Add(double v);
  double Value() const;

 private:
  mutable std::mutex mu_;
  double v_ = 0;
};

class Gauge {
 public:
  void Set(double v);
  void Add(double v);
  void Inc() { Add(1); }
  void Dec() { Add(-1); }
  double Value() const;

 private:
  mutable std::mutex mu_;
  double v_ = 0;
};

class Histogram {
 public:
  explicit Histogram(std::vector<double> upper_bounds) : bounds_(std::move(upper_bounds)), counts_(bounds_.size()) {}
  void Observe(double v);
  struct Snapshot {
    std::vector<double> bounds;
    std::vector<uint64_t> cumulative;  // per bound
    uint64_t count = 0;
    double sum = 0;
  };
  Snapshot Snap() const;

 private:
  mutable std::mutex mu_;
  std::vector<double> bounds_;
  std::vector<uint64_t> counts_;
  uint64_t count_ = 0;
  double sum_ = 0;
};

// Observes the seconds since construction into a histogram, once, on
// ObserveDuration or on destruction.
class Timer {
 public:
  explicit Timer(Histogram& h) : h_(&h), start_(std::chrono::steady_clock::now()) {}
  ~Timer() { ObserveDuration(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  std::chrono::nanoseconds ObserveDuration();

 private:
  Histogram* h_;
  std::chrono::steady_clock::time_point start_;
};

// 0.005 ... 10 seconds, the usual defaults.
std::vector<double> DefBuckets();

enum class Type { kCounter, kGauge, kHistogram };

// A family of one metric over its label values.
template <class M>
class Family {
 public:
  // The child of these label values (one per label name, in order); a wrong
  // count is a programming error (Panic).
  M& With(const std::vector<std::string>& label_values);

  const std::string& Name() const { return name_; }

 private:
  friend class Registry;
  Family(std::string name, std::string help, std::vector<std::string> labels, std::vector<double> buckets)
      : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)), buckets_(std::move(buckets)) {}
  std::string name_;
  std::string help_;
  std::vector<std::string> labels_;
  std::vector<double> buckets_;
  mutable std::mutex mu_;
  std::map<std::vector<std::string>, std::unique_ptr<M>> children_;
};
using CounterVec = Family<Counter>;
using GaugeVec = Family<Gauge>;
using HistogramVec = Family<Histogram>;

class Registry {
 public:
  errors::Result<std::shared_ptr<CounterVec>> NewCounter(const Opts& opts, std::vector<std::string> labels = {});
  errors::Result<std::shared_ptr<GaugeVec>> NewGauge(const Opts& opts, std::vector<std::string> labels = {});
  // Bounds must be strictly increasing; "+Inf" is implied.
  errors::Result<std::shared_ptr<HistogramVec>> NewHistogram(const Opts& opts, std::vector<double> buckets,
                                                             std::vector<std::string> labels = {});

  // Every family sorted by name, children by label values; families without
  // children are left out.
  std::string Exposition() const;

 private:
  errors::Error Check(const std::string& name, const std::vector<std::string>& labels) const;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<CounterVec>> counters_;
  std::map<std::string, std::shared_ptr<GaugeVec>> gauges_;
  std::map<std::string, std::shared_ptr<HistogramVec>> histograms_;
};

// The process-wide registry the engine's metrics register on.
Registry& DefaultRegistry();

// The exposition's content type.
inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace zyx::metrics
