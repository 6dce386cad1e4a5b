/*
 * Serves the EVM's reads and writes of accounts, slots, code and logs from a cache of state
 * objects laid over the application's key-value stores. Account calls go through getStateObject,
 * which loads an account on first use, or getOrNewStateObject, which also creates a missing one.
 * Account changes stay in the cached object until storeObject or removeObject writes them out,
 * while logs, height hashes and blooms go to their store at once. Each address has a storage
 * generation that is part of its slot keys, so raising one number hides all its old slots.
 * WithContext and Prepare must have set the context and transaction hash before a log is added.
 */
#include "chain/gateway/ethereum/evm/statedb.h"

#include <algorithm>
#include <utility>

#include "chain/common/redis_client.h"
#include "chain/gateway/ethereum/evm/genesis.h"
#include "chain/gateway/ethereum/evm/keys.h"
#include "chain/gateway/ethereum/evm/log_codec.h"
#include "chain/types/storage.h"
#include "framework/chain-app/store/types/validity.h"
#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::chain::gateway::ethereum::evm {

namespace st = sdk::store::types;

namespace {

// A key built as a temporary lives until the end of the full expression, so the view of one is
// passed straight to the store call and not kept in a variable.
st::ByteView View(const std::vector<uint8_t>& b) { return st::ByteView(b); }

// The prefix byte goes in front, so a 32-byte transaction hash gives a 33-byte key. It keeps logs
// and height hashes apart in the one store they share.
std::vector<uint8_t> Prefixed(uint8_t prefix, std::span<const uint8_t> rest) {
  std::vector<uint8_t> k;
  k.reserve(1 + rest.size());
  k.push_back(prefix);
  k.insert(k.end(), rest.begin(), rest.end());
  return k;
}

sdk::types::AccAddress AccOf(const eth::Address& a) {
  return sdk::types::AccAddress(std::vector<uint8_t>(a.begin(), a.end()));
}

}  // namespace

CommitStateDB::CommitStateDB(Context ctx_, const amino::Codec* cdc_, sdk::auth::keeper::AccountKeeper ak_,
                             st::StoreKeyPtr storageKey_, st::StoreKeyPtr transientKey_, st::StoreKeyPtr codeKey_,
                             ExtraConfig extraConfig_)
    : ctx(std::move(ctx_)),
      cdc(cdc_),
      ak(std::move(ak_)),
      storageKey(std::move(storageKey_)),
      transientKey(std::move(transientKey_)),
      codeKey(std::move(codeKey_)),
      extraConfig(std::move(extraConfig_)) {}

CommitStateDB::~CommitStateDB() = default;

// Only the context changes. Objects already cached keep what they loaded under the former one
// until UpdateAccounts, ClearStateObjects or Reset deals with them.
CommitStateDB& CommitStateDB::WithContext(Context c) {
  ctx = std::move(c);
  return *this;
}

// Sets the values that AddLog stamps on each log. Journal, refund and cached objects carry over,
// so the transaction before must have been closed with Finalise.
void CommitStateDB::Prepare(const eth::Hash& th, const eth::Hash& bh, int txi) {
  thash = th;
  bhash = bh;
  txIndex = txi;
}

void CommitStateDB::setError(const errors::Error& err) {
  if (!dbErr) dbErr = err;
}

// ---- objects ----

std::shared_ptr<stateObject> CommitStateDB::getStateObject(const eth::Address& addr) {
  auto it = stateObjects.find(addr);
  // A removed object stays in the cache as a marker: its address reads as missing without asking
  // the keeper again and without recording an error.
  if (it != stateObjects.end()) return it->second->deleted ? nullptr : it->second;
  auto acc = ak.GetAccount(ctx, AccOf(addr));
  if (!acc) {
    // Only the first error is kept: the text is made only while none is
    // (the EVM asks about missing accounts all the time).
    if (!dbErr) {
      // A plain lookup of a missing address, even through Exist or Empty, therefore leaves an
      // error in dbErr.
      setError(format::Errorf("no account found for address: %X", std::vector<uint8_t>(addr.begin(), addr.end())));
    }
    return nullptr;
  }
  auto obj = stateObject::newObject(this, acc);
  // The generation must be set before the object is used, since it selects which stored slots
  // belong to the account.
  obj->storageGeneration = storedGeneration(addr);
  stateObjects[addr] = obj;
  return obj;
}

uint64_t CommitStateDB::storedGeneration(const eth::Address& addr) {
  auto bz = ctx.KVStore(storageKey)->Get(View(StorageGenerationKey(addr)));
  // Absent and wrongly sized values both count as generation 0, the one an address starts with.
  if (!bz.IsPresent() || bz.size() != 8) return 0;
  uint64_t g = 0;
  // Big-endian, matching Uint64ToBigEndian on the write side: final bytes 01 02 after six zero
  // bytes give 1 * 256 + 2 = 258.
  for (uint8_t b : bz.vec()) g = (g << 8) | b;
  return g;
}

void CommitStateDB::removeObject(stateObject& obj) {
  obj.deleted = true;
  ak.RemoveAccount(ctx, obj.account);
  // One write whatever the number of slots: the address moves past the
  // object's generation. Counted from the object's own generation, so a
  // second removal of the same object (Finalise, then Commit) writes the
  // same value. An account with no stored slots whose generation is the
  // stored one (the empty accounts removed after a touch) leaves nothing to
  // hide and writes nothing; the look for a slot is one seek.
  const bool moved = std::exchange(obj.dirtyGeneration, false);
  auto store = ctx.KVStore(storageKey);
  if (!moved) {
    auto it = st::KVStorePrefixIterator(*store, View(AddressStoragePrefix(obj.address, obj.storageGeneration)));
    const bool slots = it->Valid();
    it->Close();
    if (!slots) return;
  }
  store->Set(View(StorageGenerationKey(obj.address)), View(Uint64ToBigEndian(obj.storageGeneration + 1)));
}

void CommitStateDB::storeObject(stateObject& obj) {
  // The flag is cleared after the write, so later stores of the same object write the account
  // alone.
  if (obj.dirtyGeneration) {
    ctx.KVStore(storageKey)
        ->Set(View(StorageGenerationKey(obj.address)), View(Uint64ToBigEndian(obj.storageGeneration)));
    obj.dirtyGeneration = false;
  }
  ak.SetAccount(ctx, obj.account);
}

std::pair<std::shared_ptr<stateObject>, std::shared_ptr<stateObject>> CommitStateDB::createObject(
    const eth::Address& addr) {
  // The old object must be fetched before the cache entry is replaced below: its generation, its
  // undo entry and the balance carried over by CreateAccount all come from it.
  auto prev = getStateObject(addr);
  auto acc = ak.NewAccountWithAddress(ctx, AccOf(addr));
  auto obj = stateObject::newObject(this, acc);
  // The sequence starts at 0 whatever the keeper put into the new account.
  errors::Must(obj->account->SetSequence(0));
  // A new account starts with empty storage: over a live one it takes the
  // next generation; over a removed one (or none) the stored generation,
  // which the removal already moved on.
  const uint64_t stored = storedGeneration(addr);
  // Example: a live object at 3 with 3 stored gives 4 and sets the dirty flag. If that one is
  // replaced before anything is stored, the next gets max(4 + 1, 3) = 5. After a removal that
  // stored 4, prev is null and the new object takes 4 with the flag clear.
  obj->storageGeneration = prev ? std::max(prev->storageGeneration + 1, stored) : stored;
  obj->dirtyGeneration = obj->storageGeneration != stored;
  // The undo entry differs: replacing a live object needs the old one kept, while a fresh creation
  // needs only the address.
  if (prev) {
    journal.append(std::make_unique<resetObjectChange>(prev));
  } else {
    journal.append(std::make_unique<createObjectChange>(addr));
  }
  stateObjects[addr] = obj;
  return {obj, prev};
}

std::shared_ptr<stateObject> CommitStateDB::getOrNewStateObject(const eth::Address& addr) {
  if (auto obj = getStateObject(addr)) return obj;
  return createObject(addr).first;
}

StateObjectPtr CommitStateDB::GetOrNewStateObject(const eth::Address& addr) { return getOrNewStateObject(addr); }

MainAccountPtr CommitStateDB::GetMainAccount(const eth::Address& addr) {
  auto obj = getStateObject(addr);
  return obj ? obj->account : nullptr;
}

// Only the balance survives: an account with balance 5 and sequence 7 becomes one with balance 5,
// sequence 0 and empty storage. The balance is set on the account directly, because the undo entry
// from createObject already covers the whole replacement.
void CommitStateDB::CreateAccount(const eth::Address& addr) {
  auto [obj, prev] = createObject(addr);
  if (prev) obj->account->SetBalance(prev->account->Balance());
}

// ---- balances, nonces, code ----

void CommitStateDB::SubBalance(const eth::Address& addr, const Uint256& amount) {
  getOrNewStateObject(addr)->SubBalance(amount);
}
void CommitStateDB::AddBalance(const eth::Address& addr, const Uint256& amount) {
  getOrNewStateObject(addr)->AddBalance(amount);
}
void CommitStateDB::SetBalance(const eth::Address& addr, const Uint256& amount) {
  getOrNewStateObject(addr)->SetBalance(amount);
}

Uint256 CommitStateDB::GetBalance(const eth::Address& addr) {
  auto obj = getStateObject(addr);
  if (!obj) return Uint256{};
  const auto bal = obj->account->Balance();
  // A balance at or above the limit reads as 0 here; the stored amount itself is not changed.
  if (bal.GTE(chain::types::InvalidAccountBalance())) return Uint256{};
  return IntToAmount(bal);
}

uint64_t CommitStateDB::GetNonce(const eth::Address& addr) {
  auto obj = getStateObject(addr);
  return obj ? obj->Nonce() : 0;
}

void CommitStateDB::SetNonce(const eth::Address& addr, uint64_t nonce) { getOrNewStateObject(addr)->SetNonce(nonce); }

eth::Hash CommitStateDB::GetCodeHash(const eth::Address& addr) {
  auto obj = getStateObject(addr);
  // A missing account answers with the hash of empty code, not with the zero hash.
  if (!obj) return EmptyCodeHash();
  return eth::BytesToHash(obj->account->Base->CodeHash);
}

eth::Bytes CommitStateDB::GetCode(const eth::Address& addr) {
  auto obj = getStateObject(addr);
  return obj ? obj->Code() : eth::Bytes{};
}

void CommitStateDB::SetCode(const eth::Address& addr, const eth::Bytes& code) {
  // The hash is computed here from the bytes, so callers cannot pass a hash that does not match
  // the code.
  getOrNewStateObject(addr)->SetCode(eth::Keccak256Hash(code), code);
}

size_t CommitStateDB::GetCodeSize(const eth::Address& addr) {
  auto obj = getStateObject(addr);
  if (!obj) return 0;
  // Code already held by the object gives its length directly; otherwise Code() has to supply it
  // first.
  if (obj->code) return obj->code->size();
  return obj->Code().size();
}

// ---- refund ----

void CommitStateDB::AddRefund(uint64_t gas) {
  // The old counter is journaled before the addition, so a revert can put it back exactly.
  journal.append(std::make_unique<refundChange>(refund));
  refund += gas;
}

void CommitStateDB::SubRefund(uint64_t gas) {
  journal.append(std::make_unique<refundChange>(refund));
  // The counter is unsigned, so taking 5 from 3 would wrap to a huge refund; it panics instead.
  // Taking exactly the whole refund is allowed and leaves 0.
  if (gas > refund) throw errors::Panic("refund counter below zero");
  refund -= gas;
}

// ---- slots ----

eth::Hash doGetState(const Context& ctx, const st::StoreKeyPtr& storeKey, const eth::Address& addr,
                     const eth::Hash& key, uint64_t generation) {
  // The generation is part of the key, so a slot written under an earlier generation is not found
  // and reads as zero.
  auto bz = ctx.KVStore(storeKey)->Get(View(SlotKey(addr, key, generation)));
  return bz.IsPresent() ? eth::BytesToHash(bz.vec()) : eth::Hash{};
}

eth::Hash CommitStateDB::GetCommittedState(const eth::Address& addr, const eth::Hash& key) {
  auto obj = getStateObject(addr);
  return obj ? obj->GetCommittedState(key) : eth::Hash{};
}

eth::Hash CommitStateDB::GetState(const eth::Address& addr, const eth::Hash& key) {
  auto obj = getStateObject(addr);
  return obj ? obj->GetState(key) : eth::Hash{};
}

void CommitStateDB::SetState(const eth::Address& addr, const eth::Hash& key, const eth::Hash& value) {
  getOrNewStateObject(addr)->SetState(key, value);
}

errors::Error CommitStateDB::ForEachStorage(
    const eth::Address& addr, const std::function<bool(const eth::Hash& key, const eth::Hash& value)>& cb) {
  auto obj = getStateObject(addr);
  if (!obj) return {};
  ForEachPrefixed(*ctx.KVStore(storageKey), AddressStoragePrefix(addr, obj->storageGeneration),
                  [&](const st::Bytes& k, const st::Bytes& v) {
                    const auto key = eth::BytesToHash(k.vec());
                    // The cache only replaces values of slots the walk finds in the store; a slot
                    // that exists only in dirtyStorage is not visited.
                    auto dirty = obj->dirtyStorage.slots.find(key);
                    // The callback's answer does not stop the walk.
                    cb(key, dirty != obj->dirtyStorage.slots.end() ? dirty->second : eth::BytesToHash(v.vec()));
                  });
  return {};
}

// ---- self-destruct, existence ----

bool CommitStateDB::Suicide(const eth::Address& addr) {
  auto obj = getStateObject(addr);
  if (!obj) return false;
  // Flag and balance are journaled before either changes. A second call on the same address
  // records true and 0, so undoing it returns to the state after the first call.
  journal.append(std::make_unique<suicideChange>(addr, obj->suicided, obj->Balance()));
  // The object is only marked and stays readable for the rest of the transaction; Finalise or
  // Commit removes it.
  obj->suicided = true;
  obj->SetBalance(Uint256{});
  return true;
}

bool CommitStateDB::HasSuicided(const eth::Address& addr) {
  // Turns false once the object has been removed, because getStateObject then returns null.
  auto obj = getStateObject(addr);
  return obj && obj->suicided;
}

bool CommitStateDB::Exist(const eth::Address& addr) { return getStateObject(addr) != nullptr; }

bool CommitStateDB::Empty(const eth::Address& addr) {
  auto obj = getStateObject(addr);
  return !obj || obj->empty();
}

// ---- preimages, names, sub-addresses ----

void CommitStateDB::AddPreimage(const eth::Hash& hash, const eth::Bytes& preimage) {
  // A known hash keeps its first preimage and adds no undo entry, so each entry matches exactly
  // one insertion.
  if (preimages.count(hash) != 0) return;
  journal.append(std::make_unique<addPreimageChange>(hash));
  preimages.emplace(hash, preimage);
}

void CommitStateDB::SetAccName(const eth::Address& addr, std::string name) {
  getOrNewStateObject(addr)->SetAccName(std::move(name));
}

void CommitStateDB::SetSubAddr(const eth::Address& addr, const eth::Address& sub, chain::types::PermValues perms) {
  if (auto obj = getStateObject(addr)) obj->SetSubAddr(sub, std::move(perms));
}

void CommitStateDB::DelSubAddr(const eth::Address& addr, const eth::Address& sub) {
  if (auto obj = getStateObject(addr)) obj->DelSubAddr(sub);
}

// ---- logs ----

// The log goes to the store at once; the journal takes it out again when
// its call is reverted (the receipt, the bloom and the filters read the
// store).
void CommitStateDB::AddLog(eth::Log log) {
  // Must come before SetLogs, which changes logSize.
  journal.append(std::make_unique<addLogChange>(thash, logSize));
  log.TxHash = thash;
  log.BlockHash = bhash;
  log.TxIndex = static_cast<uint64_t>(txIndex);
  log.Index = logSize;
  // The transaction's whole list is read, extended and written back for each log. A list that
  // cannot be decoded or encoded panics, so no log is dropped silently.
  auto stored = GetLogs(thash);
  if (stored.err) throw errors::Panic(stored.err);
  stored.value.push_back(std::move(log));
  if (auto err = SetLogs(thash, stored.value)) throw errors::Panic(err);
}

errors::Error CommitStateDB::SetLogs(const eth::Hash& txhash, const std::vector<eth::Log>& list) {
  auto bz = EncodeLogs(list);
  // A failed encoding returns before the write, leaving both the stored list and logSize as they
  // were.
  if (bz.err) return bz.err;
  ctx.KVStore(storageKey)->Set(View(Prefixed(KeyPrefixLogs, txhash)), View(bz.value));
  logSize = list.size();
  return {};
}

errors::Result<std::vector<eth::Log>> CommitStateDB::GetLogs(const eth::Hash& txhash) {
  auto bz = ctx.KVStore(storageKey)->Get(View(Prefixed(KeyPrefixLogs, txhash)));
  // No entry and an empty entry both mean no logs and are not an error.
  if (!bz.IsPresent() || bz.size() == 0) return {{}, {}};
  return DecodeLogs(LogsCodec(), bz.vec());
}

void CommitStateDB::DeleteLogs(const eth::Hash& txhash) {
  ctx.KVStore(storageKey)->Delete(View(Prefixed(KeyPrefixLogs, txhash)));
}

std::vector<eth::Log> CommitStateDB::AllLogs() {
  std::vector<eth::Log> all;
  ForEachTxLogs(*ctx.KVStore(storageKey), [&](const eth::Hash&, std::span<const uint8_t> value) {
    auto list = DecodeLogs(*cdc, value);
    // One undecodable list aborts the whole call, so a partial result is never returned.
    if (list.err) throw errors::Panic(list.err);
    for (auto& l : list.value) all.push_back(std::move(l));
  });
  return all;
}

// ---- block data ----

void CommitStateDB::SetHeightHash(uint64_t height, const eth::Hash& hash) {
  ctx.KVStore(storageKey)
      ->Set(View(Prefixed(KeyPrefixHeightHash, HeightHashKey(height))), st::ByteView(std::span<const uint8_t>(hash)));
}

eth::Hash CommitStateDB::GetHeightHash(uint64_t height) {
  auto bz = ctx.KVStore(storageKey)->Get(View(Prefixed(KeyPrefixHeightHash, HeightHashKey(height))));
  // A missing height reads as the zero hash, so callers cannot tell it from a stored zero hash.
  return bz.IsPresent() ? eth::BytesToHash(bz.vec()) : eth::Hash{};
}

sdk::types::BigInteger CommitStateDB::GetBlockBloomTransient() {
  // The key uses the context's height, so reader and writer must run under the same block's
  // context.
  auto bz = ctx.TransientStore(transientKey)->Get(View(TransientBloomKey(ctx.BlockHeight())));
  if (!bz.IsPresent()) return {};
  return BigIntFromBytes(bz.vec());
}

void CommitStateDB::SetBlockBloomTransient(const sdk::types::BigInteger& bloom) {
  ctx.TransientStore(transientKey)->Set(View(TransientBloomKey(ctx.BlockHeight())), View(BigIntToBytes(bloom)));
}

// ---- failed transactions ----

void CommitStateDB::SetTxErrWriter(TxErrWriter writer) { txErrWriter_ = std::move(writer); }

void CommitStateDB::SaveTxErr(std::string_view txhash, std::string_view msg) {
  if (!extraConfig.IsSaveTxErr()) return;
  // Lower-casing makes the key independent of how the hash was written: "0xAB" and "0xab" both
  // give "txerr-0xab".
  const std::string key = "txerr-" + ::zyx::strings::ToLowerAscii(txhash);
  errors::Error err;
  if (txErrWriter_) {
    err = txErrWriter_(key, msg);
  } else {
    // The pool is made once and reused by later calls; with a writer set, none is made.
    if (!redisPool_) redisPool_ = common::NewRedisPool(extraConfig.SaveTxRedisServer, extraConfig.SaveTxRedisPassword);
    const common::RedisClient client{extraConfig.SaveTxRedisServer, extraConfig.SaveTxRedisPassword, redisPool_};
    err = client.SetKey(key, msg);
  }
  if (err) {
    ctx.Logger().Debug("save tx err failed", {"txhash", txhash, "msg", msg, "err", err});
  }
}

}  // namespace zyx::chain::gateway::ethereum::evm
