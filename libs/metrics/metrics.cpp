/*
 * Keeps counters, gauges and histograms in memory and renders them as one text page. A registry
 * checks a name and its labels and stores a family; the family makes a child for each new list of
 * label values, and callers update that child directly. Exposition takes the registry's lock, then
 * a family's, then a child's, so code that already holds a later one must not go back for an
 * earlier one. Children are read one after another, so a page is not a single instant across
 * metrics.
 */
#include "libs/metrics/metrics.h"

#include <charconv>
#include <functional>
#include <cmath>

#include "libs/format/format.h"

namespace zyx::metrics {

namespace {

bool ValidName(const std::string& s, bool colons) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Digits pass only after the first character, so x1 is valid and 1x is not. Colons are allowed
    // in metric names but not in label names.
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colons && c == ':');
    if (!alpha && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

void AppendNumber(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else {
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double, so
    // 0.1 prints as 0.1; that fits well within 64 bytes.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
}

// Label values stand between double quotes and need theirs escaped; help text is unquoted, so its
// quotes stay as they are.
void AppendEscaped(std::string& out, const std::string& s, bool quotes) {
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quotes && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// Needs one value per name, which With checks before it makes a child. The extra pair is written
// unescaped, which suits the number texts passed as le.
void AppendLabels(std::string& out, const std::vector<std::string>& names, const std::vector<std::string>& values,
                  const char* extra_name = nullptr, const std::string& extra_value = "") {
  if (names.empty() && extra_name == nullptr) return;
  out += '{';
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += names[i];
    out += "=\"";
    AppendEscaped(out, values[i], true);
    out += '"';
  }
  if (extra_name != nullptr) {
    if (!names.empty()) out += ',';
    out += extra_name;
    out += "=\"";
    out += extra_value;
    out += '"';
  }
  out += '}';
}

void AppendHead(std::string& out, const std::string& name, const std::string& help, const char* type) {
  out += "# HELP " + name + " ";
  AppendEscaped(out, help, false);
  out += "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

std::string Opts::FullName() const {
  std::string out;
  for (const std::string* p : {&Namespace, &Subsystem, &Name}) {
    if (p->empty()) continue;
    if (!out.empty()) out += '_';
    out += *p;
  }
  return out;
}

void Counter::Add(double v) {
  // The negated test also catches NaN, for which v >= 0 is false. A plain v < 0 would let NaN in,
  // and the total would stay NaN from then on.
  if (!(v >= 0)) return;
  std::lock_guard lock(mu_);
  v_ += v;
}
double Counter::Value() const {
  std::lock_guard lock(mu_);
  return v_;
}

void Gauge::Set(double v) {
  std::lock_guard lock(mu_);
  v_ = v;
}
void Gauge::Add(double v) {
  std::lock_guard lock(mu_);
  v_ += v;
}
double Gauge::Value() const {
  std::lock_guard lock(mu_);
  return v_;
}

void Histogram::Observe(double v) {
  std::lock_guard lock(mu_);
  // Counts a value only at the first bound that fits, the bound itself included. With bounds 0.1
  // and 1, the values 0.05, 0.1, 0.5 and 7 give counts of 2 and 1; the 7 reaches only count_ and
  // sum_.
  for (size_t i = 0; i < bounds_.size(); ++i) {
    if (v <= bounds_[i]) {
      ++counts_[i];
      break;
    }
  }
  ++count_;
  sum_ += v;
}

Histogram::Snapshot Histogram::Snap() const {
  std::lock_guard lock(mu_);
  Snapshot s;
  s.bounds = bounds_;
  // Observe fills separate buckets, so the running sum makes them cumulative here: 2 and 1 become
  // 2 and 3.
  uint64_t running = 0;
  for (uint64_t c : counts_) {
    running += c;
    s.cumulative.push_back(running);
  }
  s.count = count_;
  s.sum = sum_;
  return s;
}

std::chrono::nanoseconds Timer::ObserveDuration() {
  auto d = std::chrono::steady_clock::now() - start_;
  // h_ doubles as the flag for "not observed yet". Clearing it keeps the destructor from observing
  // again after an explicit call; later calls still return the time since the start.
  if (h_ != nullptr) {
    h_->Observe(std::chrono::duration<double>(d).count());
    h_ = nullptr;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

std::vector<double> DefBuckets() { return {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}; }

template <class M>
M& Family<M>::With(const std::vector<std::string>& values) {
  if (values.size() != labels_.size()) {
    throw errors::Panic(
        format::Sprintf("metric %s: %d label values for %d labels", name_, values.size(), labels_.size()));
  }
  std::lock_guard lock(mu_);
  // New label values leave an empty pointer in the map, filled just below. Children sit behind
  // pointers and are not removed, so the returned reference stays good while the family lives,
  // even as the map grows.
  auto& slot = children_[values];
  if (!slot) {
    if constexpr (std::is_same_v<M, Histogram>) {
      slot = std::make_unique<Histogram>(buckets_);
    } else {
      slot = std::make_unique<M>();
    }
  }
  return *slot;
}
// The body of With is in this source file, so the kinds used elsewhere must be instantiated here.
template class Family<Counter>;
template class Family<Gauge>;
template class Family<Histogram>;

// Takes no lock itself: callers hold mu_ from before this check until the family is stored, or two
// threads could both pass with the same name.
errors::Error Registry::Check(const std::string& name, const std::vector<std::string>& labels) const {
  if (!ValidName(name, true)) return format::Errorf("invalid metric name %q", name);
  for (const auto& l : labels) {
    // le is refused for counters and gauges too, though only histogram lines add that label
    // themselves.
    if (!ValidName(l, false) || l.rfind("__", 0) == 0 || l == "le") {
      return format::Errorf("invalid label name %q of metric %s", l, name);
    }
  }
  if (counters_.count(name) || gauges_.count(name) || histograms_.count(name)) {
    return format::Errorf("duplicate metric %s", name);
  }
  return {};
}

errors::Result<std::shared_ptr<CounterVec>> Registry::NewCounter(const Opts& opts, std::vector<std::string> labels) {
  std::lock_guard lock(mu_);
  const std::string name = opts.FullName();
  if (auto err = Check(name, labels)) return err;
  std::shared_ptr<CounterVec> f(new CounterVec(name, opts.Help, std::move(labels), {}));
  counters_[name] = f;
  return f;
}

errors::Result<std::shared_ptr<GaugeVec>> Registry::NewGauge(const Opts& opts, std::vector<std::string> labels) {
  std::lock_guard lock(mu_);
  const std::string name = opts.FullName();
  if (auto err = Check(name, labels)) return err;
  std::shared_ptr<GaugeVec> f(new GaugeVec(name, opts.Help, std::move(labels), {}));
  gauges_[name] = f;
  return f;
}

errors::Result<std::shared_ptr<HistogramVec>> Registry::NewHistogram(const Opts& opts, std::vector<double> buckets,
                                                                     std::vector<std::string> labels) {
  std::lock_guard lock(mu_);
  const std::string name = opts.FullName();
  if (auto err = Check(name, labels)) return err;
  for (size_t i = 0; i < buckets.size(); ++i) {
    // The NaN test matters for the first bound, which has no earlier one to be compared with.
    if (std::isnan(buckets[i]) || (i > 0 && !(buckets[i] > buckets[i - 1]))) {
      return format::Errorf("histogram %s: buckets must be in increasing order", name);
    }
  }
  // Exposition writes the +Inf bucket itself from the total count, so {1, +Inf} is stored as {1};
  // otherwise that line would appear twice.
  if (!buckets.empty() && std::isinf(buckets.back()) && buckets.back() > 0) buckets.pop_back();
  std::shared_ptr<HistogramVec> f(new HistogramVec(name, opts.Help, std::move(labels), std::move(buckets)));
  histograms_[name] = f;
  return f;
}

std::string Registry::Exposition() const {
  std::lock_guard lock(mu_);
  // One ordered walk over all three kinds.
  std::map<std::string, std::function<void(std::string&)>> writers;
  // Each map is sorted only within itself, so collecting the writers by name merges the three
  // kinds into one order. Check keeps names unique across kinds, so no entry replaces another. The
  // raw family pointers hold because mu_ stays locked until the last writer has run.
  for (const auto& [name, f] : counters_) {
    writers[name] = [f = f.get()](std::string& out) {
      std::lock_guard l(f->mu_);
      if (f->children_.empty()) return;
      AppendHead(out, f->name_, f->help_, "counter");
      for (const auto& [values, c] : f->children_) {
        out += f->name_;
        AppendLabels(out, f->labels_, values);
        out += ' ';
        AppendNumber(out, c->Value());
        out += '\n';
      }
    };
  }
  for (const auto& [name, f] : gauges_) {
    writers[name] = [f = f.get()](std::string& out) {
      std::lock_guard l(f->mu_);
      if (f->children_.empty()) return;
      AppendHead(out, f->name_, f->help_, "gauge");
      for (const auto& [values, g] : f->children_) {
        out += f->name_;
        AppendLabels(out, f->labels_, values);
        out += ' ';
        AppendNumber(out, g->Value());
        out += '\n';
      }
    };
  }
  for (const auto& [name, f] : histograms_) {
    writers[name] = [f = f.get()](std::string& out) {
      std::lock_guard l(f->mu_);
      if (f->children_.empty()) return;
      AppendHead(out, f->name_, f->help_, "histogram");
      for (const auto& [values, h] : f->children_) {
        // One snapshot feeds all lines of this child, so its buckets, sum and count agree while
        // other threads observe.
        auto s = h->Snap();
        for (size_t i = 0; i < s.bounds.size(); ++i) {
          std::string le;
          AppendNumber(le, s.bounds[i]);
          out += f->name_ + "_bucket";
          AppendLabels(out, f->labels_, values, "le", le);
          out += ' ' + std::to_string(s.cumulative[i]) + '\n';
        }
        out += f->name_ + "_bucket";
        AppendLabels(out, f->labels_, values, "le", "+Inf");
        out += ' ' + std::to_string(s.count) + '\n';
        out += f->name_ + "_sum";
        AppendLabels(out, f->labels_, values);
        out += ' ';
        AppendNumber(out, s.sum);
        out += '\n';
        out += f->name_ + "_count";
        AppendLabels(out, f->labels_, values);
        out += ' ' + std::to_string(s.count) + '\n';
      }
    };
  }
  std::string out;
  for (const auto& [name, w] : writers) w(out);
  return out;
}

Registry& DefaultRegistry() {
  // Never deleted, so it outlives static destructors and threads still running at exit.
  static Registry* r = new Registry();
  return *r;
}

}  // namespace zyx::metrics
