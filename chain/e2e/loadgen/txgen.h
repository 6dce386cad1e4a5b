// The load generator's accounts and their signed bank transfers.
//
//   auto accounts = MakeAccounts(400, "bench");        // deterministic keys
//   TransferSpec spec{.chain_id = "8", .amount = ...};
//   auto txs = SignedTransfers(*cdc, spec, accounts, 40);  // txs[a][k]: account a, sequence start + k
//
// A transfer is a StdTx with one bank MsgSend from the account to the next
// account of the list, signed over the sign bytes with the account's number
// and sequence, in the codec's length-prefixed binary form (what a node
// takes in broadcast_tx_async).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "libs/amino/codec.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/errors/errors.h"

namespace zyx::chain::e2e::loadgen {

struct Account {
  ::zyx::crypto::secp256k1::PrivKeySecp256k1 key;
  ::zyx::crypto::PubKeyPtr pub;
  sdk::types::AccAddress address;
  uint64_t number = 0;
  uint64_t sequence = 0;
  sdk::types::Coins coins;  // as FetchAccounts last read them
};

// n accounts whose keys are SHA-256 of "<seed>/<index>" (the same seed gives
// the same accounts in every process); numbers and sequences are 0.
std::vector<Account> MakeAccounts(int n, std::string_view seed);

struct TransferSpec {
  std::string chain_id;
  sdk::types::Coins amount;  // sent by each transfer
  sdk::types::Coins fee;
  uint64_t gas = 200000;
  std::string memo;
};

// One signed transfer from `from` (its current number and sequence) to `to`.
errors::Result<std::vector<uint8_t>> SignedSend(const amino::Codec& cdc, const TransferSpec& spec, const Account& from,
                                                const sdk::types::AccAddress& to);

// `per_account` sequential transfers of each account to the next one (the
// last pays the first), the sequence advanced after each; signed on up to
// `threads` threads.
errors::Result<std::vector<std::vector<std::vector<uint8_t>>>> SignedTransfers(
    const amino::Codec& cdc, const TransferSpec& spec, std::vector<Account>& accounts, int per_account,
    int threads = 8);

// Sets each account's number, sequence and coins from the node's application
// ("custom/acc/account"); the first account it cannot read is the error.
errors::Error FetchAccounts(const std::string& remote, std::vector<Account>& accounts);
// The chain id the node runs (its status's network).
errors::Result<std::string> FetchChainID(const std::string& remote);

}  // namespace zyx::chain::e2e::loadgen
