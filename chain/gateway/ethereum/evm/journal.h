// The journal: every change made through state objects and the state
// database, in order, so a snapshot can undo everything after it newest
// first. `dirties` counts, per address, the entries that dirty it; the
// database writes exactly the dirty addresses when a transaction ends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "chain/gateway/ethereum/evm/state_object.h"
#include "libs/ethereum/common.h"
#include "libs/evm/uint256.h"

namespace zyx::chain::gateway::ethereum::evm {

class journalEntry {
 public:
  virtual ~journalEntry() = default;
  // The address the change dirties, if any.
  virtual std::optional<eth::Address> dirtied() const = 0;
  virtual void revert(CommitStateDB& db) const = 0;
};
using journalEntryPtr = std::unique_ptr<journalEntry>;

class journal {
 public:
  std::vector<journalEntryPtr> entries;
  std::map<eth::Address, int> dirties;

  void append(journalEntryPtr entry);
  // Undoes the entries from the last down to `snapshot` (inclusive) and
  // keeps the first `snapshot`.
  void revert(CommitStateDB& db, size_t snapshot);
  // Raises the address's count outside any entry.
  void dirty(const eth::Address& addr) { ++dirties[addr]; }
  size_t length() const { return entries.size(); }
};

// The changes. `account` is the address of the object that made the
// change; the live object is what the database's lookup finds now.
struct createObjectChange final : journalEntry {
  eth::Address account;
  explicit createObjectChange(const eth::Address& a) : account(a) {}
  std::optional<eth::Address> dirtied() const override { return account; }
  void revert(CommitStateDB& db) const override;
};

struct resetObjectChange final : journalEntry {
  std::shared_ptr<stateObject> prev;
  explicit resetObjectChange(std::shared_ptr<stateObject> p) : prev(std::move(p)) {}
  std::optional<eth::Address> dirtied() const override { return std::nullopt; }
  void revert(CommitStateDB& db) const override;
};

struct suicideChange final : journalEntry {
  eth::Address account;
  bool prev;
  ::zyx::evm::Uint256 prevBalance;
  suicideChange(const eth::Address& a, bool p, const ::zyx::evm::Uint256& b) : account(a), prev(p), prevBalance(b) {}
  std::optional<eth::Address> dirtied() const override { return account; }
  void revert(CommitStateDB& db) const override;
};

struct touchChange final : journalEntry {
  eth::Address account;
  explicit touchChange(const eth::Address& a) : account(a) {}
  std::optional<eth::Address> dirtied() const override { return account; }
  void revert(CommitStateDB&) const override {}
};

struct balanceChange final : journalEntry {
  eth::Address account;
  ::zyx::evm::Uint256 prev;
  balanceChange(const eth::Address& a, const ::zyx::evm::Uint256& p) : account(a), prev(p) {}
  std::optional<eth::Address> dirtied() const override { return account; }
  void revert(CommitStateDB& db) const override;
};

struct nonceChange final : journalEntry {
  eth::Address account;
  uint64_t prev;
  nonceChange(const eth::Address& a, uint64_t p) : account(a), prev(p) {}
  std::optional<eth::Address> dirtied() const override { return account; }
  void revert(CommitStateDB& db) const override;
};

struct codeChange final : journalEntry {
  eth::Address account;
  CodePtr prevCode;
  std::vector<uint8_t> prevHash;
  codeChange(const eth::Address& a, CodePtr c, std::vector<uint8_t> h)
      : account(a), prevCode(std::move(c)), prevHash(std::move(h)) {}
  std::optional<eth::Address> dirtied() const override { return account; }
  void revert(CommitStateDB& db) const override;
};

struct storageChange final : journalEntry {
  eth::Address account;
  eth::Hash key;
  eth::Hash prevValue;
  storageChange(const eth::Address& a, const eth::Hash& k, const eth::Hash& p) : account(a), key(k), prevValue(p) {}
  std::optional<eth::Address> dirtied() const override { return account; }
  void revert(CommitStateDB& db) const override;
};

struct refundChange final : journalEntry {
  uint64_t prev;
  explicit refundChange(uint64_t p) : prev(p) {}
  std::optional<eth::Address> dirtied() const override { return std::nullopt; }
  void revert(CommitStateDB& db) const override;
};

// A log added to the transaction's stored list; the revert takes it out of
// the store again and puts the log counter back, so the next log gets the
// number the reverted one had.
struct addLogChange final : journalEntry {
  eth::Hash txhash;
  uint64_t prevLogSize;
  addLogChange(const eth::Hash& h, uint64_t prev) : txhash(h), prevLogSize(prev) {}
  std::optional<eth::Address> dirtied() const override { return std::nullopt; }
  void revert(CommitStateDB& db) const override;
};

struct addPreimageChange final : journalEntry {
  eth::Hash hash;
  explicit addPreimageChange(const eth::Hash& h) : hash(h) {}
  std::optional<eth::Address> dirtied() const override { return std::nullopt; }
  void revert(CommitStateDB& db) const override;
};

}  // namespace zyx::chain::gateway::ethereum::evm
