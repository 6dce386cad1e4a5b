// Keeper: the EVM module's handle on its state. It owns the module's one
// commit state database (shared by every copy of the keeper), keeps its own
// entries in the EVM store (block hashes and blooms, hash pairs, the name
// pool, the chain configuration), reads the module's parameters, offers the
// state database's operations with an explicit request context, and has
// the block hooks (BeginBlock, EndBlock) with the per-block transient data.
//
//   auto k = NewKeeper(cdc, storeKey, transientKey, codeKey, paramSpace, ak, staking, cms, extra);
//   k.BeginBlock(ctx, req);
//   ... transactions against k.CommitStateDB ...
//   k.EndBlock(ctx, {});
//
// A small record, copied freely: copies share the state database, the
// transaction counter, the current bloom object and the staking keeper.
// WithContext, WithChainID, CommitCachedContexts and BeginBlock change only
// the instance they are called on. Every state operation overwrites the
// shared state database's context, so a keeper and its copies are used by
// one thread at a time.
//
// Broken invariants (undecodable entries, a second chain id, a missing
// bloom mapping) abort with errors::Panic; nothing here catches one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "chain/gateway/ethereum/evm/genesis.h"
#include "chain/gateway/ethereum/evm/params.h"
#include "chain/gateway/ethereum/evm/statedb.h"
#include "chain/gateway/ethereum/evm/trace.h"
#include "chain/types/main_account.h"
#include "chain/types/perm.h"
#include "chain/x/evm/keeper/context_stack.h"
#include "core/abci/types/requests.h"
#include "core/abci/types/validator.h"
#include "framework/chain-app/store/types/store.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/context.h"
#include "framework/chain-app/x/auth/keeper/keeper.h"
#include "framework/chain-app/x/params/subspace/subspace.h"
#include "libs/amino/codec.h"
#include "libs/ethereum/common.h"
#include "libs/ethereum/log.h"
#include "libs/log/logger.h"

namespace zyx::evm {
class EVM;
class Tracer;
struct Config;
}  // namespace zyx::evm

namespace zyx::chain::evm::types {
class MsgEthereumTx;
}  // namespace zyx::chain::evm::types

namespace zyx::sdk::staking::types {
class DelegationI;
class Validator;
}  // namespace zyx::sdk::staking::types

namespace zyx::chain::evm::keeper {

namespace eth = ::zyx::ethereum;
namespace statedb = ::zyx::chain::gateway::ethereum::evm;
using sdk::store::types::Bytes;
using sdk::store::types::ByteView;
using sdk::types::BigInteger;
using ::zyx::evm::Uint256;

// The block's transaction counter.
class count {
 public:
  int64_t Get() const { return n_; }
  void Increment() { ++n_; }
  void Reset() { n_ = 0; }

 private:
  int64_t n_ = 0;
};

// The staking access the system contracts need; the staking module's keeper
// implements it.
class StakingKeeper {
 public:
  virtual ~StakingKeeper() = default;
  virtual std::vector<sdk::staking::types::Validator> GetDelegatorValidators(
      const Context& ctx, const sdk::types::AccAddress& delegator, uint16_t maxRetrieve) = 0;
  // Calls fn with each of the delegator's delegations until it returns true.
  virtual void IterateDelegations(const Context& ctx, const sdk::types::AccAddress& delegator,
                                  const std::function<bool(int64_t, const sdk::staking::types::DelegationI&)>& fn) = 0;
};

// What an EVM is configured with: the module parameters and the chain
// configuration for the keeper's chain id.
struct EVMConfig {
  statedb::Params Params;
  std::shared_ptr<eth::ChainConfig> ChainConfig;
  eth::Address CoinBase{};  // always zero
  BigInteger BaseFee;       // always 0
};

// A transaction's position in its block.
struct TxConfig {
  eth::Hash BlockHash{};
  eth::Hash TxHash{};
  uint64_t TxIndex = 0;
  uint64_t LogIndex = 0;
};

// How long a JavaScript trace may run when the request names no limit.
inline constexpr std::chrono::nanoseconds kDefaultTraceTimeout = std::chrono::seconds(5);

namespace detail {
// Whether a read found something: present and not empty.
bool HasValue(const Bytes& bz);
}  // namespace detail

class Keeper {
 public:
  // ---- context and identity ----
  Context Ctx() const { return ctxStack.CurrentContext(); }
  // Resets the context stack over ctx.
  void WithContext(const Context& ctx) { ctxStack.Reset(ctx); }
  void CommitCachedContexts() { ctxStack.Commit(); }
  bool CachedContextsEmpty() const { return ctxStack.IsEmpty(); }
  // Parses ctx's chain id (ParseChainID; a failure aborts); a set chain id
  // that differs numerically aborts with "chain id already set".
  void WithChainID(const Context& ctx);
  // Absent before the first WithChainID.
  const std::optional<BigInteger>& ChainID() const { return eip155ChainID; }
  // ctx's logger with "module" = "x/evm".
  log::Logger Logger(const Context& ctx) const;
  const amino::Codec& GetCodec() const { return *cdc; }

  // ---- block data ----
  // (0, false) when nothing is stored.
  std::pair<int64_t, bool> GetBlockHash(const Context& ctx, ByteView hash) const;
  void SetBlockHash(const Context& ctx, ByteView hash, int64_t height) const;
  eth::Hash GetHeightHash(const Context& ctx, uint64_t height) const;
  void SetHeightHash(const Context& ctx, uint64_t height, const eth::Hash& hash) const;
  // (zero bloom, false) when the height has none.
  std::pair<eth::Bloom, bool> GetBlockBloom(const Context& ctx, int64_t height) const;
  void SetBlockBloom(const Context& ctx, int64_t height, const eth::Bloom& bloom) const;
  // An empty hash writes nothing.
  void SetBlockHashMapping(const Context& ctx, ByteView hash, int64_t height) const;
  // "block with hash not found" for a hash never stored.
  errors::Result<int64_t> GetBlockHashMapping(const Context& ctx, ByteView hash) const;
  void SetBlockBloomMapping(const Context& ctx, const eth::Bloom& bloom, int64_t height) const;
  // Aborts with "block with bloombits %s not found" for a height without one.
  eth::Bloom GetBlockBloomMapping(const Context& ctx, int64_t height) const;

  // ---- transaction hashes ----
  // Both directions; nothing when either hash is empty.
  void SetHashPair(const Context& ctx, ByteView ethhash, ByteView cvhash) const;
  // The other hash of a pair; absent for an empty or unknown hash.
  Bytes GetTxHash(const Context& ctx, ByteView hash) const;

  // ---- logs and storage ----
  // Ascending by transaction hash.
  std::vector<statedb::TransactionLogs> GetAllTxLogs(const Context& ctx) const;
  errors::Result<statedb::Storage> GetAccountStorage(const Context& ctx, const eth::Address& addr) const;

  // ---- chain configuration ----
  // (zero configuration, false) before any set.
  std::pair<statedb::ChainConfig, bool> GetChainConfig(const Context& ctx) const;
  void SetChainConfig(const Context& ctx, const statedb::ChainConfig& config) const;

  // ---- name pool ----
  // Writes name -> mainAddr and mainAddr -> name unless either is a key.
  void UpdateNamePool(const Context& ctx, ByteView name, ByteView mainAddr) const;
  Bytes GetAccNameByAddrFromNamePool(const Context& ctx, ByteView addr) const;
  Bytes GetAddrByAccNameFromNamePool(const Context& ctx, ByteView name) const;
  bool HasAccNameFromNamePool(const Context& ctx, ByteView name) const;
  bool HasAddrFromNamePool(const Context& ctx, ByteView addr) const;

  // ---- parameters and genesis ----
  statedb::Params GetParams(const Context& ctx) const;
  void SetParams(const Context& ctx, statedb::Params params) const;
  void CreateGenesisAccount(const Context& ctx, const statedb::GenesisAccount& account) const;

  // ---- block hooks and transient block data ----
  void BeginBlock(const Context& ctx, const abci::types::RequestBeginBlock& req);
  // Always an empty list.
  std::vector<abci::types::ValidatorUpdate> EndBlock(const Context& ctx, const abci::types::RequestEndBlock& req) const;
  void EmitBlockBloomEvent(const Context& ctx, const eth::Bloom& bloom) const;
  BigInteger GetBlockBloomTransient(const Context& ctx) const;
  void SetBlockBloomTransient(const Context& ctx, const BigInteger& bloom) const;
  uint64_t GetTxIndexTransient(const Context& ctx) const;
  void SetTxIndexTransient(const Context& ctx, uint64_t index) const;
  uint64_t GetLogSizeTransient(const Context& ctx) const;
  void SetLogSizeTransient(const Context& ctx, uint64_t logSize) const;

  // ---- the state database with an explicit context ----
  // Each makes ctx the state database's context, then forwards.
  void SetBalance(const Context& ctx, const eth::Address& addr, const Uint256& amount) const;
  void AddBalance(const Context& ctx, const eth::Address& addr, const Uint256& amount) const;
  void SubBalance(const Context& ctx, const eth::Address& addr, const Uint256& amount) const;
  void SetNonce(const Context& ctx, const eth::Address& addr, uint64_t nonce) const;
  void SetState(const Context& ctx, const eth::Address& addr, const eth::Hash& key, const eth::Hash& value) const;
  void SetCode(const Context& ctx, const eth::Address& addr, const eth::Bytes& code) const;
  void AddLog(const Context& ctx, eth::Log log) const;
  void AddPreimage(const Context& ctx, const eth::Hash& hash, const eth::Bytes& preimage) const;
  void AddRefund(const Context& ctx, uint64_t gas) const;
  // Aborts with "refund counter below zero" past the counter.
  void SubRefund(const Context& ctx, uint64_t gas) const;
  void SetAccName(const Context& ctx, const eth::Address& addr, std::string name) const;
  void SetSubAddr(const Context& ctx, const eth::Address& addr, const eth::Address& sub,
                  chain::types::PermValues perms) const;
  void DelSubAddr(const Context& ctx, const eth::Address& addr, const eth::Address& sub) const;
  void UpdateAccounts(const Context& ctx) const;
  void CreateAccount(const Context& ctx, const eth::Address& addr) const;
  void Prepare(const Context& ctx, const eth::Hash& thash, const eth::Hash& bhash, int txi) const;
  Uint256 GetBalance(const Context& ctx, const eth::Address& addr) const;
  uint64_t GetNonce(const Context& ctx, const eth::Address& addr) const;
  eth::Bytes GetCode(const Context& ctx, const eth::Address& addr) const;
  int GetCodeSize(const Context& ctx, const eth::Address& addr) const;
  eth::Hash GetCodeHash(const Context& ctx, const eth::Address& addr) const;
  eth::Hash GetState(const Context& ctx, const eth::Address& addr, const eth::Hash& key) const;
  eth::Hash GetCommittedState(const Context& ctx, const eth::Address& addr, const eth::Hash& key) const;
  // A state database error gives an empty list.
  std::vector<eth::Log> GetLogs(const Context& ctx, const eth::Hash& hash) const;
  std::vector<eth::Log> Logs(const Context& ctx) const;
  int TxIndex(const Context& ctx) const;
  eth::Hash BlockHash(const Context& ctx) const;
  uint64_t GetRefund(const Context& ctx) const;
  std::map<eth::Hash, eth::Bytes> Preimages(const Context& ctx) const;
  bool HasSuicided(const Context& ctx, const eth::Address& addr) const;
  bool Empty(const Context& ctx, const eth::Address& addr) const;
  bool Exist(const Context& ctx, const eth::Address& addr) const;
  bool Suicide(const Context& ctx, const eth::Address& addr) const;
  statedb::MainAccountPtr GetMainAccount(const Context& ctx, const eth::Address& addr) const;
  statedb::StateObjectPtr GetOrNewStateObject(const Context& ctx, const eth::Address& addr) const;
  errors::Error ForEachStorage(const Context& ctx, const eth::Address& addr,
                               const std::function<bool(const eth::Hash&, const eth::Hash&)>& cb) const;
  errors::Result<eth::Hash> Commit(const Context& ctx, bool deleteEmptyObjects) const;
  void Finalise(const Context& ctx, bool deleteEmptyObjects) const;
  // Finalises; no root is computed.
  void IntermediateRoot(const Context& ctx, bool deleteEmptyObjects) const;
  int Snapshot(const Context& ctx) const;
  void RevertToSnapshot(const Context& ctx, int revID) const;
  errors::Error Error(const Context& ctx) const;
  // The root is ignored; always succeeds.
  errors::Error Reset(const Context& ctx, const eth::Hash& root) const;
  std::shared_ptr<::zyx::evm::StateDB> Copy(const Context& ctx) const;
  // There is no trie: both are always absent.
  std::nullptr_t StorageTrie(const Context&, const eth::Address&) const { return nullptr; }
  std::nullptr_t Database(const Context&) const { return nullptr; }

  // ---- EVM construction and transaction tracing ----
  // Re-executes a transaction of a past block (after the block's earlier
  // ones) under the step logger or a JavaScript tracer, on a copy of the
  // state database over a cached view of the version before the block.
  errors::Result<std::shared_ptr<statedb::TraceTxResponse>> TraceTx(const Context& ctx,
                                                                    const statedb::TraceTxRequest* req);
  // The error is always absent.
  errors::Result<std::shared_ptr<keeper::EVMConfig>> EVMConfig(const Context& ctx) const;
  keeper::TxConfig TxConfig(const Context& ctx, const eth::Hash& txHash) const;
  ::zyx::evm::Config VMConfig(const Context& ctx, const types::MsgEthereumTx& msg, const keeper::EVMConfig& cfg,
                              ::zyx::evm::Tracer* tracer) const;
  // An EVM over csdb for the message at ctx's block.
  std::unique_ptr<::zyx::evm::EVM> NewEVM(const Context& ctx, const types::MsgEthereumTx& msg,
                                          const keeper::EVMConfig& cfg, ::zyx::evm::Tracer* tracer,
                                          const std::shared_ptr<statedb::CommitStateDB>& csdb) const;

  // ---- fields ----
  // The application's multistore; tracing opens cached views of earlier
  // versions from it.
  sdk::store::types::MultiStorePtr cms;
  sdk::store::types::StoreKeyPtr storeKey;
  sdk::store::types::StoreKeyPtr transientKey;
  const amino::Codec* cdc = nullptr;
  // Shared by every copy.
  std::shared_ptr<statedb::CommitStateDB> CommitStateDB;
  std::shared_ptr<count> TxCount;
  // The block bloom accumulator, renewed at each block start.
  std::shared_ptr<BigInteger> Bloom;
  sdk::params::subspace::Subspace paramSpace{nullptr, nullptr, nullptr, ""};
  std::shared_ptr<keeper::StakingKeeper> StakingKeeper;

 private:
  // The EVM store of ctx, without gas.
  sdk::store::types::KVStorePtr store(const Context& ctx) const;
  statedb::CommitStateDB& db(const Context& ctx) const;
  // The step logger's record or a JavaScript tracer's JSON text.
  errors::Result<std::variant<statedb::ExecutionResult, std::string>> traceTx(const Context& octx,
                                                                              const statedb::TraceTxRequest& req);

  ContextStack ctxStack;
  std::optional<BigInteger> eip155ChainID;
};

// The state database runs over storeKey (its slots and logs are the
// keeper's to read), transientKey (the block bloom the block end reads) and
// codeKey with the account keeper; a parameter subspace without a table
// gets the module's parameter table.
Keeper NewKeeper(const amino::Codec* cdc, sdk::store::types::StoreKeyPtr storeKey,
                 sdk::store::types::StoreKeyPtr transientKey, sdk::store::types::StoreKeyPtr codeKey,
                 sdk::params::subspace::Subspace paramSpace, sdk::auth::keeper::AccountKeeper ak,
                 std::shared_ptr<keeper::StakingKeeper> stakingKeeper, sdk::store::types::MultiStorePtr cms,
                 statedb::CommitStateDB::ExtraConfig extraConfig);

}  // namespace zyx::chain::evm::keeper
