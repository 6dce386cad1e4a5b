// The `eth` namespace's service: construction, the mapping of block tags
// to heights every `eth` method shares, the key map, and the methods that
// answer chain and account state.
//
//   auto api = PublicEthAPI::NewAPI(ctx, backend, locker, keys);   // asks the node for its chain id
//   (void)server.RegisterName("eth", api.value->Methods());
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chain/crypto/keys.h"
#include "chain/gateway/ethereum/rpc/backend/backend.h"
#include "chain/gateway/ethereum/rpc/client/client.h"
#include "chain/gateway/ethereum/rpc/server.h"
#include "chain/gateway/ethereum/rpc/types/addr_locker.h"
#include "framework/chain-app/client/context/context.h"
#include "libs/bigint/bigint.h"
#include "libs/log/logger.h"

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
};

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
