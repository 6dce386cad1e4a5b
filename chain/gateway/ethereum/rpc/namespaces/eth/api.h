// The `eth` namespace's service: construction, the mapping of block tags
// to heights every `eth` method shares, the key map, and the methods that
// answer chain and account state (api.cpp), blocks, transactions, receipts
// and proofs (blocks.cpp), signing and sending (send.cpp), and calls and
// gas estimates (call.cpp).
//
//   auto api = PublicEthAPI::NewAPI(ctx, backend, locker, keys);   // asks the node for its chain id
//   (void)server.RegisterName("eth", api.value->Methods());
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chain/crypto/keys.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/args.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/contracts.h"
#include "chain/gateway/ethereum/rpc/backend/backend.h"
#include "chain/gateway/ethereum/rpc/client/client.h"
#include "chain/gateway/ethereum/rpc/server.h"
#include "chain/gateway/ethereum/rpc/types/addr_locker.h"
#include "chain/x/evm/types/msg_ethereum_tx.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/crypto/keys/keybase.h"
#include "framework/chain-app/types/result.h"
#include "libs/bigint/bigint.h"
#include "libs/log/logger.h"

namespace zyx::chain::txstore {
class TxStore;
}  // namespace zyx::chain::txstore

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {

namespace ethlib = ::zyx::ethereum;
using KeyMap = std::map<ethlib::Address, ::zyx::chain::crypto::PrivKeySecp256k1>;

// A block-number-or-hash argument: a tag or number, a 32-byte hash, or an
// object {"blockNumber"} / {"blockHash","requireCanonical"}.
struct BlockNumberOrHash {
  std::optional<ethlib::BlockNumber> BlockNumber;
  std::optional<ethlib::Hash> BlockHash;
  bool RequireCanonical = false;
};
errors::Result<BlockNumberOrHash> ParseBlockNumberOrHash(std::string_view json);

// A storage key as the node's path takes it: hex digits with an optional
// "0x", 1 to 64 of them; anything else (a "/" would change the query path)
// is "invalid storage key %q".
errors::Error CheckStorageKey(std::string_view key);

// The lowest gas price a sent transaction may carry, also the default.
inline constexpr uint64_t kMinGasPrice = 1000000000;
// The gas of a call without "gas", and the most a call may use.
inline constexpr uint64_t kCallGasCap = 10000000;

// R || S || V (27 or 28) over the standard signed-message hash of `data`
// (the EIP-191 personal message), never over the raw data.
errors::Result<std::vector<uint8_t>> SignText(const ::zyx::chain::crypto::PrivKeySecp256k1& key,
                                              std::span<const uint8_t> data);

// Ethereum sends go to the node's gRPC broadcast service, which a node
// serves only when its grpc_laddr is set (empty by default): what to do
// when `grpc_node` (--grpc-node) cannot be reached.
std::string GRPCNodeHint(std::string_view grpc_node);

// What the service's keybase calls take when it has none.
ZYX_SENTINEL(ErrNoKeybase, "no keybase available")

class PublicEthAPI {
 public:
  // Fails when the node's status cannot be read or its network name is no
  // chain id; a keyring that does not open is logged and left out.
  static errors::Result<std::shared_ptr<PublicEthAPI>> NewAPI(sdk::client::context::CLIContext ctx,
                                                              std::shared_ptr<backend::Backend> backend,
                                                              std::shared_ptr<types::AddrLocker> locker, KeyMap keys);

  // The JSON-RPC method table of this part of the namespace.
  Service Methods();

  errors::Error GetKeyringInfo();
  sdk::client::context::CLIContext ClientCtx() const;
  KeyMap GetKeys() const;
  void SetKeys(const KeyMap& keys);
  // The unlocked-key map one step at a time under its lock, for the
  // `personal` namespace: put (replacing), take out (true when a key was
  // there) and look up.
  void UnlockKey(const ethlib::Address& addr, const ::zyx::chain::crypto::PrivKeySecp256k1& key);
  bool LockKey(const ethlib::Address& addr);
  std::optional<::zyx::chain::crypto::PrivKeySecp256k1> UnlockedKey(const ethlib::Address& addr) const;
  // Runs `fn` on the keybase under the keybase lock. The keyring keybase
  // takes one thread at a time, so every keyring call of `eth` and
  // `personal` goes through this lock; ErrNoKeybase without one. `fn` must
  // not call back into this service.
  errors::Error WithKeybase(const std::function<errors::Error(sdk::crypto::keys::Keybase&)>& fn) const;

  // "earliest" is 1; "latest" and "pending" the backend's block number
  // (0 when it fails); others themselves.
  int64_t changeBlockNr(ethlib::BlockNumber n) const;
  // "block with hash not found" for a hash the node does not know.
  errors::Result<int64_t> changeBlockNrOrHash(const BlockNumberOrHash& b) const;
  errors::Result<bigint::BigInt> getBalance(const ethlib::Address& addr, const BlockNumberOrHash& b) const;
  errors::Result<uint64_t> accountNonce(const sdk::client::context::CLIContext& ctx, const ethlib::Address& addr,
                                        bool pending) const;

  // Methods (results as JSON texts).
  errors::Result<std::string> ChainId() const;
  errors::Result<std::string> Syncing() const;
  std::string Coinbase() const;
  errors::Result<std::string> Accounts();
  errors::Result<std::string> BlockNumber() const;
  errors::Result<std::string> GetBalance(const ethlib::Address& addr, const BlockNumberOrHash& b) const;
  errors::Result<std::string> GetStorageAt(const ethlib::Address& addr, const std::string& key,
                                           const BlockNumberOrHash& b) const;
  errors::Result<std::string> GetTransactionCount(const ethlib::Address& addr, ethlib::BlockNumber n) const;
  std::string GetBlockTransactionCountByHash(const ethlib::Hash& hash) const;
  std::string GetBlockTransactionCountByNumber(ethlib::BlockNumber n) const;
  errors::Result<std::string> GetCode(const ethlib::Address& addr, const BlockNumberOrHash& b) const;
  errors::Result<std::string> GetTransactionLogs(const ethlib::Hash& tx_hash) const;

  // Blocks, transactions, receipts and proofs.
  errors::Result<std::string> GetBlockByHash(const ethlib::Hash& hash, bool full_tx) const;
  errors::Result<std::string> GetBlockByNumber(ethlib::BlockNumber n, bool full_tx) const;
  errors::Result<std::string> GetTransactionByHash(const ethlib::Hash& hash) const;
  errors::Result<std::string> GetTransactionByBlockHashAndIndex(const ethlib::Hash& hash, uint64_t index) const;
  errors::Result<std::string> GetTransactionByBlockNumberAndIndex(ethlib::BlockNumber n, uint64_t index) const;
  errors::Result<std::string> GetTransactionReceipt(const ethlib::Hash& hash) const;
  errors::Result<std::string> PendingTransactions() const;
  errors::Result<std::string> GetProof(const ethlib::Address& addr, const std::vector<std::string>& storage_keys,
                                       ethlib::BlockNumber n) const;
  // The block object at a height (0: the latest); null when the node has
  // no such block.
  errors::Result<std::string> getEthBlockByNumber(int64_t height, bool full_tx) const;
  errors::Result<std::string> getTransactionByBlockNumberAndIndex(int64_t height, uint64_t index) const;
  // The genesis document's event "max_gas" (-1: 4294967295), read once.
  errors::Result<int64_t> getGasLimit() const;

  // Signing and sending.
  errors::Result<std::string> Sign(const ethlib::Address& addr, std::span<const uint8_t> data) const;
  errors::Result<std::string> SendTransaction(const SendTxArgs& args) const;
  errors::Result<std::string> SignTransaction(const SendTxArgs& args) const;
  errors::Result<std::string> SendRawTransaction(std::span<const uint8_t> data) const;
  errors::Result<::zyx::chain::evm::types::MsgEthereumTx> generateFromArgs(const SendTxArgs& args) const;
  // Whether the node's hash pairs know the Ethereum hash.
  errors::Result<bool> checkTxExist(const ethlib::Hash& hash) const;

  // Calls and gas estimates.
  errors::Result<std::string> Call(const CallArgs& args, const BlockNumberOrHash& b) const;
  errors::Result<uint64_t> EstimateGas(const CallArgs& args) const;
  errors::Result<sdk::types::SimulationResponse> doCall(const CallArgs& args, const BlockNumberOrHash& b,
                                                        std::optional<uint64_t> gas_cap, bool is_call) const;
  errors::Result<std::vector<std::shared_ptr<sdk::types::Msg>>> pendingMsgs() const;

  // The local transaction store lookups by Ethereum hash go to; null (the
  // default) is the process's store.
  void SetTxStore(txstore::TxStore* store) { txstore_ = store; }
  // The system contracts eth_call answers from (the registry's by default;
  // none: every call simulates).
  void SetSystemContracts(std::shared_ptr<const SystemContracts> contracts) { contracts_ = std::move(contracts); }

  const bigint::BigInt& ChainIDEpoch() const { return chain_id_; }
  // The backup endpoint's client; null when it could not be dialled.
  const std::shared_ptr<client::Client>& RPCClient() const { return rpc_client_; }

 private:
  PublicEthAPI() = default;

  sdk::client::context::CLIContext ctx_;
  log::Logger logger_;
  bigint::BigInt chain_id_;
  std::shared_ptr<backend::Backend> backend_;
  KeyMap keys_;
  mutable std::mutex keys_mu_;
  std::shared_ptr<types::AddrLocker> nonce_lock_;
  mutable std::mutex keybase_mu_;
  std::shared_ptr<client::Client> rpc_client_;
  // The cached block gas limit; kNoGasLimit until first read.
  static constexpr int64_t kNoGasLimit = std::numeric_limits<int64_t>::min();
  mutable std::atomic<int64_t> gas_limit_{kNoGasLimit};
  txstore::TxStore* txstore_ = nullptr;
  std::shared_ptr<const SystemContracts> contracts_;

  // The node hash of an Ethereum hash: the pair query, then the local
  // store; nullopt when neither knows it. The pair query's error is
  // returned; `print_line` writes the lookup's standard-output line.
  errors::Result<std::optional<ethlib::Hash>> nodeHash(const ethlib::Hash& hash, bool print_line) const;
  // The unlocked key of an address, or the locked-account error; with
  // keys_mu_ held.
  errors::Result<::zyx::chain::crypto::PrivKeySecp256k1> unlockedKey(const ethlib::Address& addr) const;
  // Broadcasts over gRPC in the context's mode; a non-zero code is an
  // error with the node's raw log.
  errors::Error broadcast(const std::vector<uint8_t>& tx) const;
  // The keybase's addresses in its listing order (none without a keybase).
  errors::Result<std::vector<ethlib::Address>> accountAddresses() const;
};

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
