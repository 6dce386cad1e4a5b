// Writing the results of the node's answers that hold ABCI response
// records, laid out as the HTTP writer asks for them ("  " prefix and
// indent, HTML escapes): a query answer (a 32-byte value, its key and a
// proof of two operators) and a broadcast_tx_commit answer (check and
// deliver results with a log and events).
//
// Arg 0 is what the node does: the records laid out in the codec's one
// pass, in their own mapping. Arg 1 is the route such records took before:
// the codec's pass, but each record's compact text re-read and re-indented
// where it stands. Arg 2, for scale, is the whole result compact and then
// re-indented (the two passes whose bytes the others must give). Each
// benchmark checks first that the three give the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "libs/amino/json/json.h"
#include "libs/errors/errors.h"
#include "libs/json/json.h"

namespace {

using namespace zyx;
namespace abci = ::zyx::abci::types;
namespace ctypes = ::zyx::vestragraph::rpc::core::types;

// An ABCI record seen only through its compact text: the codec lays the
// text out by re-reading it.
template <class R>
struct TextOnly {
  const R* r = nullptr;
  errors::Result<std::string> MarshalJSON() const { return r->MarshalJSON(); }
  errors::Error UnmarshalJSON(std::string_view) { return errors::Error::New("written only"); }
};

struct QueryByText {
  TextOnly<abci::ResponseQuery> Response{};
  ZYX_RECORD(QueryByText, "core_types.ResultABCIQuery", ZYX_F(Response, "response"))
};

struct CommitByText {
  TextOnly<abci::ResponseCheckTx> CheckTx{};
  TextOnly<abci::ResponseDeliverTx> DeliverTx{};
  ctypes::HexBytes Hash{};
  int64_t Height = 0;
  ZYX_RECORD(CommitByText, "core_types.ResultBroadcastTxCommit", ZYX_F(CheckTx, "check_tx"),
             ZYX_F(DeliverTx, "deliver_tx"), ZYX_F(Hash, "hash"), ZYX_F(Height, "height"))
};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 37);
  return b;
}

const amino::Codec& Cdc() {
  static const amino::Codec* cdc = [] {
    auto* c = new amino::Codec();
    ctypes::RegisterAmino(*c);
    return c;
  }();
  return *cdc;
}

ctypes::ResultABCIQuery Query() {
  ctypes::ResultABCIQuery q;
  q.Response.Key = Bytes(20, 1);
  q.Response.Value = Bytes(32, 2);
  q.Response.Height = 1234567;
  q.Response.Proof.emplace();
  for (const char* type : {"iavl:v", "multistore"}) {
    q.Response.Proof->Ops.emplace_back();
    q.Response.Proof->Ops.back().Type = type;
    q.Response.Proof->Ops.back().Key = Bytes(20, 3);
    q.Response.Proof->Ops.back().Data = Bytes(96, 4);
  }
  return q;
}

template <class R>
void TxResult(R& r, uint8_t seed) {
  r.Data = Bytes(24, seed);
  r.Log = R"([{"msg_index":0,"success":true,"log":"","events":[{"type":"message","attributes":[]}]}])";
  r.GasWanted = 200000;
  r.GasUsed = 51234;
  for (const char* type : {"message", "transfer"}) {
    r.Events.emplace_back();
    r.Events.back().Type = type;
    for (const char* key : {"sender", "recipient", "amount"}) {
      r.Events.back().Attributes.emplace_back();
      r.Events.back().Attributes.back().Key = std::vector<uint8_t>(key, key + std::char_traits<char>::length(key));
      r.Events.back().Attributes.back().Value = Bytes(20, seed);
    }
  }
}

ctypes::ResultBroadcastTxCommit Commit() {
  ctypes::ResultBroadcastTxCommit c;
  TxResult(c.CheckTx, 5);
  TxResult(c.DeliverTx, 6);
  c.Hash = ctypes::HexBytes(Bytes(32, 7));
  c.Height = 1234568;
  return c;
}

template <class T>
bool OnePass(std::string& out, const T& v) {
  return amino::json::AppendJSONLaidOut(Cdc(), out, v, "  ", "  ", true);
}

template <class T>
bool TwoPasses(std::string& out, const T& v) {
  auto compact = amino::json::MarshalJSON(Cdc(), v);
  return !compact.err && !json::AppendIndent(out, compact.value, "  ", "  ", true);
}

template <class Real, class ByText>
void Run(benchmark::State& state, const Real& real, const ByText& by_text) {
  std::string want, one, by;
  if (!TwoPasses(want, real) || !OnePass(one, real) || !OnePass(by, by_text) || one != want || by != want) {
    state.SkipWithError("the ways differ");
    return;
  }
  const int64_t way = state.range(0);
  std::string out;  // one buffer, as the HTTP writer keeps
  for (auto _ : state) {
    out.clear();
    const bool ok = way == 0 ? OnePass(out, real) : way == 1 ? OnePass(out, by_text) : TwoPasses(out, real);
    if (!ok) state.SkipWithError("no text");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(want.size());
}

void BM_QueryResultText(benchmark::State& state) {
  const ctypes::ResultABCIQuery q = Query();
  QueryByText by_text;
  by_text.Response.r = &q.Response;
  Run(state, q, by_text);
}
BENCHMARK(BM_QueryResultText)->Arg(0)->Arg(1)->Arg(2);

void BM_BroadcastTxCommitResultText(benchmark::State& state) {
  const ctypes::ResultBroadcastTxCommit c = Commit();
  CommitByText by_text;
  by_text.CheckTx.r = &c.CheckTx;
  by_text.DeliverTx.r = &c.DeliverTx;
  by_text.Hash = c.Hash;
  by_text.Height = c.Height;
  Run(state, c, by_text);
}
BENCHMARK(BM_BroadcastTxCommitResultText)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
