// Address texts and the hash behind their checksums: bech32 encode and
// decode of a 20-byte account address, the EIP-55 hex text and the
// canonical JSON of a 2 KiB sign document (Keccak-256: bench_keccak).
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/keccak.h"
#include "framework/chain-app/types/sort_json.h"

namespace {

using namespace zyx::sdk::types;

AccAddress Sample() {
  std::vector<uint8_t> b(20);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + 7);
  return AccAddress(b);
}

void BM_AccAddress_String(benchmark::State& state) {
  const AccAddress a = Sample();
  for (auto _ : state) benchmark::DoNotOptimize(a.String());
}
BENCHMARK(BM_AccAddress_String);

void BM_AccAddress_FromBech32(benchmark::State& state) {
  const std::string text = Sample().String();
  for (auto _ : state) benchmark::DoNotOptimize(AccAddressFromBech32(text));
}
BENCHMARK(BM_AccAddress_FromBech32);

void BM_AccAddress_HexString(benchmark::State& state) {
  const AccAddress a = Sample();
  for (auto _ : state) benchmark::DoNotOptimize(HexString(a));
}
BENCHMARK(BM_AccAddress_HexString);

// A sign document of about 2 KiB: messages with unsorted keys, amounts,
// addresses and a memo.
std::string SignDocument() {
  std::string msgs;
  for (int i = 0; i < 8; ++i) {
    if (i) msgs += ',';
    msgs +=
        R"({"type":"halden-sdk/MsgSend","value":{"to_address":"zyx1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5lzv7xu",)"
        R"("from_address":"zyx1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5lzv7xu","amount":[{"denom":"zyx","amount":"1000"}]}})";
  }
  return R"({"sequence":"7","msgs":[)" + msgs +
         R"(],"memo":"<benchmark> & more","fee":{"gas":"200000","amount":[{"denom":"zyx","amount":"5000"}]},)"
         R"("chain_id":"zyx-test-1","account_number":"12"})";
}

void BM_SortJSON_SignDocument(benchmark::State& state) {
  const std::string doc = SignDocument();
  for (auto _ : state) benchmark::DoNotOptimize(SortJSON(doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SortJSON_SignDocument);

}  // namespace

BENCHMARK_MAIN();
