// Every transaction an `eth` method answers, and the decoding of raw node
// transactions into Ethereum transaction messages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "chain/gateway/ethereum/rpc/types/hex.h"
#include "chain/x/evm/types/msg_ethereum_tx.h"
#include "framework/chain-app/client/context/context.h"

namespace zyx::chain::gateway::ethereum::rpc::types {

using ::zyx::chain::evm::types::MsgEthereumTx;

struct Transaction {
  std::optional<eth::Hash> BlockHash;  // none while pending
  std::optional<uint64_t> BlockNumber;
  eth::Address From{};
  uint64_t Gas = 0;
  BigInt GasPrice;
  eth::Hash Hash{};
  eth::Bytes Input;
  uint64_t Nonce = 0;
  std::optional<eth::Address> To;  // none for a contract creation
  std::optional<uint64_t> TransactionIndex;
  BigInt Value;
  BigInt V, R, S;

  std::string MarshalJSON() const;
};

// The sender is recovered for the chain id of V; its failure is returned
// ("chainID cannot be zero" for a transaction without replay protection).
// A zero block hash leaves the block fields null.
errors::Result<Transaction> NewTransaction(const MsgEthereumTx& tx, const eth::Hash& tx_hash,
                                           const eth::Hash& block_hash, uint64_t block_number, uint64_t index);
// The same, but a failed recovery leaves From the zero address.
Transaction NewRPCTransaction(const MsgEthereumTx& tx, const eth::Hash& block_hash, const eth::Hash& tx_hash,
                              uint64_t block_number, uint64_t index);

// Through the EVM transaction decoder: "failed to unmarshal JSON bytes: ..."
// around its error; another transaction kind gives "invalid transaction
// type %T, expected %T".
errors::Result<std::shared_ptr<MsgEthereumTx>> RawTxToEthTx(const sdk::client::context::CLIContext& ctx,
                                                            std::span<const uint8_t> bz);
// Directly with the codec: "invalid transaction type, must be an amino
// encoded Ethereum transaction" on any failure.
errors::Result<std::shared_ptr<MsgEthereumTx>> BytesToEthTx(const sdk::client::context::CLIContext& ctx,
                                                            std::span<const uint8_t> bz);

}  // namespace zyx::chain::gateway::ethereum::rpc::types
