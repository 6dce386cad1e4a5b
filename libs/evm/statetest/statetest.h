// The shared GeneralStateTests (libs/evm/testdata), Istanbul entries, as
// cases a test runs over any state database, and the standard transition
// that runs one: checks, gas purchase, execution, refund (at most half the
// gas used), the fee to the coinbase, and state clearing.
//
//   for (const auto& c : statetest::IstanbulCases(dir)) {
//     memstate::MemState st;  // or the chain's state database
//     ...set up c.pre...
//     statetest::ApplyTransaction(st, [&] { st.Finalise(true); }, c);
//     ...compare with c.wantRoot and c.wantLogs...
//   }
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/ethereum/common.h"
#include "libs/evm/state_db.h"
#include "libs/evm/uint256.h"

namespace zyx::evm::statetest {

struct PreAccount {
  Address address{};
  Uint256 balance;
  uint64_t nonce = 0;
  Bytes code;
  std::vector<std::pair<Hash, Hash>> storage;  // non-zero slots
};

struct Case {
  std::string id;  // "<directory>/<file> d<data> g<gas> v<value> <test name>"
  std::vector<PreAccount> pre;
  // The block.
  Address coinbase{};
  Uint256 blockGasLimit;
  uint64_t number = 0;
  uint64_t timestamp = 0;
  Uint256 difficulty;
  // The transaction, with the chosen data, gas and value.
  Bytes data;
  uint64_t gasLimit = 0;
  Uint256 value;
  Uint256 gasPrice;
  uint64_t nonce = 0;
  std::array<uint8_t, 32> secretKey{};
  std::optional<Address> to;  // none: a creation
  // The expected post state.
  Hash wantRoot{};
  Hash wantLogs{};
};

// Every Istanbul post state of every test file under `dir` (the
// GeneralStateTests directory), files in name order.
std::vector<Case> IstanbulCases(const std::string& dir);

// The transaction's sender, from its secret key.
Address Sender(const Case& c);

// Runs the case's transaction over `st`; `finalise` ends the transaction
// (the state-clearing rules on) and runs on every way out, also for a
// transaction refused before execution.
void ApplyTransaction(StateDB& st, const std::function<void()>& finalise, const Case& c);

}  // namespace zyx::evm::statetest
