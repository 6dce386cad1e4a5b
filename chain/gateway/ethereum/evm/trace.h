// The trace request the debug namespace sends to the node (tagged JSON in
// standard base64), the step logger's answer records, and the conversion
// of recorded EVM steps into them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/x/evm/types/chain_config.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/struct_log.h"
#include "libs/record/record.h"
#include "libs/time/time.h"

namespace zyx::chain::gateway::ethereum::evm {

struct TraceConfig {
  std::string Tracer;
  std::string Timeout;
  uint64_t Reexec = 0;
  bool DisableMemory = false;
  bool DisableStack = false;
  bool DisableStorage = false;
  bool DisableReturnData = false;
  bool Debug = false;
  int32_t Limit = 0;
  std::shared_ptr<chain::evm::types::ChainConfig> Overrides;

  ZYX_RECORD(TraceConfig, "types.TraceConfig", ZYX_F(Tracer, "tracer", kOmitEmpty),
             ZYX_F(Timeout, "timeout", kOmitEmpty), ZYX_F(Reexec, "reexec", kOmitEmpty),
             ZYX_F(DisableMemory, "disableMemory"), ZYX_F(DisableStack, "disableStack"),
             ZYX_F(DisableStorage, "disableStorage"), ZYX_F(DisableReturnData, "disableReturnData"),
             ZYX_F(Debug, "debug", kOmitEmpty), ZYX_F(Limit, "limit", kOmitEmpty),
             ZYX_F(Overrides, "overrides", kOmitEmpty));
};

struct TraceTxRequest {
  std::string Msg;  // one encoded Ethereum transaction, base64
  std::shared_ptr<evm::TraceConfig> TraceConfig;
  std::optional<std::vector<std::string>> Predecessors;
  int64_t BlockNumber = 0;
  std::string BlockHash;
  time::Time BlockTime;

  // The tagged JSON in standard base64 with padding.
  errors::Result<std::string> Base64EnCode() const;

  ZYX_RECORD(TraceTxRequest, "types.TraceTxRequest", ZYX_F(Msg, "msg", kOmitEmpty),
             ZYX_F(TraceConfig, "trace_config", kOmitEmpty), ZYX_F(Predecessors, "predecessors", kOmitEmpty),
             ZYX_F(BlockNumber, "block_number", kOmitEmpty), ZYX_F(BlockHash, "block_hash", kOmitEmpty),
             ZYX_F(BlockTime, "block_time"));
};

// The inverse of Base64EnCode; base64 and JSON errors come back unchanged.
errors::Result<TraceTxRequest> Base64Decode(std::string_view text);

struct TraceTxResponse {
  std::vector<uint8_t> Data;
  ZYX_RECORD(TraceTxResponse, "types.TraceTxResponse", ZYX_F(Data, "data", kOmitEmpty));
};

struct StructLogRes {
  uint64_t Pc = 0;
  std::string Op;
  uint64_t Gas = 0;
  uint64_t GasCost = 0;
  int64_t Depth = 0;
  std::string Error;
  std::optional<std::vector<std::string>> Stack;
  std::optional<std::vector<std::string>> Memory;
  std::optional<std::map<std::string, std::string>> Storage;

  ZYX_RECORD(StructLogRes, "types.StructLogRes", ZYX_F(Pc, "pc"), ZYX_F(Op, "op"), ZYX_F(Gas, "gas"),
             ZYX_F(GasCost, "gasCost"), ZYX_F(Depth, "depth"), ZYX_F(Error, "error", kOmitEmpty),
             ZYX_F(Stack, "stack", kOmitEmpty), ZYX_F(Memory, "memory", kOmitEmpty),
             ZYX_F(Storage, "storage", kOmitEmpty));
};

struct ExecutionResult {
  uint64_t Gas = 0;
  bool Failed = false;
  std::string ReturnValue;
  std::vector<StructLogRes> StructLogs;

  ZYX_RECORD(ExecutionResult, "types.ExecutionResult", ZYX_F(Gas, "gas"), ZYX_F(Failed, "failed"),
             ZYX_F(ReturnValue, "returnValue"), ZYX_F(StructLogs, "structLogs"));
};

// One result per step, in order: the opcode's name ("opcode 0x%x not
// defined" for an unnamed one), stack words in hex without leading zeros,
// memory in 32-byte pieces, storage slots as 64 hex digits.
std::vector<StructLogRes> FormatLogs(const std::vector<::zyx::ethereum::StructLog>& logs);

}  // namespace zyx::chain::gateway::ethereum::evm
