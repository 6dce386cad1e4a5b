/*
 * Derives new contexts from old ones and opens the stores they refer to. Most modifiers use
 * CopyWith to replace one member in a copy, and those that alter a header field copy the header,
 * change it and pass it through WithBlockHeader. Request values form a linked chain in
 * BaseContext, which Context extends and searches. Store access starts with a check for a
 * multistore; CacheContext builds on the same modifiers to branch state that can be written back
 * later.
 */
#include "framework/chain-app/types/context.h"

#include "framework/chain-app/store/nogaskv/nogaskv.h"
#include "framework/chain-app/types/with.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::types {

// The new layer points to the current chain as its parent, so nothing is copied or overwritten,
// and contexts that hold the older chain do not see the new pair.
BaseContext BaseContext::WithValue(std::string key, std::any value) const {
  return sdk::types::CopyWith(
      *this, &BaseContext::values_, std::make_shared<const Layer>(Layer{std::move(key), std::move(value), values_}));
}

std::optional<std::any> BaseContext::Value(std::string_view key) const {
  // Walks from the newest layer to the oldest, so the first match hides older values of the same
  // key. The cost grows with the number of layers.
  for (const Layer* l = values_.get(); l != nullptr; l = l->parent.get()) {
    if (l->key == key) return l->value;
  }
  return std::nullopt;
}

std::optional<Context::ConsensusParams> Context::GetConsensusParams() const {
  // The parameters are copied from the shared object at the time of the call, so a later change by
  // its owner shows up in the next call, not in copies already handed out.
  if (!cons_params_) return std::nullopt;
  return *cons_params_;
}

Context Context::SetName(std::string name) const {
  return sdk::types::CopyWith(*this, &Context::Name, std::move(name));
}

Context Context::WithContext(BaseContext ctx) const {
  return sdk::types::CopyWith(*this, &Context::ctx_, std::move(ctx));
}

Context Context::WithMultiStore(MultiStorePtr ms) const {
  return sdk::types::CopyWith(*this, &Context::ms_, std::move(ms));
}

Context Context::WithBlockHeader(Header header) const {
  // The time is normalised here because the other header modifiers end in this method; a header
  // with a +02:00 time keeps its instant but reads as UTC.
  header.Time = header.Time.UTC();
  return sdk::types::CopyWith(*this, &Context::header_, std::move(header));
}

Context Context::WithBlockTime(const time::Time& t) const {
  Header h = header_;
  h.Time = t.UTC();
  return WithBlockHeader(std::move(h));
}

// Starts from the current header, so time, proposer and the other fields survive. The separately
// stored header hash is not recomputed.
Context Context::WithBlockHeight(int64_t height) const {
  Header h = header_;
  h.Height = height;
  return WithBlockHeader(std::move(h));
}

Context Context::WithProposer(const ConsAddress& addr) const {
  Header h = header_;
  h.ProposerAddress = addr.Bytes();
  return WithBlockHeader(std::move(h));
}

Context Context::WithHeaderHash(std::span<const uint8_t> hash) const {
  return sdk::types::CopyWith(*this, &Context::header_hash_, bytes::HexBytes(hash));
}

Context Context::WithChainID(std::string chain_id) const {
  return sdk::types::CopyWith(*this, &Context::chain_id_, std::move(chain_id));
}

Context Context::WithTxBytes(std::vector<uint8_t> tx_bytes) const {
  return sdk::types::CopyWith(*this, &Context::tx_bytes_, std::move(tx_bytes));
}

Context Context::WithLogger(log::Logger logger) const {
  return sdk::types::CopyWith(*this, &Context::logger_, std::move(logger));
}

Context Context::WithVoteInfos(std::vector<VoteInfo> infos) const {
  return sdk::types::CopyWith(*this, &Context::vote_info_, std::move(infos));
}

Context Context::WithGasMeter(GasMeterPtr meter) const {
  return sdk::types::CopyWith(*this, &Context::gas_meter_, std::move(meter));
}

Context Context::WithBlockGasMeter(GasMeterPtr meter) const {
  return sdk::types::CopyWith(*this, &Context::block_gas_meter_, std::move(meter));
}

Context Context::WithIsCheckTx(bool check) const { return sdk::types::CopyWith(*this, &Context::check_tx_, check); }

// The flags are coupled one way: turning re-check on forces check on, but turning it off leaves
// check set. From (check, recheck) = (false, false), true gives (true, true), and then false gives
// (true, false).
Context Context::WithIsReCheckTx(bool recheck) const {
  Context c = *this;
  if (recheck) c.check_tx_ = true;
  c.recheck_tx_ = recheck;
  return c;
}

Context Context::WithIsSimulate(bool simulate) const {
  return sdk::types::CopyWith(*this, &Context::simulate_tx_, simulate);
}

Context Context::WithMinGasPrices(DecCoins prices) const {
  return sdk::types::CopyWith(*this, &Context::min_gas_price_, std::move(prices));
}

Context Context::WithConsensusParams(std::shared_ptr<ConsensusParams> params) const {
  return sdk::types::CopyWith(*this, &Context::cons_params_, std::move(params));
}

Context Context::WithEventManager(EventManagerPtr em) const {
  return sdk::types::CopyWith(*this, &Context::event_manager_, std::move(em));
}

// Rebuilds just the base context with one more layer; the other members are carried over
// unchanged.
Context Context::WithValue(std::string key, std::any value) const {
  return WithContext(ctx_.WithValue(std::move(key), std::move(value)));
}

namespace {
// Turns a null multistore into a panic that names the calling method, ahead of the dereference
// that would otherwise be undefined behaviour.
void RequireMultiStore(const Context::MultiStorePtr& ms, const char* what) {
  if (!ms) throw errors::Panic(std::string(what) + " on a context without a multistore");
}
}  // namespace

store::types::KVStorePtr Context::KVStore(const store::types::StoreKeyPtr& key) const {
  RequireMultiStore(ms_, "KVStore");
  return store::nogaskv::NewStore(ms_->GetKVStore(key));
}

store::types::KVStorePtr Context::TransientStore(const store::types::StoreKeyPtr& key) const {
  RequireMultiStore(ms_, "TransientStore");
  return store::nogaskv::NewStore(ms_->GetKVStore(key));
}

std::pair<Context, std::function<void()>> Context::CacheContext() const {
  RequireMultiStore(ms_, "CacheContext");
  auto cms = ms_->CacheMultiStore();
  // The copy reads and writes through the cache and collects its own events. Its gas meters are
  // still the shared ones, so gas used on the branch counts even when the writes are dropped.
  Context c = WithMultiStore(cms).WithEventManager(std::make_shared<EventManager>());
  // The closure holds its own reference to the cache, so it keeps working after the returned
  // context is gone. If it is never called, the cached writes do not reach the parent.
  return {std::move(c), [cms] { cms->Write(); }};
}

}  // namespace zyx::sdk::types
