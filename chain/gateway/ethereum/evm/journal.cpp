/*
 * Records changes and undoes them newest first, so each entry finds the state its own change left
 * behind. The entries put old values straight back into the live objects and the database, while
 * the journal keeps the per-address counts in step. An entry that looks up its object does nothing
 * when the lookup finds none.
 */
#include "chain/gateway/ethereum/evm/journal.h"

#include "chain/gateway/ethereum/evm/statedb.h"

namespace zyx::chain::gateway::ethereum::evm {

void journal::append(journalEntryPtr entry) {
  if (auto a = entry->dirtied()) ++dirties[*a];
  entries.push_back(std::move(entry));
}

void journal::revert(CommitStateDB& db, size_t snapshot) {
  for (size_t i = entries.size(); i-- > snapshot;) {
    entries[i]->revert(db);
    if (auto a = entries[i]->dirtied()) {
      auto it = dirties.find(*a);
      // Two entries and one dirty() call give a count of 3; undoing both entries leaves 1, so the
      // address stays dirty.
      if (it != dirties.end() && --it->second == 0) dirties.erase(it);
    }
  }
  entries.resize(snapshot);
}

void createObjectChange::revert(CommitStateDB& db) const {
  db.stateObjects.erase(account);
  db.stateObjectsDirty.erase(account);
}

void resetObjectChange::revert(CommitStateDB& db) const { db.stateObjects[prev->address] = prev; }

void suicideChange::revert(CommitStateDB& db) const {
  if (auto obj = db.getStateObject(account)) {
    obj->suicided = prev;
    obj->account->SetBalance(AmountToInt(prevBalance));
  }
}

void balanceChange::revert(CommitStateDB& db) const {
  if (auto obj = db.getStateObject(account)) obj->account->SetBalance(AmountToInt(prev));
}

void nonceChange::revert(CommitStateDB& db) const {
  if (auto obj = db.getStateObject(account)) errors::Must(obj->account->SetSequence(prev));
}

void codeChange::revert(CommitStateDB& db) const {
  if (auto obj = db.getStateObject(account)) {
    obj->code = prevCode;
    const auto h = eth::BytesToHash(prevHash);
    obj->account->Base->CodeHash.assign(h.begin(), h.end());
    obj->dirtyCode = true;
  }
}

void storageChange::revert(CommitStateDB& db) const {
  // The old value is written as a dirty slot, not erased, so the key stays in dirtyStorage after
  // the undo.
  if (auto obj = db.getStateObject(account)) obj->dirtyStorage.slots[key] = prevValue;
}

void refundChange::revert(CommitStateDB& db) const { db.refund = prev; }

void addLogChange::revert(CommitStateDB& db) const {
  auto stored = db.GetLogs(txhash);
  if (stored.err) throw errors::Panic(stored.err);
  if (!stored.value.empty()) {
    // Undoing newest first makes the last stored log the one this entry added. When none remain,
    // the record is deleted instead of being stored as an empty list.
    stored.value.pop_back();
    if (stored.value.empty()) {
      db.DeleteLogs(txhash);
    } else if (auto err = db.SetLogs(txhash, stored.value)) {
      throw errors::Panic(err);
    }
  }
  db.logSize = prevLogSize;
}

void addPreimageChange::revert(CommitStateDB& db) const { db.preimages.erase(hash); }

}  // namespace zyx::chain::gateway::ethereum::evm
