// What the `eth` methods share: EVM-module queries (an answer in the
// codec's JSON, decoded into its record; an answer that does not decode is
// a broken invariant, the call fails as a crashed handler), the hash-pair
// lookup's output line and the account address of an Ethereum address.
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "libs/amino/json/json.h"
#include "libs/ethereum/common.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::detail {

template <class R>
R DecodeEVM(const sdk::client::context::CLIContext& ctx, const std::vector<uint8_t>& value) {
  R r;
  const std::string text(value.begin(), value.end());
  if (auto err = amino::json::UnmarshalJSON(*ctx.Codec, text, &r); err) throw errors::Panic(err);
  return r;
}

template <class R>
errors::Result<R> QueryEVM(const sdk::client::context::CLIContext& ctx, const std::string& path) {
  auto res = ctx.Query(path);
  if (res.err) return res.err;
  return DecodeEVM<R>(ctx, res.value.value);
}

// The framework account address of an Ethereum address (the same 20 bytes).
inline sdk::types::AccAddress AccOf(const ::zyx::ethereum::Address& a) {
  return sdk::types::AccAddress(std::span<const uint8_t>(a.data(), a.size()));
}

// The standard-output line every hash-pair lookup of a transaction by its
// Ethereum hash writes.
inline void PrintPairLine(const ::zyx::ethereum::Hash& hash, const errors::Error& err) {
  std::cout << "query cvhash with ethhash " << ::zyx::ethereum::HashHex(hash)
            << " err = " << (err ? err.Text() : std::string("<nil>")) << '\n';
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::detail
