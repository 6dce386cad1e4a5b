/*
 * Keeps the world state in maps and undoes changes from a journal instead of copying the state. A
 * mutator records the old value as a Change before it overwrites it; Snapshot notes only the
 * journal and log lengths, and RevertToSnapshot feeds the records above that mark to Undo, newest
 * first. Logs are not journaled, since cutting the vector back is enough. Direct writes to the
 * public fields leave no record and so cannot be reverted. Finalise belongs before Root when a
 * transaction ends, because Root counts whatever accounts are still in the map, suicided ones
 * included.
 */
#include "libs/evm/memstate/memstate.h"

#include <optional>

#include "libs/crypto/keccak/keccak.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/rlp.h"
#include "libs/ethereum/trie.h"

namespace zyx::evm::memstate {

namespace {

Hash Keccak(std::span<const uint8_t> b) {
  auto h = crypto::keccak::Keccak256(b);
  Hash out;
  std::copy(h.begin(), h.end(), out.begin());
  return out;
}

// The precompile at 3, whose touch survives a revert: the state-clearing
// rules of the original chain keep it (a consensus quirk of its first
// clients).
Address RipemdAddress() {
  Address a{};
  a[19] = 3;
  return a;
}

}  // namespace

// One undoable change. Only the fields of its kind are used.
struct MemState::Change {
  // kAdded and kTouch are undone by erasing an entry; the other kinds put back an old value stored
  // in the record.
  enum class Kind : uint8_t { kAdded, kReplaced, kBalance, kNonce, kCode, kSlot, kSuicide, kTouch, kRefund };
  Change(Kind k, const Address& a = {}) : kind(k), addr(a) {}  // NOLINT: written {kind, address}
  Kind kind;
  Address addr;
  // The balance before the change, for kBalance and kSuicide.
  Uint256 balance;
  uint64_t number = 0;  // nonce or refund
  bool flag = false;    // the slot existed / was suicided
  // The slot written and its earlier value, for kSlot.
  Hash key{}, value{};
  Bytes code;
  // The whole earlier account, for kReplaced; held by pointer so that the other kinds do not carry
  // an Account each.
  std::unique_ptr<Account> account;
};

MemState::MemState() = default;
MemState::~MemState() = default;
// The journal and snapshots start empty in the copy, so ids taken from the source mean nothing
// here. Change owns a unique_ptr, which also rules out a plain member-wise copy.
MemState::MemState(const MemState& o) : accounts(o.accounts), logs(o.logs), touched(o.touched), refund(o.refund) {}
MemState& MemState::operator=(const MemState& o) {
  if (this != &o) {
    accounts = o.accounts;
    logs = o.logs;
    touched = o.touched;
    refund = o.refund;
    // The old records describe the state just replaced; undoing them on the new accounts would
    // corrupt it.
    journal_.clear();
    snapshots_.clear();
  }
  return *this;
}

Account& MemState::Touch(const Address& addr) {
  // The creation is recorded before the touch and before any change to the new account. Undone in
  // reverse, the account is therefore erased last, after the records that need to find it.
  auto [it, added] = accounts.try_emplace(addr);
  if (added) journal_.push_back({Change::Kind::kAdded, addr});
  if (touched.emplace(addr, true).second) journal_.push_back({Change::Kind::kTouch, addr});
  return it->second;
}

void MemState::Finalise(bool deleteEmpty) {
  for (auto it = accounts.begin(); it != accounts.end();) {
    Account& a = it->second;
    if (a.Suicided || (deleteEmpty && a.IsEmpty() && touched.count(it->first))) {
      it = accounts.erase(it);
      continue;
    }
    std::erase_if(a.Storage, [](const auto& slot) { return slot.second == Hash{}; });
    a.Committed = a.Storage;
    ++it;
  }
  touched.clear();
  // Records and marks go together: a mark is a length of this journal and has no meaning once it
  // is emptied.
  journal_.clear();
  snapshots_.clear();
  refund = 0;
}

Hash MemState::Root() const {
  namespace rlp = ethereum::rlp;
  ethereum::TrieEntries entries;
  for (const auto& [addr, a] : accounts) {
    ethereum::TrieEntries slots;
    for (const auto& [k, v] : a.Storage)
      if (v != Hash{}) slots[Bytes(k.begin(), k.end())] = rlp::EncodeBigEndian(v);
    Hash storageRoot = ethereum::SecureTrieRoot(slots);
    auto balance = a.Balance.ToBytes32();
    entries[Bytes(addr.begin(), addr.end())] =
        rlp::EncodeList({rlp::EncodeUint(a.Nonce), rlp::EncodeBigEndian(balance), rlp::EncodeBytes(storageRoot),
                         rlp::EncodeBytes(Keccak(a.Code))});
  }
  return ethereum::SecureTrieRoot(entries);
}

Hash MemState::LogsHash() const {
  namespace rlp = ethereum::rlp;
  std::vector<Bytes> items;
  items.reserve(logs.size());
  for (const auto& l : logs) {
    std::vector<Bytes> topics;
    for (const auto& t : l.Topics) topics.push_back(rlp::EncodeBytes(t));
    items.push_back(rlp::EncodeList({rlp::EncodeBytes(l.Address), rlp::EncodeList(topics), rlp::EncodeBytes(l.Data)}));
  }
  return Keccak(rlp::EncodeList(items));
}

void MemState::CreateAccount(const Address& addr) {
  Account& a = Touch(addr);
  Change c{Change::Kind::kReplaced, addr};
  // Moves the old account into the record, with its code, storage and cached hash, so a revert
  // restores it whole. The balance is read back from the record before push_back moves that away,
  // and the moved-from account is then reset.
  c.account = std::make_unique<Account>(std::move(a));
  Uint256 balance = c.account->Balance;
  journal_.push_back(std::move(c));
  a = Account{};
  a.Balance = balance;
}

void MemState::SubBalance(const Address& addr, const Uint256& amount) {
  Account& a = Touch(addr);
  Change c{Change::Kind::kBalance, addr};
  c.balance = a.Balance;
  journal_.push_back(std::move(c));
  a.Balance = a.Balance - amount;
}

void MemState::AddBalance(const Address& addr, const Uint256& amount) {
  Account& a = Touch(addr);
  // The touch above still matters: a zero transfer to an empty account makes it removable by
  // Finalise(true).
  if (amount.IsZero()) return;  // a touch only
  Change c{Change::Kind::kBalance, addr};
  c.balance = a.Balance;
  journal_.push_back(std::move(c));
  a.Balance = a.Balance + amount;
}

Uint256 MemState::GetBalance(const Address& addr) {
  auto it = accounts.find(addr);
  return it == accounts.end() ? Uint256() : it->second.Balance;
}

uint64_t MemState::GetNonce(const Address& addr) {
  auto it = accounts.find(addr);
  return it == accounts.end() ? 0 : it->second.Nonce;
}

void MemState::SetNonce(const Address& addr, uint64_t nonce) {
  Account& a = Touch(addr);
  Change c{Change::Kind::kNonce, addr};
  c.number = a.Nonce;
  journal_.push_back(std::move(c));
  a.Nonce = nonce;
}

Hash MemState::GetCodeHash(const Address& addr) {
  auto it = accounts.find(addr);
  if (it == accounts.end()) return Keccak({});
  const Account& a = it->second;
  // The flag covers a fresh account, whose empty Code already equals the empty hashedCode_
  // although no hash was taken. The comparison also catches code put back by Undo.
  if (!a.hashed_ || a.hashedCode_ != a.Code) {
    a.codeHash_ = Keccak(a.Code);
    a.hashedCode_ = a.Code;
    a.hashed_ = true;
  }
  return a.codeHash_;
}

Bytes MemState::GetCode(const Address& addr) {
  auto it = accounts.find(addr);
  return it == accounts.end() ? Bytes{} : it->second.Code;
}

void MemState::SetCode(const Address& addr, const Bytes& code) {
  Account& a = Touch(addr);
  Change c{Change::Kind::kCode, addr};
  c.code = std::move(a.Code);
  journal_.push_back(std::move(c));
  a.Code = code;
}

size_t MemState::GetCodeSize(const Address& addr) {
  auto it = accounts.find(addr);
  return it == accounts.end() ? 0 : it->second.Code.size();
}

void MemState::AddRefund(uint64_t gas) {
  Change c{Change::Kind::kRefund};
  c.number = refund;
  journal_.push_back(std::move(c));
  refund += gas;
}

void MemState::SubRefund(uint64_t gas) {
  // Checked before journaling, so a failed call leaves counter and journal as they were; the
  // unsigned subtraction would otherwise wrap.
  if (gas > refund) throw errors::Panic("refund counter below zero");
  Change c{Change::Kind::kRefund};
  c.number = refund;
  journal_.push_back(std::move(c));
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

void MemState::SetState(const Address& addr, const Hash& key, const Hash& value) {
  Account& a = Touch(addr);
  // A missing slot is inserted as zero, so the recorded old value is right in both cases. The flag
  // tells Undo whether to restore the slot or erase it again. Writing zero keeps the slot in the
  // map until Finalise.
  auto [it, added] = a.Storage.try_emplace(key);
  Change c{Change::Kind::kSlot, addr};
  c.key = key;
  c.flag = !added;
  c.value = it->second;
  journal_.push_back(std::move(c));
  it->second = value;
}

bool MemState::Suicide(const Address& addr) {
  auto it = accounts.find(addr);
  if (it == accounts.end()) return false;
  // One record holds both the mark and the balance, so a second suicide in the same transaction
  // also reverts to the exact earlier pair.
  Change c{Change::Kind::kSuicide, addr};
  c.flag = it->second.Suicided;
  c.balance = it->second.Balance;
  journal_.push_back(std::move(c));
  it->second.Suicided = true;
  it->second.Balance = Uint256();
  return true;
}

bool MemState::HasSuicided(const Address& addr) {
  auto it = accounts.find(addr);
  return it != accounts.end() && it->second.Suicided;
}

bool MemState::Empty(const Address& addr) {
  auto it = accounts.find(addr);
  return it == accounts.end() || it->second.IsEmpty();
}

int MemState::Snapshot() {
  snapshots_.push_back({journal_.size(), logs.size()});
  return static_cast<int>(snapshots_.size()) - 1;
}

void MemState::Undo(Change& c) {
  using K = Change::Kind;
  if (c.kind == K::kRefund) {
    refund = c.number;
    return;
  }
  if (c.kind == K::kTouch) {
    // The touch of address 3 stays even if the account itself is erased by an earlier kAdded
    // record.
    if (c.addr != RipemdAddress()) touched.erase(c.addr);
    return;
  }
  if (c.kind == K::kAdded) {
    accounts.erase(c.addr);
    return;
  }
  // The kinds left all change an existing account. Its kAdded record, if there is one, lies deeper
  // in the journal, so at() still finds it.
  Account& a = accounts.at(c.addr);
  switch (c.kind) {
    case K::kReplaced: a = std::move(*c.account); break;
    case K::kBalance: a.Balance = c.balance; break;
    case K::kNonce: a.Nonce = c.number; break;
    case K::kCode: a.Code = std::move(c.code); break;
    case K::kSlot:
      if (c.flag) a.Storage[c.key] = c.value;
      else a.Storage.erase(c.key);
      break;
    case K::kSuicide:
      a.Suicided = c.flag;
      a.Balance = c.balance;
      break;
    default: break;
  }
}

void MemState::RevertToSnapshot(int id) {
  if (id < 0 || static_cast<size_t>(id) >= snapshots_.size()) throw errors::Panic("no such snapshot");
  const Mark m = snapshots_[id];
  // Newest first matters when a value changed repeatedly: a balance going 5, 7, 9 leaves records 5
  // and 7, and undoing 7 then 5 ends at 5.
  while (journal_.size() > m.journal) {
    Undo(journal_.back());
    journal_.pop_back();
  }
  logs.resize(m.logs);
  // Removes the mark just used as well as later ones, so each id works for one revert and its
  // number is then handed out again.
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

}  // namespace zyx::evm::memstate
