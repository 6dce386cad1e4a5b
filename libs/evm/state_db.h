// The world state as the EVM sees it: the table of operations the
// interpreter calls on an account database. The chain's commit state
// database implements it over the application's stores; the state tests
// implement it over an in-memory trie. Amounts are 256-bit words; an
// implementation that keeps narrower amounts checks them where they reach
// an account.
#pragma once

#include <cstdint>
#include <functional>

#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"
#include "libs/ethereum/log.h"
#include "libs/evm/uint256.h"

namespace zyx::evm {

using ethereum::Address;
using ethereum::Bytes;
using ethereum::Hash;

class StateDB {
 public:
  virtual ~StateDB() = default;

  // A fresh account at the address; an account already there is replaced,
  // keeping only its balance.
  virtual void CreateAccount(const Address& addr) = 0;

  virtual void SubBalance(const Address& addr, const Uint256& amount) = 0;
  virtual void AddBalance(const Address& addr, const Uint256& amount) = 0;
  virtual Uint256 GetBalance(const Address& addr) = 0;

  virtual uint64_t GetNonce(const Address& addr) = 0;
  virtual void SetNonce(const Address& addr, uint64_t nonce) = 0;

  // The empty code's hash (Keccak-256 of nothing) for an account without
  // code, and for an address without an account.
  virtual Hash GetCodeHash(const Address& addr) = 0;
  virtual Bytes GetCode(const Address& addr) = 0;
  virtual void SetCode(const Address& addr, const Bytes& code) = 0;
  virtual size_t GetCodeSize(const Address& addr) = 0;

  virtual void AddRefund(uint64_t gas) = 0;
  // Taking more than the counter holds is a broken invariant.
  virtual void SubRefund(uint64_t gas) = 0;
  virtual uint64_t GetRefund() = 0;

  // The slot's value at the start of the transaction.
  virtual Hash GetCommittedState(const Address& addr, const Hash& key) = 0;
  // The slot's current value.
  virtual Hash GetState(const Address& addr, const Hash& key) = 0;
  virtual void SetState(const Address& addr, const Hash& key, const Hash& value) = 0;

  // Marks the account for removal at the end of the transaction and clears
  // its balance; false when there is no account.
  virtual bool Suicide(const Address& addr) = 0;
  virtual bool HasSuicided(const Address& addr) = 0;

  virtual bool Exist(const Address& addr) = 0;
  // No account, or one with nonce 0, balance 0 and no code.
  virtual bool Empty(const Address& addr) = 0;

  // Snapshot returns an id that RevertToSnapshot undoes every change back to.
  virtual void RevertToSnapshot(int id) = 0;
  virtual int Snapshot() = 0;

  // The EVM fills the address, topics, data and block number; the database
  // fills the transaction and block positions.
  virtual void AddLog(ethereum::Log log) = 0;
  virtual void AddPreimage(const Hash& hash, const Bytes& preimage) = 0;

  // Calls `cb` for each stored slot of the account until it returns false.
  virtual errors::Error ForEachStorage(const Address& addr,
                                       const std::function<bool(const Hash& key, const Hash& value)>& cb) = 0;
};

}  // namespace zyx::evm
