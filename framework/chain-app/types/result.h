// What a message handler returns (Result), a simulation's answer, and what
// the user sees of a transaction (TxResponse): built from the node's answers
// to a broadcast, over JSON-RPC or gRPC, or from its record of a committed
// transaction. A node's log text is parsed into message logs when it is a
// JSON list.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/chain-app/types/events.h"
#include "framework/chain-app/types/tx_msg.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

// Only pointed to here: the response records stay out of the many units
// that include this header.
namespace zyx::abci::types {
struct ResponseCheckTx;
struct ResponseDeliverTx;
}  // namespace zyx::abci::types

namespace zyx::vestragraph::rpc::core::types {
struct ResultTx;
struct ResultBroadcastTx;
struct ResultBroadcastTxCommit;
}  // namespace zyx::vestragraph::rpc::core::types

namespace zyx::sdk::types {

struct Result {
  std::vector<uint8_t> Data;
  std::string Log;
  std::string ErrMsg;
  types::Events Events;

  bool IsErr() const { return !ErrMsg.empty(); }
  ZYX_RECORD(Result, "types.Result", ZYX_F(Data), ZYX_F(Log), ZYX_F(ErrMsg), ZYX_F(Events))
};

struct GasInfo {
  uint64_t GasWanted = 0;
  uint64_t GasUsed = 0;
  ZYX_RECORD(GasInfo, "types.GasInfo", ZYX_F(GasWanted), ZYX_F(GasUsed))
};

// The answer to "app/simulate", in the binary codec's bare form.
struct SimulationResponse {
  types::GasInfo GasInfo;
  std::shared_ptr<types::Result> Result;
  ZYX_RECORD(SimulationResponse, "types.SimulationResponse", ZYX_F(GasInfo), ZYX_F(Result))
  ZYX_AMINO_OUT_OF_LINE(SimulationResponse);
};

struct TxResponse {
  int64_t Height = 0;
  std::string TxHash;
  std::string Codespace;
  uint32_t Code = 0;
  std::string Data;  // upper-case hex of the result bytes
  std::string RawLog;
  ABCIMessageLogs Logs;
  std::string Info;
  int64_t GasWanted = 0;
  int64_t GasUsed = 0;
  std::shared_ptr<types::Tx> Tx;
  std::string Timestamp;

  // True when there is no hash and no message logs.
  bool Empty() const { return TxHash.empty() && !Logs; }
  // "Response:" and one indented line per set field; Tx is never printed.
  std::string String() const;
  // Every field under its lower-cased name (rawlog, gaswanted, ...), the
  // message logs as msgindex, log and events, the transaction as its JSON
  // on `cdc`: the client's codec, which knows the application's
  // transaction types (the framework codec knows none of them).
  std::string MarshalYAML(const amino::Codec& cdc) const;
  // The same on the framework codec.
  std::string MarshalYAML() const;

  static constexpr auto kYAMLKeys = YAMLKeys::kFieldNames;
  ZYX_RECORD(TxResponse, "types.TxResponse", ZYX_F(Height, "height"), ZYX_F(TxHash, "txhash"),
             ZYX_F(Codespace, "codespace", record::kOmitEmpty), ZYX_F(Code, "code", record::kOmitEmpty),
             ZYX_F(Data, "data", record::kOmitEmpty), ZYX_F(RawLog, "raw_log", record::kOmitEmpty),
             ZYX_F(Logs, "logs", record::kOmitEmpty), ZYX_F(Info, "info", record::kOmitEmpty),
             ZYX_F(GasWanted, "gas_wanted", record::kOmitEmpty), ZYX_F(GasUsed, "gas_used", record::kOmitEmpty),
             ZYX_F(Tx, "tx", record::kOmitEmpty), ZYX_F(Timestamp, "timestamp", record::kOmitEmpty))
  ZYX_AMINO_OUT_OF_LINE(TxResponse);
};

// A response's transaction in YAML: its JSON on `cdc` (the framework codec
// without one), YAML's flow form; null when absent or when it cannot be
// encoded.
YAMLNode ToYAML(const std::shared_ptr<Tx>& tx, const amino::Codec& cdc);
YAMLNode ToYAML(const std::shared_ptr<Tx>& tx);

// The log text as message logs: present only when it is a JSON list (each
// element read as far as it matches); absent for any other text.
ABCIMessageLogs ParseABCILogs(std::string_view log);

namespace node = ::zyx::vestragraph::rpc::core::types;

// Each gives the empty TxResponse for an absent source.
TxResponse NewResponseResultTx(const node::ResultTx* res, std::shared_ptr<types::Tx> tx, std::string timestamp);
TxResponse NewResponseFormatBroadcastTxCommit(const node::ResultBroadcastTxCommit* res);
TxResponse NewResponseFormatBroadcastTx(const node::ResultBroadcastTx* res);

// The shape both commit answers share; a part the answer lacks is absent.
struct BroadcastCommitParts {
  const abci::types::ResponseCheckTx* check = nullptr;
  const abci::types::ResponseDeliverTx* deliver = nullptr;
  std::vector<uint8_t> hash;
  int64_t height = 0;
};
// A missing part counts as an empty one: a missing check part (code 0)
// selects the deliver part, and a missing deliver part gives empty results.
TxResponse NewResponseFromCommitParts(const BroadcastCommitParts& parts);
TxResponse NewResponseFromBroadcastParts(uint32_t code, const std::vector<uint8_t>& data, const std::string& log,
                                         const std::vector<uint8_t>& hash);

// The gRPC answers (vestragraph::rpc::grpc records), taken by their fields
// so this package need not link the gRPC client.
template <class GRPCCommit>
TxResponse NewGRPCResponseFormatBroadcastTxCommit(const GRPCCommit* res) {
  if (res == nullptr) return {};
  BroadcastCommitParts parts;
  parts.check = res->CheckTx ? &*res->CheckTx : nullptr;
  parts.deliver = res->DeliverTx ? &*res->DeliverTx : nullptr;
  if (res->Hash) parts.hash = *res->Hash;
  parts.height = res->Height;
  return NewResponseFromCommitParts(parts);
}
template <class GRPCBroadcast>
TxResponse NewGRPCResponseFormatBroadcastTx(const GRPCBroadcast* res) {
  if (res == nullptr) return {};
  return NewResponseFromBroadcastParts(res->Code, res->Data ? *res->Data : std::vector<uint8_t>{}, res->Log,
                                       res->Hash ? *res->Hash : std::vector<uint8_t>{});
}

// One page of a transaction search.
struct SearchTxsResult {
  int64_t TotalCount = 0;
  int64_t Count = 0;
  int64_t PageNumber = 0;
  int64_t PageTotal = 0;
  int64_t Limit = 0;
  std::vector<TxResponse> Txs;
  ZYX_RECORD(SearchTxsResult, "types.SearchTxsResult", ZYX_F(TotalCount, "total_count"), ZYX_F(Count, "count"),
             ZYX_F(PageNumber, "page_number"), ZYX_F(PageTotal, "page_total"), ZYX_F(Limit, "limit"), ZYX_F(Txs, "txs"))
  ZYX_AMINO_OUT_OF_LINE(SearchTxsResult);
};

// Page total is the count divided by the limit, rounded up.
SearchTxsResult NewSearchTxsResult(int64_t total_count, int64_t count, int64_t page, int64_t limit,
                                   std::vector<TxResponse> txs);

}  // namespace zyx::sdk::types
