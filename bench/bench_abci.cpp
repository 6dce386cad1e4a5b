// ABCI records: marshal a deliver-tx request of 200 B, 4 KiB and 64 KiB,
// unmarshal a deliver-tx result with 5 events of 4 attributes, and size a
// begin-block request with 100 votes. The in-process client's calls
// (BM_LocalClient*): a query answered with a key, a value and a proof of
// two operations, and a delivery answered with that deliver-tx result, each
// made by the application and handed over in the wire's form; and that
// form's walk alone over the deliver-tx result (BM_DropEmptyBytes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/abci/client/local_client.h"
#include "core/abci/types/types.h"
#include "libs/protowire/empty_bytes.h"

namespace {

using namespace zyx::abci::types;

std::vector<uint8_t> Filled(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31);
  return v;
}

void BM_MarshalRequestDeliverTx(benchmark::State& state) {
  const RequestDeliverTx req{Filled(static_cast<size_t>(state.range(0)), 7)};
  for (auto _ : state) {
    auto out = req.Marshal();
    benchmark::DoNotOptimize(out.value.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MarshalRequestDeliverTx)->Arg(200)->Arg(4096)->Arg(65536);

ResponseDeliverTx DeliverTxResult() {
  ResponseDeliverTx res;
  res.Code = 3;
  res.Data = Filled(32, 1);
  res.Log = "[{\"msg_index\":0,\"success\":true,\"log\":\"\"}]";
  res.GasWanted = 200000;
  res.GasUsed = 123456;
  res.Codespace = "sdk";
  for (int e = 0; e < 5; ++e) {
    Event ev{.Type = "transfer" + std::to_string(e)};
    for (int a = 0; a < 4; ++a) {
      ev.Attributes.push_back(zyx::kv::Pair{Filled(12, static_cast<uint8_t>(a)), Filled(44, static_cast<uint8_t>(e))});
    }
    res.Events.push_back(std::move(ev));
  }
  return res;
}

void BM_UnmarshalResponseDeliverTx(benchmark::State& state) {
  const auto bytes = DeliverTxResult().Marshal().value;
  for (auto _ : state) {
    ResponseDeliverTx out;
    auto err = out.Unmarshal(bytes);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(out.Events.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_UnmarshalResponseDeliverTx);

void BM_SizeRequestBeginBlock(benchmark::State& state) {
  RequestBeginBlock req;
  req.Hash = Filled(32, 9);
  req.Header.ChainID = "zyx-main";
  req.Header.Height = 1234567;
  req.Header.Time = zyx::time::FromUnix(1700000000, 123456789);
  req.Header.AppHash = Filled(32, 3);
  for (int i = 0; i < 100; ++i) {
    VoteInfo v;
    v.Validator.Address = Filled(20, static_cast<uint8_t>(i));
    v.Validator.Power = 1000 + i;
    v.SignedLastBlock = i % 3 != 0;
    req.LastCommitInfo.Votes.push_back(std::move(v));
  }
  for (auto _ : state) benchmark::DoNotOptimize(req.Size());
}
BENCHMARK(BM_SizeRequestBeginBlock);

// Answers with records made once: what the client adds is the copy, the
// lock and the hand-over.
class FixedAnswers final : public BaseApplication {
 public:
  FixedAnswers() : delivered_(DeliverTxResult()) {
    query_.Key = Filled(32, 5);
    query_.Value = Filled(64, 6);
    query_.Height = 12;
    auto& proof = query_.Proof.emplace();
    for (int i = 0; i < 2; ++i) {
      proof.Ops.push_back({.Type = "iavl:v", .Key = Filled(32, static_cast<uint8_t>(i)), .Data = Filled(90, 1)});
    }
  }
  ResponseQuery Query(RequestQuery) override { return query_; }
  ResponseDeliverTx DeliverTx(RequestDeliverTx) override { return delivered_; }

 private:
  ResponseQuery query_;
  ResponseDeliverTx delivered_;
};

void BM_LocalClientQuery(benchmark::State& state) {
  auto client = zyx::abci::client::NewLocalClient(nullptr, std::make_shared<FixedAnswers>());
  RequestQuery req;
  req.Data = Filled(4, 2);
  for (auto _ : state) {
    auto res = client->QuerySync(req);
    benchmark::DoNotOptimize(res.value.get());
  }
}
BENCHMARK(BM_LocalClientQuery);

void BM_LocalClientDeliverTx(benchmark::State& state) {
  auto client = zyx::abci::client::NewLocalClient(nullptr, std::make_shared<FixedAnswers>());
  RequestDeliverTx req{Filled(200, 7)};
  for (auto _ : state) {
    auto rr = client->DeliverTxAsync(req);
    benchmark::DoNotOptimize(rr.get());
  }
}
BENCHMARK(BM_LocalClientDeliverTx);

void BM_DropEmptyBytes(benchmark::State& state) {
  ResponseDeliverTx res = DeliverTxResult();
  for (auto _ : state) {
    zyx::protowire::DropEmptyBytes(res);
    benchmark::DoNotOptimize(res.Events.data());
  }
}
BENCHMARK(BM_DropEmptyBytes);

}  // namespace
