/*
 * Checks the text page, the refusals, the timer, concurrent counting and the sharing of families
 * per namespace. The registry and counter tests build a Registry of their own, so their names
 * cannot collide. The per-namespace test works on the process-wide registry and a table that is
 * not emptied, so its namespace and subsystem names must stay unused by other tests in the same
 * process.
 */
#include "libs/metrics/metrics.h"
#include "libs/metrics/per_namespace.h"

#include <gtest/gtest.h>

#include <thread>

namespace zyx::metrics {
namespace {

TEST(Registry, ExpositionText) {
  Registry reg;
  auto c = reg.NewCounter({"zyx", "rpc", "requests_total", "Requests served.\nBy method."}, {"method"});
  auto g = reg.NewGauge({"", "", "open_conns", "Open connections."});
  auto h = reg.NewHistogram({"zyx", "", "ping_seconds", "Ping round trips."}, {0.1, 1}, {"remote"});
  // Gets no child, so it must be missing from the page, although its name would sort first.
  auto unused = reg.NewCounter({"", "", "a_unused", "Never touched."});
  ASSERT_FALSE(c.err);
  ASSERT_FALSE(g.err);
  ASSERT_FALSE(h.err);
  ASSERT_FALSE(unused.err);
  c.value->With({"status"}).Inc();
  c.value->With({"status"}).Add(2);
  c.value->With({"status"}).Add(-5);  // ignored
  c.value->With({"a\"b\\c\n"}).Inc();
  // An empty value list selects the only child of a family without labels; 3 less 1 prints as 2.
  g.value->With({}).Set(3);
  g.value->With({}).Dec();
  auto& p = h.value->With({"127.0.0.1:1"});
  p.Observe(0.05);
  p.Observe(0.1);
  p.Observe(0.5);
  // Lies over both bounds, so it shows only in +Inf, sum and count. The buckets read 2, 3 and 4,
  // since 0.1 counts within its own bound, and 0.05 + 0.1 + 0.5 + 7 makes 7.65.
  p.Observe(7);
  EXPECT_EQ(
      reg.Exposition(),
      "# HELP open_conns Open connections.\n"
      "# TYPE open_conns gauge\n"
      "open_conns 2\n"
      "# HELP zyx_ping_seconds Ping round trips.\n"
      "# TYPE zyx_ping_seconds histogram\n"
      "zyx_ping_seconds_bucket{remote=\"127.0.0.1:1\",le=\"0.1\"} 2\n"
      "zyx_ping_seconds_bucket{remote=\"127.0.0.1:1\",le=\"1\"} 3\n"
      "zyx_ping_seconds_bucket{remote=\"127.0.0.1:1\",le=\"+Inf\"} 4\n"
      "zyx_ping_seconds_sum{remote=\"127.0.0.1:1\"} 7.65\n"
      "zyx_ping_seconds_count{remote=\"127.0.0.1:1\"} 4\n"
      "# HELP zyx_rpc_requests_total Requests served.\\nBy method.\n"
      "# TYPE zyx_rpc_requests_total counter\n"
      "zyx_rpc_requests_total{method=\"a\\\"b\\\\c\\n\"} 1\n"
      "zyx_rpc_requests_total{method=\"status\"} 3\n");
}

TEST(Registry, RefusesBadRegistrations) {
  Registry reg;
  // Takes the name x, so that the gauge below is refused although it is of another kind.
  ASSERT_FALSE(reg.NewCounter({"", "", "x", ""}).err);
  struct Case {
    errors::Error err;
    std::string want;
  };
  // The entries run in order on one registry. A refused registration stores nothing, so y can be
  // used again without becoming a duplicate.
  const Case cases[] = {
      {reg.NewGauge({"", "", "x", ""}).err, "duplicate metric x"},
      {reg.NewCounter({"", "", "1x", ""}).err, "invalid metric name \"1x\""},
      {reg.NewCounter({"", "", "", ""}).err, "invalid metric name \"\""},
      {reg.NewCounter({"", "", "y", ""}, {"__x"}).err, "invalid label name \"__x\" of metric y"},
      {reg.NewCounter({"", "", "y", ""}, {"a:b"}).err, "invalid label name \"a:b\" of metric y"},
      {reg.NewHistogram({"", "", "y", ""}, {1}, {"le"}).err, "invalid label name \"le\" of metric y"},
      {reg.NewHistogram({"", "", "y", ""}, {1, 1}).err, "histogram y: buckets must be in increasing order"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.Text(), c.want);
  auto ok = reg.NewCounter({"", "", "z", ""}, {"a", "b"});
  EXPECT_THROW(ok.value->With({"only one"}), errors::Panic);
}

TEST(Histogram, TimerObservesOnce) {
  // The bound is 1000 seconds, far above the time this test takes, so the observation falls into
  // the first bucket.
  Histogram h({1000});
  {
    Timer t(h);
    EXPECT_GE(t.ObserveDuration().count(), 0);
  }  // the destructor does not observe again
  auto s = h.Snap();
  EXPECT_EQ(s.count, 1u);
  EXPECT_EQ(s.cumulative[0], 1u);
}

TEST(Counter, ConcurrentIncrements) {
  Registry reg;
  auto c = reg.NewCounter({"", "", "hits", ""}, {"t"});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Looking the child up on each pass makes its creation race between threads as well as the
      // increments; 4 threads of 1000 must still give 4000 in one child.
      for (int i = 0; i < 1000; ++i) c.value->With({"same"}).Inc();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(c.value->With({"same"}).Value(), 4000);
}

TEST(PerNamespace, SharesFamiliesAndRefusesOtherLabels) {
  auto split = SplitLabelPairs({"chain_id", "c1", "odd"});
  EXPECT_EQ(split.names, (std::vector<std::string>{"chain_id", "odd"}));
  EXPECT_EQ(split.values, (std::vector<std::string>{"c1", "unknown"}));

  struct Families {
    std::shared_ptr<GaugeVec> size;
  };
  int made = 0;
  auto make = [&](Registry& reg) {
    ++made;
    return Families{errors::Must(reg.NewGauge({"pn_test", "sub", "size", "Size."}, split.names))};
  };
  const auto& a = PerNamespace<Families>("sub", "pn_test", split.names, make);
  // Must return the stored families without running make, which would register the same gauge name
  // again and be refused as a duplicate.
  const auto& b = PerNamespace<Families>("sub", "pn_test", split.names, make);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(a.size, b.size);
  // Two children of one family: the second instance sees the first's value.
  Child(a.size, split.values)->Set(3);
  EXPECT_EQ(Child(b.size, split.values)->Value(), 3);
  EXPECT_THROW(PerNamespace<Families>("sub", "pn_test", {"other"}, make), errors::Panic);
  // Another subsystem under the same namespace is its own entry.
  int other = 0;
  // The stored type can be anything, here an int. The label names differ from those above without
  // a Panic because they are compared only within one subsystem and namespace.
  PerNamespace<int>("sub2", "pn_test", {"other"}, [&](Registry&) { return ++other; });
  EXPECT_EQ(other, 1);
}

}  // namespace
}  // namespace zyx::metrics
