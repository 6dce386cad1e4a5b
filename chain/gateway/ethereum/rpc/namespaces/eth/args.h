// The argument records of the sending and calling methods, read from their
// JSON objects (the Ethereum JSON-RPC forms: "0x" quantities without
// leading zeros, "0x" byte strings, 20-byte addresses). A null member
// counts as absent; unknown members are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/bigint/bigint.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {

// eth_sendTransaction / eth_signTransaction (and the personal send).
struct SendTxArgs {
  ::zyx::ethereum::Address From{};  // absent: the zero address
  std::optional<::zyx::ethereum::Address> To;
  std::optional<uint64_t> Gas;
  std::optional<bigint::BigInt> GasPrice;
  std::optional<bigint::BigInt> Value;
  std::optional<uint64_t> Nonce;
  std::optional<::zyx::ethereum::Bytes> Data;   // the older key
  std::optional<::zyx::ethereum::Bytes> Input;  // the preferred key
};
errors::Result<SendTxArgs> ParseSendTxArgs(std::string_view json);

// eth_call / eth_estimateGas: every member optional, no "input".
struct CallArgs {
  std::optional<::zyx::ethereum::Address> From;
  std::optional<::zyx::ethereum::Address> To;
  std::optional<uint64_t> Gas;
  std::optional<bigint::BigInt> GasPrice;
  std::optional<bigint::BigInt> Value;
  std::optional<::zyx::ethereum::Bytes> Data;

  // The record as the debug line shows it.
  std::string String() const;
};
errors::Result<CallArgs> ParseCallArgs(std::string_view json);

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
