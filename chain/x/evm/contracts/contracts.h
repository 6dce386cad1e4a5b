// The system contracts: chain facilities shown to Ethereum callers at fixed
// addresses. Their call data is decoded against each contract's ABI; a
// read-only call (`Query`, what eth_call answers) becomes node queries whose
// answers are ABI-encoded, and a transaction (`Run`) becomes module messages
// executed by the contract's `Handler`.
//
//   RegisterContracts();                                // optional: look-ups call it
//   if (auto c = GetSubCoinContract(to)) bytes = c->Query(cliCtx, data);
//   else if (auto m = GetModuleContract(to)) bytes = m->Query(cliCtx, data);
//
// The registry is filled once and only read afterwards; lookups hand out
// copies (the parsed ABI is shared), so the block executor can set
// `Handler` on its own copy before calling `Run`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/chain-app/baseapp/router.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/types/context.h"
#include "framework/chain-app/types/result.h"
#include "libs/bigint/bigint.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/abi/abi.h"
#include "libs/ethereum/common.h"

namespace zyx::chain::evm::types {
struct TxData;
}  // namespace zyx::chain::evm::types

namespace zyx::chain::evm::keeper {
class Keeper;
}  // namespace zyx::chain::evm::keeper

namespace zyx::chain::evm::contracts {

namespace eth = ::zyx::ethereum;
namespace abi = ::zyx::ethereum::abi;
using CLIContext = ::zyx::sdk::client::context::CLIContext;
using Handler = ::zyx::sdk::baseapp::Handler;
// A Result and an error, both possibly set: refusals carry their text in
// the Result as well.
using RunResult = errors::Result<std::optional<sdk::types::Result>>;

inline constexpr const char* SubCoin0 = "SubCoin0";
inline constexpr const char* SubCoin1 = "SubCoin1";
inline constexpr const char* SubCoin2 = "SubCoin2";
inline constexpr const char* SubCoin3 = "SubCoin3";
inline constexpr const char* SubCoin4 = "SubCoin4";

using TxType = int32_t;
inline constexpr TxType TxTypeTransfer = 0;
inline constexpr TxType TxTypeUnknown = 2;

struct ModuleContract {
  std::string Name;
  eth::Address Address{};
  contracts::Handler Handler;  // empty in the registry
  std::shared_ptr<const abi::ABI> ABI;
  std::string Code;

  // The call data is txData.Payload: at least 4 bytes and 4 plus a multiple
  // of 32, else ErrInvalidDataLen (text also in the Result's ErrMsg).
  RunResult Run(const sdk::types::Context& ctx, const eth::Address& sender, const types::TxData& txData,
                const keeper::Keeper& k) const;
  // The call's return data. Fewer than 4 bytes: ErrInvalidDataLen.
  errors::Result<std::vector<uint8_t>> Query(const CLIContext& ctx, std::span<const uint8_t> input) const;
};

// What a sub-coin transaction asks for; the caller moves the amount.
struct SubCoinTransfer {
  TxType Type = TxTypeUnknown;
  eth::Address To{};
  std::optional<bigint::BigInt> Amount;  // absent on failure
};

struct SubCoinContract {
  std::string Name;
  eth::Address Address{};
  std::shared_ptr<const abi::ABI> ABI;

  // Executes nothing: describes the transfer, or an error with
  // TxTypeUnknown / TxTypeTransfer as the value.
  errors::Result<SubCoinTransfer> Run(const eth::Address& sender, std::span<const uint8_t> input) const;
  errors::Result<std::vector<uint8_t>> Query(const CLIContext& ctx, std::span<const uint8_t> input) const;
};

// Parses the ABIs and fills the registry; idempotent, and called by the
// first look-up (a process that never asks for a contract never parses
// them). A parse failure is a Panic with the reader's error.
void RegisterContracts();

// Module contracts (staking 0x…100, iam 0x…101, distribution 0x…102) and
// sub-coins (0x…10 to 0x…14) are separate maps.
std::optional<ModuleContract> GetModuleContract(const eth::Address& addr);
std::optional<SubCoinContract> GetSubCoinContract(const eth::Address& addr);

}  // namespace zyx::chain::evm::contracts
