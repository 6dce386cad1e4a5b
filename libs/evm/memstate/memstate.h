// A world state in memory, for tests and benchmarks of the EVM: accounts
// in ordered maps, a journal that undoes changes back to a snapshot, the
// state root (the secure trie over the RLP accounts) and the logs hash.
//
//   memstate::MemState st;
//   st.accounts[addr].Balance = 100;         // set up directly, outside the journal
//   evm::EVM vm(block, tx, st, config, {});  // run against it
//   st.Finalise(rules.IsEIP158);             // end of the transaction
//   Hash root = st.Root();
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "libs/evm/state_db.h"

namespace zyx::evm::memstate {

struct Account {
  uint64_t Nonce = 0;
  Uint256 Balance;
  Bytes Code;
  std::map<Hash, Hash> Storage;    // current values
  std::map<Hash, Hash> Committed;  // values at the start of the transaction
  bool Suicided = false;

  // Nonce 0, balance 0 and no code.
  bool IsEmpty() const { return Nonce == 0 && Balance.IsZero() && Code.empty(); }

 private:
  friend class MemState;
  // Keccak-256 of Code, with the code it was taken of: set-up code is
  // assigned to Code directly, so the hash is trusted only while the two
  // agree (a comparison costs far less than the hash).
  mutable Bytes hashedCode_;
  mutable Hash codeHash_{};
  mutable bool hashed_ = false;
};

class MemState : public StateDB {
 public:
  MemState();
  ~MemState() override;
  // A copy holds the accounts, logs and refund; no snapshot survives it.
  MemState(const MemState& other);
  MemState& operator=(const MemState& other);

  std::map<Address, Account> accounts;
  std::vector<ethereum::Log> logs;
  std::map<Address, bool> touched;
  uint64_t refund = 0;

  // The end of a transaction: suicided accounts go, and with deleteEmpty
  // (the state-clearing rules) touched empty ones too; current storage
  // becomes the committed one (zero slots dropped); touches, snapshots and
  // the refund counter are cleared. Logs stay.
  void Finalise(bool deleteEmpty);

  // The secure trie's root over the accounts as RLP [nonce, balance,
  // storage root, code hash], each storage trie over the non-zero slots.
  Hash Root() const;
  // Keccak-256 of the RLP list of the logs, each [address, topics, data].
  Hash LogsHash() const;

  void CreateAccount(const Address& addr) override;
  void SubBalance(const Address& addr, const Uint256& amount) override;
  void AddBalance(const Address& addr, const Uint256& amount) override;
  Uint256 GetBalance(const Address& addr) override;
  uint64_t GetNonce(const Address& addr) override;
  void SetNonce(const Address& addr, uint64_t nonce) override;
  Hash GetCodeHash(const Address& addr) override;
  Bytes GetCode(const Address& addr) override;
  void SetCode(const Address& addr, const Bytes& code) override;
  size_t GetCodeSize(const Address& addr) override;
  void AddRefund(uint64_t gas) override;
  void SubRefund(uint64_t gas) override;
  uint64_t GetRefund() override { return refund; }
  Hash GetCommittedState(const Address& addr, const Hash& key) override;
  Hash GetState(const Address& addr, const Hash& key) override;
  void SetState(const Address& addr, const Hash& key, const Hash& value) override;
  bool Suicide(const Address& addr) override;
  bool HasSuicided(const Address& addr) override;
  bool Exist(const Address& addr) override { return accounts.count(addr) != 0; }
  bool Empty(const Address& addr) override;
  void RevertToSnapshot(int id) override;
  int Snapshot() override;
  void AddLog(ethereum::Log log) override { logs.push_back(std::move(log)); }
  void AddPreimage(const Hash&, const Bytes&) override {}
  errors::Error ForEachStorage(const Address& addr,
                               const std::function<bool(const Hash& key, const Hash& value)>& cb) override;

 private:
  struct Change;
  // The account, made (and journaled as new) when missing, and marked
  // touched.
  Account& Touch(const Address& addr);
  void Undo(Change& c);

  std::vector<Change> journal_;
  struct Mark {
    size_t journal;
    size_t logs;
  };
  std::vector<Mark> snapshots_;
};

}  // namespace zyx::evm::memstate
