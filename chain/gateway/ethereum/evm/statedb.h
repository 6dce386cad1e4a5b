// CommitStateDB: the EVM world state kept in the application's stores
// instead of a trie. Accounts are main accounts in the account keeper's
// store (the EVM balance is their "zyx"); slots and logs live in the EVM
// store, code in the code store (layout in keys.h). It caches one state
// object per touched address and journals every change for snapshots.
//
// The owner (the EVM keeper) fills the context, codec, account keeper,
// store keys and extra configuration, and points the database at each
// block's or transaction's context with WithContext. One thread at a time;
// only Copy takes the lock, on the database being copied.
//
// Broken invariants abort with errors::Panic and fixed texts; nothing here
// catches one, so cache and journal stay as they were at the point of
// failure (except Commit, which always leaves a fresh journal).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chain/gateway/ethereum/evm/journal.h"
#include "chain/gateway/ethereum/evm/state_object.h"
#include "core/consensus/vestragraph/config/config.h"
#include "framework/chain-app/store/types/store.h"
#include "framework/chain-app/types/context.h"
#include "framework/chain-app/x/auth/keeper/keeper.h"
#include "libs/amino/codec.h"
#include "libs/evm/state_db.h"

namespace zyx::chain::common {
class RedisPool;
}

namespace zyx::chain::gateway::ethereum::evm {

using sdk::types::Context;
using ::zyx::evm::Uint256;

struct revision {
  int id = 0;
  size_t journalIndex = 0;
};

class CommitStateDB final : public ::zyx::evm::StateDB {
 public:
  using ExtraConfig = vestragraph::config::ExtraConfig;

  // Empty maps, a fresh journal, no revisions, zero hashes and counters.
  CommitStateDB(Context ctx, const amino::Codec* cdc, sdk::auth::keeper::AccountKeeper ak,
                sdk::store::types::StoreKeyPtr storageKey, sdk::store::types::StoreKeyPtr transientKey,
                sdk::store::types::StoreKeyPtr codeKey, ExtraConfig extraConfig);
  ~CommitStateDB() override;
  CommitStateDB(const CommitStateDB&) = delete;
  CommitStateDB& operator=(const CommitStateDB&) = delete;

  // ---- set-up and per-transaction data ----
  CommitStateDB& WithContext(Context ctx);
  void Prepare(const eth::Hash& thash, const eth::Hash& bhash, int txi);
  int TxIndex() const { return txIndex; }
  const eth::Hash& BlockHash() const { return bhash; }
  void SetBlockHash(const eth::Hash& hash) { bhash = hash; }
  const errors::Error& Error() const { return dbErr; }
  // There is no trie: both answer nothing.
  std::nullptr_t Database() const { return nullptr; }
  std::nullptr_t StorageTrie(const eth::Address&) const { return nullptr; }

  // ---- objects ----
  StateObjectPtr GetOrNewStateObject(const eth::Address& addr);
  // The main account of the address's object, or null.
  MainAccountPtr GetMainAccount(const eth::Address& addr);

  // ---- the EVM's state interface ----
  void CreateAccount(const eth::Address& addr) override;
  void SubBalance(const eth::Address& addr, const Uint256& amount) override;
  void AddBalance(const eth::Address& addr, const Uint256& amount) override;
  void SetBalance(const eth::Address& addr, const Uint256& amount);
  // 0 without an object and for a balance of 10^40 or more.
  Uint256 GetBalance(const eth::Address& addr) override;
  uint64_t GetNonce(const eth::Address& addr) override;
  void SetNonce(const eth::Address& addr, uint64_t nonce) override;
  eth::Hash GetCodeHash(const eth::Address& addr) override;
  eth::Bytes GetCode(const eth::Address& addr) override;
  void SetCode(const eth::Address& addr, const eth::Bytes& code) override;
  size_t GetCodeSize(const eth::Address& addr) override;
  void AddRefund(uint64_t gas) override;
  void SubRefund(uint64_t gas) override;
  uint64_t GetRefund() override { return refund; }
  eth::Hash GetCommittedState(const eth::Address& addr, const eth::Hash& key) override;
  eth::Hash GetState(const eth::Address& addr, const eth::Hash& key) override;
  void SetState(const eth::Address& addr, const eth::Hash& key, const eth::Hash& value) override;
  bool Suicide(const eth::Address& addr) override;
  bool HasSuicided(const eth::Address& addr) override;
  bool Exist(const eth::Address& addr) override;
  bool Empty(const eth::Address& addr) override;
  void RevertToSnapshot(int id) override;
  int Snapshot() override;
  void AddLog(eth::Log log) override;
  void AddPreimage(const eth::Hash& hash, const eth::Bytes& preimage) override;
  // Visits every stored slot of the account in key order (dirty values
  // first); the callback's answer is not consulted. Always nil.
  errors::Error ForEachStorage(const eth::Address& addr,
                               const std::function<bool(const eth::Hash& key, const eth::Hash& value)>& cb) override;

  // ---- further state methods of the keeper ----
  const std::map<eth::Hash, eth::Bytes>& Preimages() const { return preimages; }
  void SetAccName(const eth::Address& addr, std::string name);
  // On an existing object only; neither is journaled.
  void SetSubAddr(const eth::Address& addr, const eth::Address& sub, chain::types::PermValues perms);
  void DelSubAddr(const eth::Address& addr, const eth::Address& sub);

  // ---- logs ----
  errors::Error SetLogs(const eth::Hash& txhash, const std::vector<eth::Log>& logs);
  errors::Result<std::vector<eth::Log>> GetLogs(const eth::Hash& txhash);
  void DeleteLogs(const eth::Hash& txhash);
  std::vector<eth::Log> AllLogs();

  // ---- block data ----
  void SetHeightHash(uint64_t height, const eth::Hash& hash);
  eth::Hash GetHeightHash(uint64_t height);
  sdk::types::BigInteger GetBlockBloomTransient();
  void SetBlockBloomTransient(const sdk::types::BigInteger& bloom);

  // Records the message under "txerr-" and the lower-cased hash when the
  // switch is on; a failure goes to the debug log only.
  void SaveTxErr(std::string_view txhash, std::string_view msg);
  // Where SaveTxErr writes (key, message): the configured Redis server
  // unless a writer is set here (tests record the calls).
  using TxErrWriter = std::function<errors::Error(std::string_view key, std::string_view msg)>;
  void SetTxErrWriter(TxErrWriter writer);

  // ---- snapshots, finalisation and commit ----
  void Finalise(bool deleteEmptyObjects);
  eth::Hash IntermediateRoot(bool deleteEmptyObjects);
  errors::Result<eth::Hash> Commit(bool deleteEmptyObjects);
  void UpdateAccounts();
  errors::Error Reset(const eth::Hash& root);
  void ClearStateObjects();
  void clearJournalAndRefund();
  std::shared_ptr<CommitStateDB> Copy();

  // ---- internals the journal, the objects and tests use ----
  std::shared_ptr<stateObject> getStateObject(const eth::Address& addr);
  std::pair<std::shared_ptr<stateObject>, std::shared_ptr<stateObject>> createObject(const eth::Address& addr);
  void setError(const errors::Error& err);
  // The address's storage generation as stored (0 when none is).
  uint64_t storedGeneration(const eth::Address& addr);
  // The account leaves the account store; its slots go with it: the
  // address moves to the next storage generation.
  void removeObject(stateObject& obj);
  // The account is written to the account store, with its generation when
  // that changed.
  void storeObject(stateObject& obj);
  std::shared_ptr<stateObject> getOrNewStateObject(const eth::Address& addr);

  Context ctx;
  const amino::Codec* cdc;
  sdk::auth::keeper::AccountKeeper ak;
  sdk::store::types::StoreKeyPtr storageKey;
  sdk::store::types::StoreKeyPtr transientKey;
  sdk::store::types::StoreKeyPtr codeKey;
  std::map<eth::Address, std::shared_ptr<stateObject>> stateObjects;
  std::set<eth::Address> stateObjectsDirty;
  uint64_t refund = 0;
  eth::Hash thash{};
  eth::Hash bhash{};
  int txIndex = 0;
  std::map<eth::Hash, std::vector<eth::Log>> logs;
  uint64_t logSize = 0;
  std::map<eth::Hash, eth::Bytes> preimages;
  errors::Error dbErr;
  evm::journal journal;
  std::vector<revision> validRevisions;
  int nextRevisionID = 0;
  std::mutex lock;
  ExtraConfig extraConfig;

 private:
  std::shared_ptr<common::RedisPool> redisPool_;  // made on the first recorded error
  TxErrWriter txErrWriter_;
};

// One slot of the EVM store under a storage generation; the zero value
// when absent.
eth::Hash doGetState(const Context& ctx, const sdk::store::types::StoreKeyPtr& storeKey, const eth::Address& addr,
                     const eth::Hash& key, uint64_t generation = 0);

}  // namespace zyx::chain::gateway::ethereum::evm
