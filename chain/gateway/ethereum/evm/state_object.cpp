/*
 * Holds one account's EVM state in memory and writes its slots and code to the EVM store. A slot
 * read looks in dirtyStorage, then originStorage, then the store, and keeps what the store gave; a
 * slot write stays in dirtyStorage until commitState moves it on. The balance, nonce, code and
 * slot setters append the previous value to the owning database's journal before they put the new
 * one in place, so the order inside each setter matters. Store access goes through the database's
 * current context, which therefore also decides which gas meter counts it.
 */
#include "chain/gateway/ethereum/evm/state_object.h"

#include <algorithm>

#include "chain/gateway/ethereum/evm/genesis.h"
#include "chain/gateway/ethereum/evm/keys.h"
#include "chain/gateway/ethereum/evm/statedb.h"
#include "framework/chain-app/store/prefix/prefix.h"
#include "libs/amino/amino.h"
#include "libs/ethereum/rlp.h"
#include "libs/format/format.h"

namespace zyx::chain::gateway::ethereum::evm {

namespace st = sdk::store::types;
using sdk::types::Int;

Int AmountToInt(const Uint256& v) {
  return sdk::types::NewIntFromBigInt(sdk::types::BigInteger::FromLimbs(v.w.data(), v.w.size(), false));
}

// Copies at most four 64-bit limbs, lowest first. Higher limbs and the sign are not carried over,
// so the value must be non-negative and below 2^256.
Uint256 IntToAmount(const Int& v) {
  const auto b = v.BigInt();
  Uint256 r;
  for (size_t i = 0; i < b.size() && i < 4; ++i) r.w[i] = b.limbs()[i];
  return r;
}

namespace {

// Go's %T of the held account, through the name its codec registered it
// under (every stored account was decoded by that codec).
std::string AccountTypeName(const CommitStateDB* db, const sdk::auth::types::Account& acc) {
  // typeid of a dereferenced account gives its dynamic type, so the lookup finds the concrete
  // account kind and not the Account interface.
  if (db != nullptr && db->ak.cdc != nullptr) {
    if (const auto* info = db->ak.cdc->ConcreteByType(typeid(acc))) return "*" + info->name;
  }
  return "*" + amino::DemangledName(typeid(acc));
}

bool IsEmptyCodeHash(const std::vector<uint8_t>& h) {
  return std::equal(h.begin(), h.end(), EmptyCodeHash().begin(), EmptyCodeHash().end());
}

}  // namespace

stateObject::stateObject(CommitStateDB* db, MainAccountPtr acc) : stateDB(db), account(std::move(acc)) {
  // Filling in the hash here lets loadCode and empty compare hashes without a separate case for a
  // missing one. The account record is shared, so its other holders see the change too.
  if (account->Base->CodeHash.empty()) {
    account->Base->CodeHash.assign(EmptyCodeHash().begin(), EmptyCodeHash().end());
  }
  address = account->EthAddress();
}

std::shared_ptr<stateObject> stateObject::newObject(CommitStateDB* db, const sdk::auth::types::AccountPtr& acc) {
  // The cast gives null both for a null account and for another kind of account; the message tells
  // them apart, with <nil> for the first.
  auto main = std::dynamic_pointer_cast<chain::types::MainAccount>(acc);
  if (!main) {
    throw errors::Panic(format::Sprintf(
        "invalid account type for state object: %s", acc ? AccountTypeName(db, *acc) : std::string("<nil>")));
  }
  return std::make_shared<stateObject>(db, std::move(main));
}

// Slot writes made through the copy and the source go separate ways, but a balance or nonce set
// through one shows in the other, since both point at the same account record. dbErr starts unset
// in the copy.
std::shared_ptr<stateObject> stateObject::deepCopy(CommitStateDB* db) const {
  auto c = std::make_shared<stateObject>(db, account);
  c->code = code;
  c->dirtyStorage = dirtyStorage.Copy();
  c->originStorage = originStorage.Copy();
  c->suicided = suicided;
  c->storageGeneration = storageGeneration;
  c->dirtyGeneration = dirtyGeneration;
  c->dirtyCode = dirtyCode;
  c->deleted = deleted;
  return c;
}

Uint256 stateObject::Balance() const { return IntToAmount(account->Balance()); }

CodePtr stateObject::loadCode() {
  if (code) return code;
  if (IsEmptyCodeHash(account->Base->CodeHash)) return nullptr;
  const auto& hash = account->Base->CodeHash;
  auto bz = stateDB->ctx.KVStore(stateDB->codeKey)->Get(st::ByteView(hash));
  // A failed lookup is recorded once; later failures do not replace the first. The code is still
  // cached as a non-null value below, so the next call returns it without another store read.
  if (!bz.IsPresent() && !dbErr) {
    dbErr = format::Errorf(
        "failed to get code hash %x for address: %x", hash, std::vector<uint8_t>(address.begin(), address.end()));
  }
  code = std::make_shared<const eth::Bytes>(bz.vec());
  return code;
}

eth::Bytes stateObject::Code() {
  auto c = loadCode();
  return c ? *c : eth::Bytes{};
}

eth::Hash stateObject::GetState(const eth::Hash& key) {
  auto it = dirtyStorage.slots.find(key);
  if (it != dirtyStorage.slots.end()) return it->second;
  return GetCommittedState(key);
}

// Ignores dirtyStorage, so it keeps giving the value from before the uncommitted writes until
// commitState updates originStorage.
eth::Hash stateObject::GetCommittedState(const eth::Hash& key) {
  auto it = originStorage.slots.find(key);
  if (it != originStorage.slots.end()) return it->second;
  auto v = doGetState(stateDB->ctx, stateDB->storageKey, address, key, storageGeneration);
  originStorage.slots.emplace(key, v);
  return v;
}

bool stateObject::empty() const {
  return account->GetSequence() == 0 && account->Balance().IsZero() && IsEmptyCodeHash(account->Base->CodeHash);
}

void stateObject::SetState(const eth::Hash& key, const eth::Hash& value) {
  // Besides finding the old value, this read caches the committed one in originStorage, which
  // commitState depends on. For a slot stored as 5 and set to 0, commitState finds 5 and deletes
  // the slot; without the cached 5 it would take the committed value as zero and skip it.
  const auto prev = GetState(key);
  if (prev == value) return;
  stateDB->journal.append(std::make_unique<storageChange>(address, key, prev));
  dirtyStorage.slots[key] = value;
}

void stateObject::SetCode(const eth::Hash& code_hash, const eth::Bytes& new_code) {
  // The old code must be loaded before CodeHash is replaced, because loadCode looks it up under
  // the hash the account holds at that moment.
  auto prev = loadCode();
  stateDB->journal.append(std::make_unique<codeChange>(address, prev, account->Base->CodeHash));
  code = std::make_shared<const eth::Bytes>(new_code);
  account->Base->CodeHash.assign(code_hash.begin(), code_hash.end());
  dirtyCode = true;
}

void stateObject::setBalance(const Int& amount) {
  // Balance() is read here, ahead of the change below, so the journal entry carries the old
  // amount.
  stateDB->journal.append(std::make_unique<balanceChange>(address, Balance()));
  account->SetBalance(amount);
}

void stateObject::SetBalance(const Uint256& amount) { setBalance(AmountToInt(amount)); }

void stateObject::AddBalance(const Uint256& amount) {
  const Int amt = AmountToInt(amount);
  if (amt.IsZero()) {
    // A zero credit changes no balance, but an empty account still gets a journal entry for having
    // been touched. A non-empty account gets none.
    if (empty()) touch();
    return;
  }
  setBalance(account->Balance().Add(amt));
}

void stateObject::SubBalance(const Uint256& amount) {
  const Int amt = AmountToInt(amount);
  if (amt.IsZero()) return;
  setBalance(account->Balance().Sub(amt));
}

void stateObject::SetNonce(uint64_t nonce) {
  stateDB->journal.append(std::make_unique<nonceChange>(address, account->GetSequence()));
  errors::Must(account->SetSequence(nonce));
}

void stateObject::touch() {
  stateDB->journal.append(std::make_unique<touchChange>(address));
  // The precompile at 0x03 stays dirty even when the touch is reverted.
  if (address == Precompile3Address()) stateDB->journal.dirty(address);
}

void stateObject::commitState() {
  sdk::store::prefix::Store store(
      stateDB->ctx.KVStore(stateDB->storageKey), st::Bytes(AddressStoragePrefix(address, storageGeneration)));
  static const eth::Hash kZero{};
  for (const auto& [key, value] : dirtyStorage.slots) {
    auto origin = originStorage.slots.find(key);
    // A slot with no entry in originStorage counts as zero in the store, so a zero written to it
    // needs no delete.
    const eth::Hash& committed = origin == originStorage.slots.end() ? kZero : origin->second;
    if (value == committed) continue;
    // This may overwrite the value that committed refers to, so committed must not be read after
    // this line.
    originStorage.slots[key] = value;
    const st::ByteView k{std::span<const uint8_t>(key)};
    if (value == kZero) {
      store.Delete(k);
    } else {
      store.Set(k, st::ByteView(std::span<const uint8_t>(value)));
    }
  }
  // With the dirty map empty, GetState falls through to originStorage, which now holds the values
  // just written.
  dirtyStorage.slots.clear();
}

// The key is the code hash alone, without the address, so accounts with the same code share one
// entry. Call it only once the code is loaded or set: a null code is written as empty bytes under
// the hash.
void stateObject::commitCode() {
  const auto& hash = account->Base->CodeHash;
  stateDB->ctx.KVStore(stateDB->codeKey)->Set(st::ByteView(hash), st::ByteView(code ? *code : eth::Bytes{}));
}

// The outer list has three items: the base account's fields as an inner list, the sub-addresses as
// [address, permissions] pairs, and the account name. A missing public key becomes an empty byte
// string and missing sub-addresses an empty list, so later items keep their positions.
eth::Bytes stateObject::EncodeRLP() const {
  namespace rlp = ::zyx::ethereum::rlp;
  const auto& base = *account->Base;
  std::vector<eth::Bytes> coins;
  for (const auto& c : base.Coins.items) {
    coins.push_back(
        rlp::EncodeList({rlp::EncodeString(c.denom), rlp::EncodeBigEndian(BigIntToBytes(c.amount.BigInt()))}));
  }
  const auto pub = base.PubKey ? base.PubKey->Bytes() : std::vector<uint8_t>{};
  std::vector<eth::Bytes> subs;
  if (account->SubAddrs.Items) {
    for (const auto& [addr, perms] : *account->SubAddrs.Items) {
      std::vector<eth::Bytes> ps;
      for (auto p : perms.values) ps.push_back(rlp::EncodeUint(static_cast<uint32_t>(p)));
      subs.push_back(rlp::EncodeList({rlp::EncodeString(addr), rlp::EncodeList(ps)}));
    }
  }
  return rlp::EncodeList({
      rlp::EncodeList(
          {rlp::EncodeBytes(base.Address.Bytes()), rlp::EncodeList(coins), rlp::EncodeBytes(pub),
           rlp::EncodeUint(base.AccountNumber), rlp::EncodeUint(base.Sequence), rlp::EncodeBytes(base.CodeHash)}),
      rlp::EncodeList(subs),
      rlp::EncodeString(account->Name),
  });
}

}  // namespace zyx::chain::gateway::ethereum::evm
