// A world state in memory for tests and benchmarks: snapshots copy the
// whole state, which is plenty for small programs and the state tests.
#pragma once

#include <map>
#include <vector>

#include "libs/evm/state_db.h"

namespace zyx::evm::testing {

struct Account {
  uint64_t Nonce = 0;
  Uint256 Balance;
  Bytes Code;
  std::map<Hash, Hash> Storage;    // current values
  std::map<Hash, Hash> Committed;  // values at the start of the transaction
  bool Suicided = false;
};

class MemState : public StateDB {
 public:
  std::map<Address, Account> accounts;
  std::vector<ethereum::Log> logs;
  std::map<Address, bool> touched;
  uint64_t refund = 0;

  // Makes the current values the committed ones and forgets suicided
  // accounts, as the end of a transaction does.
  void Finalise(bool deleteEmpty);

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
  void AddRefund(uint64_t gas) override { refund += gas; }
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
  struct Saved {
    std::map<Address, Account> accounts;
    size_t logs;
    uint64_t refund;
    std::map<Address, bool> touched;
  };
  Account& Touch(const Address& addr);
  std::vector<Saved> snapshots_;
};

}  // namespace zyx::evm::testing
