// Snapshots and reverts, the end of a transaction (Finalise), the end of a
// block (UpdateAccounts, Commit, Reset) and the copy used for tracing.
#include <algorithm>

#include "chain/gateway/ethereum/evm/statedb.h"
#include "libs/format/format.h"

namespace zyx::chain::gateway::ethereum::evm {

// Ids rise by one and are not reused, which keeps validRevisions sorted for the binary search in
// RevertToSnapshot.
int CommitStateDB::Snapshot() {
  const int id = nextRevisionID++;
  validRevisions.push_back(revision{id, journal.length()});
  return id;
}

void CommitStateDB::RevertToSnapshot(int id) {
  auto it = std::lower_bound(
      validRevisions.begin(), validRevisions.end(), id, [](const revision& r, int v) { return r.id < v; });
  // The search gives the first id not below the wanted one, so equality must be checked: the id
  // may have been reverted already or cleared at the end of a transaction.
  if (it == validRevisions.end() || it->id != id) {
    throw errors::Panic(format::Errorf("revision ID %v cannot be reverted", id));
  }
  const size_t index = it->journalIndex;
  // With snapshots 0, 1 and 2 at journal lengths 0, 4 and 9, reverting to 1 undoes the entries
  // from index 4 on and drops ids 1 and 2. The next snapshot gets id 3.
  journal.revert(*this, index);
  validRevisions.erase(it, validRevisions.end());
}

// nextRevisionID is left alone, so an id from before this call can never match a later snapshot.
void CommitStateDB::clearJournalAndRefund() {
  journal = evm::journal{};
  validRevisions.clear();
  refund = 0;
}

void CommitStateDB::Finalise(bool deleteEmptyObjects) {
  for (const auto& [addr, count] : journal.dirties) {
    auto it = stateObjects.find(addr);
    if (it == stateObjects.end()) continue;
    auto& obj = it->second;
    if (obj->suicided || (deleteEmptyObjects && obj->empty())) {
      removeObject(*obj);
    } else {
      obj->commitState();
      storeObject(*obj);
    }
    // The journal is cleared below, so the address is remembered here for Commit.
    stateObjectsDirty.insert(addr);
  }
  clearJournalAndRefund();
}

eth::Hash CommitStateDB::IntermediateRoot(bool deleteEmptyObjects) {
  // With no trie there is no root to compute: the call matters for its effect, and the hash is
  // zero.
  Finalise(deleteEmptyObjects);
  return {};
}

errors::Result<eth::Hash> CommitStateDB::Commit(bool deleteEmptyObjects) {
  // The journal is replaced on every way out, also when the account
  // keeper panics.
  struct FreshJournal {
    CommitStateDB* db;
    ~FreshJournal() { db->clearJournalAndRefund(); }
  } fresh{this};
  // Adds changes made since the last Finalise to those it collected. commitState is called only in
  // Finalise, so that should run first.
  for (const auto& [addr, count] : journal.dirties) stateObjectsDirty.insert(addr);
  for (auto& [addr, obj] : stateObjects) {
    const bool dirty = stateObjectsDirty.count(addr) != 0;
    if (obj->suicided || (dirty && deleteEmptyObjects && obj->empty())) {
      removeObject(*obj);
    } else if (dirty) {
      // Code is written once: the flag is cleared so that a later Commit skips it.
      if (obj->code && obj->dirtyCode) {
        obj->commitCode();
        obj->dirtyCode = false;
      }
      storeObject(*obj);
    }
    stateObjectsDirty.erase(addr);
  }
  return {eth::Hash{}, {}};
}

namespace {

// Whether the stored balance differs from the cached one.
bool ifUpdateAccount(const stateObject* obj, const chain::types::MainAccount* stored) {
  if (obj == nullptr || stored == nullptr) return true;
  return !obj->account->Balance().Equal(stored->Balance());
}

}  // namespace

// Where balance or sequence differ, the stored account replaces the cached one whole, so cached
// account changes must be stored first. A cached balance of 10 against a stored 7 becomes 7.
void CommitStateDB::UpdateAccounts() {
  for (auto& [addr, obj] : stateObjects) {
    auto acc = ak.GetAccount(ctx, sdk::types::AccAddress(std::vector<uint8_t>(addr.begin(), addr.end())));
    auto stored = std::dynamic_pointer_cast<chain::types::MainAccount>(acc);
    // An address with no stored main account keeps its cached object.
    if (!stored) continue;
    if (ifUpdateAccount(obj.get(), stored.get()) || stored->GetSequence() != obj->account->GetSequence()) {
      obj->account = std::move(stored);
    }
  }
}

// The root is ignored and the stores are untouched; only cached state is dropped.
errors::Error CommitStateDB::Reset(const eth::Hash&) {
  stateObjects.clear();
  stateObjectsDirty.clear();
  thash = {};
  bhash = {};
  txIndex = 0;
  logs.clear();
  logSize = 0;
  preimages.clear();
  clearJournalAndRefund();
  return {};
}

// Changes not yet stored are lost, and the next access loads the account again.
void CommitStateDB::ClearStateObjects() {
  stateObjects.clear();
  stateObjectsDirty.clear();
}

// The copy has an empty journal, so the source's snapshot ids mean nothing to it, and it needs its
// own Prepare. Only changed objects are copied; others load from the stores on demand.
std::shared_ptr<CommitStateDB> CommitStateDB::Copy() {
  std::lock_guard<std::mutex> hold(lock);
  auto c = std::make_shared<CommitStateDB>(ctx, cdc, ak, storageKey, transientKey, codeKey, extraConfig);
  c->refund = refund;
  c->logSize = logSize;
  c->txErrWriter_ = txErrWriter_;
  for (const auto& [addr, count] : journal.dirties) {
    auto it = stateObjects.find(addr);
    if (it == stateObjects.end()) continue;
    c->stateObjects[addr] = it->second->deepCopy(c.get());
    c->stateObjectsDirty.insert(addr);
  }
  for (const auto& addr : stateObjectsDirty) {
    auto it = stateObjects.find(addr);
    // Addresses copied in the first loop are skipped, so each object is copied once.
    if (it == stateObjects.end() || c->stateObjects.count(addr) != 0) continue;
    c->stateObjects[addr] = it->second->deepCopy(c.get());
    c->stateObjectsDirty.insert(addr);
  }
  c->logs = logs;  // the log records are values: every list is copied
  c->preimages = preimages;
  return c;
}

}  // namespace zyx::chain::gateway::ethereum::evm
