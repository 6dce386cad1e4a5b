// ABCI framing: one deliver-tx request written as a frame and read back over
// a socket pair, for bodies of 200 B, 4 KiB and 64 KiB (frames/s and MB/s).
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "core/abci/types/framing.h"

namespace {

using namespace zyx::abci::types;

void BM_FrameRoundTrip(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  zyx::net::Conn a(fds[0]), b(fds[1]);
  ConnWriter w(a);
  ConnReader conn(b);
  BufferedReader r(conn, 4096);
  RequestDeliverTx tx;
  tx.Tx = std::vector<uint8_t>(static_cast<size_t>(state.range(0)), 0x5A);
  const Request req = ToRequestDeliverTx(tx);
  Request got;
  for (auto _ : state) {
    if (WriteMessage(req, w) || ReadMessage(r, got)) {
      state.SkipWithError("frame round trip failed");
      break;
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * req.Size());
}
BENCHMARK(BM_FrameRoundTrip)->Arg(200)->Arg(4096)->Arg(65536);

}  // namespace
