// A state object: the EVM's view of one account while transactions run. It
// wraps the chain's main account (balance = its "zyx", nonce = Sequence,
// code hash = CodeHash) and adds the contract's slots and code. Objects
// belong to one CommitStateDB, which caches them by address, owns the
// journal every change here is recorded in, and decides when changes reach
// the stores.
//
// Shared ownership: an object shares its account record with its deep
// copies, and its loaded code with them too; journal entries keep objects
// they replaced alive. Nothing here catches a Panic: an object and the
// journal stay as they were at the point of failure.
#pragma once

#include <memory>
#include <string>

#include "chain/types/main_account.h"
#include "chain/types/storage.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"
#include "libs/evm/uint256.h"

namespace zyx::chain::gateway::ethereum::evm {

namespace eth = ::zyx::ethereum;

class CommitStateDB;
using MainAccountPtr = std::shared_ptr<chain::types::MainAccount>;
using CodePtr = std::shared_ptr<const eth::Bytes>;

// What the database's callers reach an object through.
class StateObject {
 public:
  virtual ~StateObject() = default;
  virtual void AddBalance(const ::zyx::evm::Uint256& amount) = 0;
  virtual eth::Address Address() const = 0;
  virtual ::zyx::evm::Uint256 Balance() const = 0;
  virtual eth::Bytes Code() = 0;
  virtual std::vector<uint8_t> CodeHash() const = 0;
  virtual void DelSubAddr(const eth::Address& sub) = 0;
  virtual std::string GetAccName() const = 0;
  virtual eth::Hash GetCommittedState(const eth::Hash& key) = 0;
  virtual eth::Hash GetState(const eth::Hash& key) = 0;
  virtual std::shared_ptr<chain::types::SubAddrItems> GetSubAddrs() const = 0;
  virtual uint64_t Nonce() const = 0;
  virtual void ReturnGas(uint64_t gas) = 0;
  virtual void SetAccName(std::string name) = 0;
  virtual void SetBalance(const ::zyx::evm::Uint256& amount) = 0;
  virtual void SetCode(const eth::Hash& code_hash, const eth::Bytes& code) = 0;
  virtual void SetNonce(uint64_t nonce) = 0;
  virtual void SetState(const eth::Hash& key, const eth::Hash& value) = 0;
  virtual void SetSubAddr(const eth::Address& sub, chain::types::PermValues perms) = 0;
  virtual void SubBalance(const ::zyx::evm::Uint256& amount) = 0;
};
using StateObjectPtr = std::shared_ptr<StateObject>;

class stateObject final : public StateObject {
 public:
  CodePtr code;         // null until loaded or set; a present empty list counts
  errors::Error dbErr;  // the first code-load failure
  CommitStateDB* stateDB;
  MainAccountPtr account;
  chain::types::Storage originStorage;
  chain::types::Storage dirtyStorage;
  eth::Address address{};
  // The generation the slots are read and written under, and whether it is
  // not yet the stored one (a new account over a live one at the address).
  uint64_t storageGeneration = 0;
  bool dirtyGeneration = false;
  bool dirtyCode = false;
  bool suicided = false;
  bool deleted = false;

  // The account must be a main account: any other kind panics "invalid
  // account type for state object: %T". A missing code hash becomes the
  // empty code's hash. Nothing is journaled.
  static std::shared_ptr<stateObject> newObject(CommitStateDB* db, const sdk::auth::types::AccountPtr& acc);
  stateObject(CommitStateDB* db, MainAccountPtr acc);

  // A copy for `db` over the same account record and loaded code, with its
  // own slot maps.
  std::shared_ptr<stateObject> deepCopy(CommitStateDB* db) const;

  void AddBalance(const ::zyx::evm::Uint256& amount) override;
  eth::Address Address() const override { return address; }
  ::zyx::evm::Uint256 Balance() const override;
  eth::Bytes Code() override;
  std::vector<uint8_t> CodeHash() const override { return account->Base->CodeHash; }
  void DelSubAddr(const eth::Address& sub) override { account->DelSubAddr(sub); }
  std::string GetAccName() const override { return account->Name; }
  eth::Hash GetCommittedState(const eth::Hash& key) override;
  eth::Hash GetState(const eth::Hash& key) override;
  std::shared_ptr<chain::types::SubAddrItems> GetSubAddrs() const override { return account->GetSubAddrs(); }
  uint64_t Nonce() const override { return account->GetSequence(); }
  void ReturnGas(uint64_t) override {}
  void SetAccName(std::string name) override { account->Name = std::move(name); }
  void SetBalance(const ::zyx::evm::Uint256& amount) override;
  void SetCode(const eth::Hash& code_hash, const eth::Bytes& code) override;
  void SetNonce(uint64_t nonce) override;
  void SetState(const eth::Hash& key, const eth::Hash& value) override;
  void SetSubAddr(const eth::Address& sub, chain::types::PermValues perms) override {
    account->SetSubAddr(sub, std::move(perms));
  }
  void SubBalance(const ::zyx::evm::Uint256& amount) override;

  // The code as loaded (null for an account whose code hash is the empty
  // code's, and before anything was loaded or set for another).
  CodePtr loadCode();
  // Nonce 0, no "zyx" and the empty code's hash byte for byte.
  bool empty() const;
  void touch();
  // Writes the changed slots to the EVM store: a slot equal to its
  // committed value is not written, a zero value is deleted.
  void commitState();
  void commitCode();
  // The RLP list of the account's fields in order (address, coins as
  // [denom, amount] pairs, public key bytes, account number, sequence,
  // code hash).
  eth::Bytes EncodeRLP() const;

 private:
  void setBalance(const sdk::types::Int& amount);
};

// The 255-bit check of amounts reaching an account ("NewIntFromBigInt()
// out of bound") and the way back.
sdk::types::Int AmountToInt(const ::zyx::evm::Uint256& v);
::zyx::evm::Uint256 IntToAmount(const sdk::types::Int& v);

}  // namespace zyx::chain::gateway::ethereum::evm
