// The event query language and the publish/subscribe server on the
// delivery path: parsing, matching, and fan-out of one publication.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "libs/pubsub/pubsub.h"
#include "libs/pubsub/query/query.h"

namespace {

using namespace zyx;

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    auto q = pubsub::query::New("cv.event = 'Tx' AND tx.height > 5 AND t <= TIME 2013-05-03T14:45:00Z");
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_Parse);

void BM_MatchesTwoConditions(benchmark::State& state) {
  auto q = pubsub::query::MustParse("cv.event = 'Tx' AND tx.height > 5");
  const pubsub::Events events = {
      {"cv.event", {"Tx"}},
      {"tx.height", {"100"}},
      {"tx.hash", {"ABCDEF0123456789"}},
      {"transfer.amount", {"100uzent"}},
  };
  for (auto _ : state) benchmark::DoNotOptimize(q->Matches(events));
}
BENCHMARK(BM_MatchesTwoConditions);

// One publication to `subscribers` subscriptions spread over `queries`
// distinct query texts; all match. Each iteration includes draining the
// subscribers' queues.
void BM_PublishFanOut(benchmark::State& state) {
  const int subscribers = static_cast<int>(state.range(0));
  const int queries = static_cast<int>(state.range(1));
  auto server = pubsub::NewServer();
  errors::Must(server->Start());
  auto ctx = sync::Context::Background();
  std::vector<pubsub::SubscriptionPtr> subs;
  for (int i = 0; i < subscribers; ++i) {
    const std::string text = "cv.event = 'Tx' AND tx.height > " + std::to_string(i % queries);
    subs.push_back(server->Subscribe(ctx, "client" + std::to_string(i), pubsub::query::MustParse(text), 4).value);
  }
  const pubsub::Events events = {{"cv.event", {"Tx"}}, {"tx.height", {"1000000"}}};
  for (auto _ : state) {
    errors::Must(server->PublishWithEvents(ctx, 1, events));
    errors::Must(server->Publish(ctx, 0));  // returns once the loop has delivered the first
    for (auto& s : subs) benchmark::DoNotOptimize(s->Out().TryReceive());
  }
  state.SetItemsProcessed(state.iterations() * subscribers);
  errors::Must(server->Stop());
}
BENCHMARK(BM_PublishFanOut)->Args({1, 1})->Args({100, 1})->Args({100, 10})->Args({100, 100})->Args({1000, 100});

}  // namespace
