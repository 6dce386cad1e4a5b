/*
 * Keeps accounts, logs, touches and the refund counter in plain containers and undoes changes by
 * putting back full copies of them. The account setters go through Touch, which creates a missing
 * account and marks it touched; the getters look the address up without creating it and report
 * zero or empty values when it is absent. Suicide neither creates nor touches. Snapshot hands out
 * indexes into a stack of copies, RevertToSnapshot moves one back into place, and Finalise closes
 * a transaction and voids the remaining ids.
 */
#include "libs/evm/mem_state.h"

#include <stdexcept>

#include "libs/crypto/keccak/keccak.h"

namespace zyx::evm::testing {

namespace {
Hash Keccak(const Bytes& b) {
  auto h = crypto::keccak::Keccak256(std::span<const uint8_t>(b));
  Hash out;
  std::copy(h.begin(), h.end(), out.begin());
  return out;
}
}  // namespace

Account& MemState::Touch(const Address& addr) {
  touched[addr] = true;
  return accounts[addr];
}

void MemState::Finalise(bool deleteEmpty) {
  for (auto it = accounts.begin(); it != accounts.end();) {
    Account& a = it->second;
    bool empty = a.Nonce == 0 && a.Balance.IsZero() && a.Code.empty();
    // Being empty is not enough for removal: the address must also be in touched and deleteEmpty
    // set. Leftover storage does not count as content here.
    if (a.Suicided || (deleteEmpty && empty && touched.count(it->first))) {
      it = accounts.erase(it);
      continue;
    }
    // A zero slot reads the same as a missing one, so dropping it changes no GetState result and
    // keeps zeros out of Committed.
    for (auto s = a.Storage.begin(); s != a.Storage.end();) {
      if (s->second == Hash{}) s = a.Storage.erase(s);
      else ++s;
    }
    a.Committed = a.Storage;
    ++it;
  }
  touched.clear();
  snapshots_.clear();
  refund = 0;
}

// Resets nonce, code, both storage maps and the suicide mark but carries an existing balance over;
// the balance has to be copied out before the assignment wipes it.
void MemState::CreateAccount(const Address& addr) {
  Uint256 balance;
  if (auto it = accounts.find(addr); it != accounts.end()) balance = it->second.Balance;
  Account& a = Touch(addr);
  a = Account{};
  a.Balance = balance;
}

void MemState::SubBalance(const Address& addr, const Uint256& amount) { Touch(addr).Balance = Touch(addr).Balance - amount; }
void MemState::AddBalance(const Address& addr, const Uint256& amount) { Touch(addr).Balance = Touch(addr).Balance + amount; }

Uint256 MemState::GetBalance(const Address& addr) {
  auto it = accounts.find(addr);
  return it == accounts.end() ? Uint256() : it->second.Balance;
}

uint64_t MemState::GetNonce(const Address& addr) {
  auto it = accounts.find(addr);
  return it == accounts.end() ? 0 : it->second.Nonce;
}

void MemState::SetNonce(const Address& addr, uint64_t nonce) { Touch(addr).Nonce = nonce; }

Hash MemState::GetCodeHash(const Address& addr) {
  auto it = accounts.find(addr);
  // A missing account gives the hash of empty code, not the zero hash.
  return Keccak(it == accounts.end() ? Bytes{} : it->second.Code);
}

Bytes MemState::GetCode(const Address& addr) {
  auto it = accounts.find(addr);
  return it == accounts.end() ? Bytes{} : it->second.Code;
}

void MemState::SetCode(const Address& addr, const Bytes& code) { Touch(addr).Code = code; }

size_t MemState::GetCodeSize(const Address& addr) { return GetCode(addr).size(); }

void MemState::SubRefund(uint64_t gas) {
  // The counter is unsigned, so without this check a larger gas would wrap it to a huge value.
  if (gas > refund) throw std::logic_error("refund counter below zero");
  refund -= gas;
}

Hash MemState::GetCommittedState(const Address& addr, const Hash& key) {
  auto it = accounts.find(addr);
  if (it == accounts.end()) return {};
  auto s = it->second.Committed.find(key);
  return s == it->second.Committed.end() ? Hash{} : s->second;
}

Hash MemState::GetState(const Address& addr, const Hash& key) {
  auto it = accounts.find(addr);
  if (it == accounts.end()) return {};
  auto s = it->second.Storage.find(key);
  return s == it->second.Storage.end() ? Hash{} : s->second;
}

void MemState::SetState(const Address& addr, const Hash& key, const Hash& value) { Touch(addr).Storage[key] = value; }

bool MemState::Suicide(const Address& addr) {
  auto it = accounts.find(addr);
  if (it == accounts.end()) return false;
  it->second.Suicided = true;
  // The amount is gone after this, so a caller that passes it on must read it first. Code and
  // storage stay readable until Finalise.
  it->second.Balance = Uint256();
  return true;
}

bool MemState::HasSuicided(const Address& addr) {
  auto it = accounts.find(addr);
  return it != accounts.end() && it->second.Suicided;
}

bool MemState::Empty(const Address& addr) {
  auto it = accounts.find(addr);
  if (it == accounts.end()) return true;
  return it->second.Nonce == 0 && it->second.Balance.IsZero() && it->second.Code.empty();
}

int MemState::Snapshot() {
  snapshots_.push_back({accounts, logs.size(), refund, touched});
  return static_cast<int>(snapshots_.size()) - 1;
}

void MemState::RevertToSnapshot(int id) {
  // An id outside the stack makes at() throw before anything is changed.
  Saved& s = snapshots_.at(id);
  accounts = std::move(s.accounts);
  logs.resize(s.logs);
  refund = s.refund;
  // A reverted touch of the precompile at 3 stays, as the state-clearing
  // rules of the original chain require; nothing else does.
  Address ripemd{};
  ripemd[19] = 3;
  bool keepRipemd = touched.count(ripemd) != 0;
  touched = std::move(s.touched);
  if (keepRipemd) touched[ripemd] = true;
  // Drops the used snapshot and the later ones: with ids 0, 1 and 2, reverting to 1 leaves 0, and
  // the next Snapshot returns 1 again.
  snapshots_.resize(id);
}

errors::Error MemState::ForEachStorage(const Address& addr,
                                       const std::function<bool(const Hash& key, const Hash& value)>& cb) {
  auto it = accounts.find(addr);
  if (it == accounts.end()) return {};
  for (const auto& [k, v] : it->second.Storage)
    if (!cb(k, v)) break;
  return {};
}

}  // namespace zyx::evm::testing
