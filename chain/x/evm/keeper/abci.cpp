// The block hooks and the per-block transient data.
#include "chain/gateway/ethereum/evm/keys.h"
#include "chain/x/evm/keeper/keeper.h"
#include "framework/chain-app/store/types/gas.h"

namespace zyx::chain::evm::keeper {

namespace st = sdk::store::types;

namespace {

// A key that was never written reads as 0, so callers need no setup step before the first read of
// a counter.
uint64_t ReadUint64(const st::KVStorePtr& store, uint8_t key) {
  const uint8_t k[] = {key};
  auto bz = store->Get(st::ByteView(std::span<const uint8_t>(k)));
  return detail::HasValue(bz) ? eth::BigEndianToUint64(bz.vec()) : 0;
}

// Writes eight big-endian bytes, so 0x0102 is stored as 0, 0, 0, 0, 0, 0, 1, 2. ReadUint64 decodes
// the same form, so the two must change together.
void WriteUint64(const st::KVStorePtr& store, uint8_t key, uint64_t v) {
  const uint8_t k[] = {key};
  store->Set(st::ByteView(std::span<const uint8_t>(k)), st::ByteView(statedb::Uint64ToBigEndian(v)));
}

}  // namespace

void Keeper::BeginBlock(const Context& ctx, const abci::types::RequestBeginBlock& req) {
  WithContext(ctx);
  WithChainID(ctx);
  const auto& prevHash = req.Header.LastBlockId.Hash;
  const int64_t height = req.Header.Height;
  // The context and chain id are already set when this returns early, but the hashes, Bloom and
  // TxCount stay as they were. The height check also keeps height - 1 from going below 0.
  if (!prevHash || height < 1) return;
  // The block-hash entry refuses an absent hash; refuse it before anything
  // is written, so no height maps to a hash the block never had.
  if (!req.Hash) throw errors::Panic("key is nil");

  // The hash writes below are charged to this unlimited meter and not to the caller's, so a gas
  // limit on ctx cannot stop them.
  const Context c = ctx.WithGasMeter(st::NewInfiniteGasMeter());
  const auto& currentHash = *req.Hash;
  // BytesToHash keeps the last 32 bytes of a longer input. The height entry and the state database
  // get that cut form, while SetBlockHash below receives every byte.
  const eth::Hash hash = eth::BytesToHash(currentHash);
  SetHeightHash(c, static_cast<uint64_t>(height), hash);
  SetBlockHash(c, ByteView(currentHash), height);
  CommitStateDB->SetBlockHash(hash);
  // The previous hash belongs to the block before this one: at height 10 it maps to 9.
  SetBlockHashMapping(c, ByteView(*prevHash), height - 1);
  // A new object replaces the old one instead of being zeroed in place, so a holder of the old
  // pointer keeps its value.
  Bloom = std::make_shared<BigInteger>();
  TxCount->Reset();
}

std::vector<abci::types::ValidatorUpdate> Keeper::EndBlock(const Context& ctx,
                                                           const abci::types::RequestEndBlock&) const {
  const Context c = ctx.WithBlockGasMeter(st::NewInfiniteGasMeter());
  UpdateAccounts(c);
  // A failed commit panics below, before the reset and the bloom event.
  auto committed = Commit(c, true);
  if (committed.err) {
    Logger(c).Error("failed to commit state objects", {"error", committed.err, "height", c.BlockHeight()});
    throw errors::Panic(committed.err);
  }
  (void)Reset(c, eth::Hash{});
  // The bloom comes from the transient entry for this height, not from the Bloom member. Without
  // an entry it is zero and the event carries 256 zero bytes.
  EmitBlockBloomEvent(c, eth::BytesToBloom(statedb::BigIntToBytes(GetBlockBloomTransient(c))));
  return {};
}

void Keeper::EmitBlockBloomEvent(const Context& ctx, const eth::Bloom& bloom) const {
  const auto& events = ctx.GetEventManager();
  if (!events) throw errors::Panic("block_bloom: the context has no event manager");
  events->EmitEvent(
      sdk::types::NewEvent("block_bloom", {sdk::types::Attribute{"bloom", std::string(bloom.begin(), bloom.end())}}));
}

BigInteger Keeper::GetBlockBloomTransient(const Context& ctx) const {
  auto bz = ctx.TransientStore(transientKey)->Get(st::ByteView(statedb::TransientBloomKey(ctx.BlockHeight())));
  return detail::HasValue(bz) ? statedb::BigIntFromBytes(bz.vec()) : BigInteger();
}

// Stored as minimal big-endian bytes, so 0x0a0b takes two bytes. The key includes the height, so
// another height reads zero.
void Keeper::SetBlockBloomTransient(const Context& ctx, const BigInteger& bloom) const {
  ctx.TransientStore(transientKey)
      ->Set(st::ByteView(statedb::TransientBloomKey(ctx.BlockHeight())), st::ByteView(statedb::BigIntToBytes(bloom)));
}

uint64_t Keeper::GetTxIndexTransient(const Context& ctx) const {
  return ReadUint64(ctx.TransientStore(transientKey), statedb::KeyPrefixTransientTxIndex);
}

void Keeper::SetTxIndexTransient(const Context& ctx, uint64_t index) const {
  WriteUint64(ctx.TransientStore(transientKey), statedb::KeyPrefixTransientTxIndex, index);
}

uint64_t Keeper::GetLogSizeTransient(const Context& ctx) const {
  return ReadUint64(ctx.TransientStore(transientKey), statedb::KeyPrefixTransientLogSize);
}

void Keeper::SetLogSizeTransient(const Context& ctx, uint64_t logSize) const {
  WriteUint64(ctx.TransientStore(transientKey), statedb::KeyPrefixTransientLogSize, logSize);
}

}  // namespace zyx::chain::evm::keeper
