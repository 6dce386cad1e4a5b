// Decoding a node's "block" answer: a ResultBlock with 1,000 transactions of
// 250 bytes in the amino JSON form the typed node client reads.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/errors/errors.h"

namespace {

using namespace zyx;
namespace cv = ::zyx::vestragraph::types;
namespace ctypes = ::zyx::vestragraph::rpc::core::types;

// Built once and never deleted, so it stays usable until the process ends. Encoding and decoding
// share it, which keeps their registered types the same.
const amino::Codec& TheCodec() {
  static amino::Codec* cdc = [] {
    crypto::encoding::amino::RegisterCodec();
    auto* c = new amino::Codec();
    ctypes::RegisterAmino(*c);
    return c;
  }();
  return *cdc;
}

std::string BlockAnswer(size_t n_txs) {
  std::vector<cv::Tx> txs;
  for (size_t i = 0; i < n_txs; ++i) {
    std::vector<uint8_t> b(250);
    // The product wraps modulo 256: transaction 0 starts at byte 0, transaction 1 at 31, and
    // transaction 256 at 0 again, so contents repeat every 256 transactions.
    for (size_t j = 0; j < b.size(); ++j) b[j] = static_cast<uint8_t>(i * 31 + j);
    txs.emplace_back(std::move(b));
  }
  const cv::HexBytes h32(std::vector<uint8_t>(32, 0xAB));
  ctypes::ResultBlock rb;
  rb.Block = cv::NewBlock({}, "zyx-bench-1", 1000, 3, cv::BlockID{h32}, time::FromUnix(1700000000), h32, h32, h32, h32,
                          h32, h32, cv::Txs(std::move(txs)), {});
  // A filler value, not a hash computed from the block: the answer only has to decode.
  rb.BlockHash = h32;
  return errors::Must(amino::json::MarshalJSON(TheCodec(), rb));
}

void BM_DecodeResultBlock1000Txs(benchmark::State& state) {
  const std::string answer = BlockAnswer(1000);
  for (auto _ : state) {
    // A new result each pass, so decoding never reuses storage or values from the pass before.
    ctypes::ResultBlock rb;
    if (auto err = amino::json::UnmarshalJSON(TheCodec(), answer, &rb)) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(rb);
  }
  // Counts the JSON text's length, not the 250,000 raw transaction bytes inside it.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_DecodeResultBlock1000Txs);

}  // namespace
