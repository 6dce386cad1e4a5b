// StateTransition: one Ethereum call or contract creation run through the
// EVM against the commit state database, with the chain's gas accounting.
// The request context's gas meter is charged the EVM's gas; the result's
// Data carries the EVM result bytes (return_data.h).
//
//   StateTransition st;
//   st.Payload = input; st.Recipient = to; st.AccountNonce = nonce;
//   st.GasLimit = gas; st.Price = price; st.Amount = value;
//   st.ChainID = chainID; st.Csdb = db; st.THash = txHash; st.Sender = from;
//   auto out = st.TransitionCSDB(ctx, false, "zyx");  // out.res, out.vmerr
//
// The caller prepares the state database for the transaction (Prepare)
// first. The sender's stored nonce is never changed by a transition: it is
// set to AccountNonce while the EVM runs and put back afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "chain/gateway/ethereum/evm/statedb.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/types/result.h"
#include "libs/ethereum/log.h"

namespace zyx::evm {
class EVM;
}

namespace zyx::chain::gateway::ethereum::evm {

// What a transition gives back.
struct TransitionOutcome {
  // The block's bloom so far with this transaction's logs; absent without
  // logs and on every failure.
  std::optional<sdk::types::BigInteger> bloom;
  // The transaction's logs as the state database holds them; empty when the
  // transaction stopped before execution.
  std::vector<eth::Log> logs;
  // Only Data and ErrMsg are ever set.
  sdk::types::Result res;
  errors::Error vmerr;
};

struct StateTransition {
  eth::Bytes Payload;
  std::optional<eth::Address> Recipient;  // absent: contract creation
  uint64_t AccountNonce = 0;
  uint64_t GasLimit = 0;
  sdk::types::BigInteger Price;
  // Not negative (the message's checks refuse a negative value).
  sdk::types::BigInteger Amount;
  sdk::types::BigInteger ChainID;
  std::shared_ptr<CommitStateDB> Csdb;
  eth::Hash THash{};
  eth::Address Sender{};
  // Leftover gas is not refunded and nothing is finalised.
  bool Simulate = false;

  // Builds its own EVM (the chain's fork schedule for ChainID, no tracer).
  // PrecompiledContract and coin play no part: the gas price is always the
  // context's minimum price in "zyx".
  TransitionOutcome TransitionCSDB(const Context& ctx, bool PrecompiledContract, std::string_view coin) const;
  // The same on an EVM the caller built (with a tracer) over Csdb; a VM
  // error is not saved.
  TransitionOutcome TransitionCSDBForTrace(const Context& ctx, ::zyx::evm::EVM& vmenv) const;

  // Credits leftover gas × Price to the sender; returns the leftover gas.
  // A negative refund is the framework's out-of-gas error.
  errors::Result<uint64_t> refundGas(uint64_t leftOverGas) const;

 private:
  TransitionOutcome run(const Context& ctx, ::zyx::evm::EVM* vmenv) const;
};

// A non-negative integer as an EVM word; one of 256 bits or more
// saturates. A negative one is a broken invariant.
::zyx::evm::Uint256 WordOf(const sdk::types::BigInteger& v);

// The EVM's block-hash function for a block executed under ctx: the state
// database's block hash for ctx's height, zero above it, and the stored
// height-to-hash entry below it (read under a copy of ctx, which the state
// database then keeps).
std::function<eth::Hash(uint64_t)> GetHashFn(const Context& ctx, std::shared_ptr<CommitStateDB> csdb);

}  // namespace zyx::chain::gateway::ethereum::evm
