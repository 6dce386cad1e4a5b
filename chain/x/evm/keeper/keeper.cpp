/*
 * Keeps the module's bookkeeping entries in the EVM store and hands account state to the shared
 * commit state database. Block hashes, blooms and the chain configuration sit under prefix bytes,
 * while the block mappings, hash pairs and name pool use the caller's bytes or an encoded height
 * as the whole key and so share one flat key space. Store access opens the store from the
 * request's context; account operations go through db, which first points the state database at
 * that context.
 */
#include "chain/x/evm/keeper/keeper.h"

#include "chain/gateway/ethereum/evm/keys.h"
#include "chain/gateway/ethereum/evm/log_codec.h"
#include "chain/gateway/ethereum/evm/state_object.h"
#include "chain/types/chain_id.h"
#include "framework/chain-app/store/prefix/prefix.h"
#include "libs/amino/amino.h"
#include "libs/format/format.h"

namespace zyx::chain::evm::keeper {

namespace st = sdk::store::types;

namespace {

st::KVStorePtr PrefixView(st::KVStorePtr parent, uint8_t prefix) {
  return sdk::store::prefix::NewStore(std::move(parent), Bytes{prefix});
}

// Borrows b's bytes. A temporary passed here lives until the end of the full expression, which
// covers the Set or Get call it is an argument of, but the view must not be kept longer.
st::ByteView View(const std::vector<uint8_t>& b) { return st::ByteView(b); }

}  // namespace

// An entry stored with an empty value counts as missing, just like an absent key.
bool detail::HasValue(const Bytes& bz) { return bz.IsPresent() && bz.size() != 0; }

Keeper NewKeeper(const amino::Codec* cdc, st::StoreKeyPtr storeKey, st::StoreKeyPtr transientKey,
                 st::StoreKeyPtr codeKey, sdk::params::subspace::Subspace paramSpace,
                 sdk::auth::keeper::AccountKeeper ak, std::shared_ptr<keeper::StakingKeeper> stakingKeeper,
                 st::MultiStorePtr cms, statedb::CommitStateDB::ExtraConfig extraConfig) {
  Keeper k;
  k.cms = std::move(cms);
  // The keys are copied here and moved into the state database below. Moving them first would
  // leave the keeper with null keys, and store could no longer open the EVM store.
  k.storeKey = storeKey;
  k.transientKey = transientKey;
  k.cdc = cdc;
  // Starts with an empty context, so operations have to reach it through db, which supplies the
  // real one.
  k.CommitStateDB = std::make_shared<statedb::CommitStateDB>(
      Context{}, cdc, std::move(ak), std::move(storeKey), std::move(transientKey), std::move(codeKey),
      std::move(extraConfig));
  k.TxCount = std::make_shared<count>();
  k.Bloom = std::make_shared<BigInteger>();
  k.paramSpace = paramSpace.HasKeyTable() ? std::move(paramSpace) : paramSpace.WithKeyTable(statedb::ParamKeyTable());
  k.StakingKeeper = std::move(stakingKeeper);
  return k;
}

st::KVStorePtr Keeper::store(const Context& ctx) const { return ctx.KVStore(storeKey); }

// The reference is to the one shared object, not to a view for ctx: the next call with another
// context redirects references obtained earlier too.
statedb::CommitStateDB& Keeper::db(const Context& ctx) const { return CommitStateDB->WithContext(ctx); }

// ---- context and identity ----

void Keeper::WithChainID(const Context& ctx) {
  auto parsed = chain::types::ParseChainID(ctx.ChainID());
  if (parsed.err) throw errors::Panic(parsed.err);
  // Repeating the same number is accepted. Parsing and comparing come before the assignment, so an
  // abort leaves the earlier id in place.
  if (eip155ChainID && *eip155ChainID != parsed.value) throw errors::Panic("chain id already set");
  eip155ChainID = std::move(parsed.value);
}

log::Logger Keeper::Logger(const Context& ctx) const {
  return ctx.Logger().With({"module", format::Sprintf("x/%s", "evm")});
}

// ---- block data ----

std::pair<int64_t, bool> Keeper::GetBlockHash(const Context& ctx, ByteView hash) const {
  auto bz = PrefixView(store(ctx), statedb::KeyPrefixBlockHash)->Get(hash);
  if (!detail::HasValue(bz)) return {0, false};
  // A stored height 0 is eight zero bytes, not an empty value, so it gives (0, true) and the flag
  // tells it from a missing hash.
  return {static_cast<int64_t>(eth::BigEndianToUint64(bz.vec())), true};
}

void Keeper::SetBlockHash(const Context& ctx, ByteView hash, int64_t height) const {
  PrefixView(store(ctx), statedb::KeyPrefixBlockHash)
      ->Set(hash, View(statedb::Uint64ToBigEndian(static_cast<uint64_t>(height))));
}

eth::Hash Keeper::GetHeightHash(const Context& ctx, uint64_t height) const { return db(ctx).GetHeightHash(height); }

void Keeper::SetHeightHash(const Context& ctx, uint64_t height, const eth::Hash& hash) const {
  db(ctx).SetHeightHash(height, hash);
}

std::pair<eth::Bloom, bool> Keeper::GetBlockBloom(const Context& ctx, int64_t height) const {
  auto view = PrefixView(store(ctx), statedb::KeyPrefixBloom);
  const auto key = statedb::BloomKey(height);
  // Tests for the key itself, so a stored all-zero bloom is still reported as found.
  if (!view->Has(View(key))) return {eth::Bloom{}, false};
  return {eth::BytesToBloom(view->Get(View(key)).vec()), true};
}

void Keeper::SetBlockBloom(const Context& ctx, int64_t height, const eth::Bloom& bloom) const {
  PrefixView(store(ctx), statedb::KeyPrefixBloom)
      ->Set(View(statedb::BloomKey(height)), st::ByteView(std::span<const uint8_t>(bloom)));
}

void Keeper::SetBlockHashMapping(const Context& ctx, ByteView hash, int64_t height) const {
  if (hash.empty()) return;
  // The hash is the whole key here and the value is a length-prefixed amino integer, unlike
  // SetBlockHash with its prefixed key and eight fixed bytes. Neither reader can decode the
  // other's entry.
  auto bz = errors::Must(cdc->MarshalBinaryLengthPrefixed(height));
  store(ctx)->Set(hash, View(bz));
}

errors::Result<int64_t> Keeper::GetBlockHashMapping(const Context& ctx, ByteView hash) const {
  auto bz = store(ctx)->Get(hash);
  if (!detail::HasValue(bz)) return {0, errors::Error::New("block with hash not found")};
  int64_t height = 0;
  if (auto err = cdc->UnmarshalBinaryLengthPrefixed(bz.vec(), &height)) throw errors::Panic(err);
  return {height, {}};
}

void Keeper::SetBlockBloomMapping(const Context& ctx, const eth::Bloom& bloom, int64_t height) const {
  auto key = errors::Must(cdc->MarshalBinaryLengthPrefixed(height));
  if (key.empty()) return;
  store(ctx)->Set(View(key), st::ByteView(std::span<const uint8_t>(bloom)));
}

eth::Bloom Keeper::GetBlockBloomMapping(const Context& ctx, int64_t height) const {
  auto key = errors::Must(cdc->MarshalBinaryLengthPrefixed(height));
  auto bz = store(ctx)->Get(View(key));
  if (!detail::HasValue(bz)) throw errors::Panic(format::Errorf("block with bloombits %s not found", bz));
  return eth::BytesToBloom(bz.vec());
}

// ---- transaction hashes ----

void Keeper::SetHashPair(const Context& ctx, ByteView ethhash, ByteView cvhash) const {
  // Pairs overwrite without cleaning up: after (a, b) and then (a, c), a leads to c and c to a,
  // but b still leads to a.
  if (ethhash.empty() || cvhash.empty()) return;
  auto s = store(ctx);
  s->Set(ethhash, cvhash);
  s->Set(cvhash, ethhash);
}

Bytes Keeper::GetTxHash(const Context& ctx, ByteView hash) const {
  if (hash.empty()) return Bytes();
  return store(ctx)->Get(hash);
}

// ---- logs and storage ----

std::vector<statedb::TransactionLogs> Keeper::GetAllTxLogs(const Context& ctx) const {
  std::vector<statedb::TransactionLogs> all;
  statedb::ForEachTxLogs(*store(ctx), [&](const eth::Hash& txhash, std::span<const uint8_t> value) {
    auto logs = statedb::DecodeLogs(*cdc, value);
    // One undecodable entry aborts the whole listing; no partial result is returned.
    if (logs.err) throw errors::Panic(logs.err);
    all.push_back(statedb::TransactionLogs{eth::HashHex(txhash), std::move(logs.value)});
  });
  return all;
}

errors::Result<statedb::Storage> Keeper::GetAccountStorage(const Context& ctx, const eth::Address& addr) const {
  statedb::Storage storage;
  auto err = db(ctx).ForEachStorage(addr, [&](const eth::Hash& key, const eth::Hash& value) {
    storage.push_back(statedb::NewState(key, value));
    // False tells the walk to go on to the next slot, so the list gets them all.
    return false;
  });
  // Slots gathered before the error are dropped.
  if (err) return {statedb::Storage{}, err};
  return {std::move(storage), {}};
}

// ---- chain configuration ----

std::pair<statedb::ChainConfig, bool> Keeper::GetChainConfig(const Context& ctx) const {
  // The prefix byte alone is the key, with nothing appended, so the store holds a single
  // configuration and a later set replaces it.
  const uint8_t key[] = {statedb::KeyPrefixChainConfig};
  auto bz = store(ctx)->Get(st::ByteView(std::span<const uint8_t>(key)));
  if (!detail::HasValue(bz)) return {statedb::ChainConfig{}, false};
  statedb::ChainConfig config;
  if (auto err = cdc->UnmarshalBinaryBare(bz.vec(), &config)) throw errors::Panic(err);
  return {std::move(config), true};
}

void Keeper::SetChainConfig(const Context& ctx, const statedb::ChainConfig& config) const {
  const uint8_t key[] = {statedb::KeyPrefixChainConfig};
  auto bz = errors::Must(cdc->MarshalBinaryBare(config));
  store(ctx)->Set(st::ByteView(std::span<const uint8_t>(key)), View(bz));
}

// ---- name pool ----

void Keeper::UpdateNamePool(const Context& ctx, ByteView name, ByteView mainAddr) const {
  auto s = store(ctx);
  // Checking both keys keeps the two entries mirrored. With the name check alone, (bob, addr-1)
  // after (alice, addr-1) would turn addr-1 over to bob while alice still led to addr-1.
  if (s->Has(name) || s->Has(mainAddr)) return;
  s->Set(name, mainAddr);
  s->Set(mainAddr, name);
}

// These four lookups use the raw key and cannot tell a name from an address; the caller has to
// know which one it holds.
Bytes Keeper::GetAccNameByAddrFromNamePool(const Context& ctx, ByteView addr) const { return store(ctx)->Get(addr); }
Bytes Keeper::GetAddrByAccNameFromNamePool(const Context& ctx, ByteView name) const { return store(ctx)->Get(name); }
bool Keeper::HasAccNameFromNamePool(const Context& ctx, ByteView name) const { return store(ctx)->Has(name); }
bool Keeper::HasAddrFromNamePool(const Context& ctx, ByteView addr) const { return store(ctx)->Has(addr); }

// ---- parameters and genesis ----

statedb::Params Keeper::GetParams(const Context& ctx) const {
  statedb::Params params;
  paramSpace.GetParamSet(ctx, params);
  return params;
}

void Keeper::SetParams(const Context& ctx, statedb::Params params) const { paramSpace.SetParamSet(ctx, params); }

void Keeper::CreateGenesisAccount(const Context& ctx, const statedb::GenesisAccount& account) const {
  // The reference stays on ctx for the whole method because nothing below calls db again.
  auto& csdb = db(ctx);
  // An absent balance is none; a negative one cannot be held.
  const auto balance = account.Balance.IsNil() ? sdk::types::ZeroInt() : account.Balance;
  // Runs before the first write, so a rejected account leaves no balance, code or slots behind.
  if (balance.IsNegative()) throw errors::Panic("negative coin amount");
  csdb.SetBalance(account.Address, statedb::IntToAmount(balance));
  csdb.SetCode(account.Address, account.Code);
  // Genesis slots arrive as hex text and are converted to hashes. They are set in the state
  // database and not finalised here, so the caller has to finalise before GetAccountStorage can
  // list them.
  for (const auto& state : account.Storage) {
    csdb.SetState(account.Address, eth::HexToHash(state.Key), eth::HexToHash(state.Value));
  }
}

}  // namespace zyx::chain::evm::keeper
