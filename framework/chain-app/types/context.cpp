#include "framework/chain-app/types/context.h"

#include "framework/chain-app/store/nogaskv/nogaskv.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::types {

BaseContext BaseContext::WithValue(std::string key, std::any value) const {
  BaseContext out = *this;
  out.values_ = std::make_shared<const Layer>(Layer{std::move(key), std::move(value), values_});
  return out;
}

std::optional<std::any> BaseContext::Value(std::string_view key) const {
  for (const Layer* l = values_.get(); l != nullptr; l = l->parent.get()) {
    if (l->key == key) return l->value;
  }
  return std::nullopt;
}

std::optional<Context::ConsensusParams> Context::GetConsensusParams() const {
  if (!cons_params_) return std::nullopt;
  return *cons_params_;
}

Context Context::SetName(std::string name) const {
  Context c = *this;
  c.Name = std::move(name);
  return c;
}

Context Context::WithContext(BaseContext ctx) const {
  Context c = *this;
  c.ctx_ = std::move(ctx);
  return c;
}

Context Context::WithMultiStore(MultiStorePtr ms) const {
  Context c = *this;
  c.ms_ = std::move(ms);
  return c;
}

Context Context::WithBlockHeader(Header header) const {
  Context c = *this;
  header.Time = header.Time.UTC();
  c.header_ = std::move(header);
  return c;
}

Context Context::WithBlockTime(const time::Time& t) const {
  Header h = header_;
  h.Time = t.UTC();
  return WithBlockHeader(std::move(h));
}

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
  Context c = *this;
  c.header_hash_ = bytes::HexBytes(hash);
  return c;
}

Context Context::WithChainID(std::string chain_id) const {
  Context c = *this;
  c.chain_id_ = std::move(chain_id);
  return c;
}

Context Context::WithTxBytes(std::vector<uint8_t> tx_bytes) const {
  Context c = *this;
  c.tx_bytes_ = std::move(tx_bytes);
  return c;
}

Context Context::WithLogger(log::Logger logger) const {
  Context c = *this;
  c.logger_ = std::move(logger);
  return c;
}

Context Context::WithVoteInfos(std::vector<VoteInfo> infos) const {
  Context c = *this;
  c.vote_info_ = std::move(infos);
  return c;
}

Context Context::WithGasMeter(GasMeterPtr meter) const {
  Context c = *this;
  c.gas_meter_ = std::move(meter);
  return c;
}

Context Context::WithBlockGasMeter(GasMeterPtr meter) const {
  Context c = *this;
  c.block_gas_meter_ = std::move(meter);
  return c;
}

Context Context::WithIsCheckTx(bool check) const {
  Context c = *this;
  c.check_tx_ = check;
  return c;
}

Context Context::WithIsReCheckTx(bool recheck) const {
  Context c = *this;
  if (recheck) c.check_tx_ = true;
  c.recheck_tx_ = recheck;
  return c;
}

Context Context::WithIsSimulate(bool simulate) const {
  Context c = *this;
  c.simulate_tx_ = simulate;
  return c;
}

Context Context::WithMinGasPrices(DecCoins prices) const {
  Context c = *this;
  c.min_gas_price_ = std::move(prices);
  return c;
}

Context Context::WithConsensusParams(std::shared_ptr<ConsensusParams> params) const {
  Context c = *this;
  c.cons_params_ = std::move(params);
  return c;
}

Context Context::WithEventManager(EventManagerPtr em) const {
  Context c = *this;
  c.event_manager_ = std::move(em);
  return c;
}

Context Context::WithValue(std::string key, std::any value) const {
  return WithContext(ctx_.WithValue(std::move(key), std::move(value)));
}

namespace {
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
  Context c = WithMultiStore(cms).WithEventManager(std::make_shared<EventManager>());
  return {std::move(c), [cms] { cms->Write(); }};
}

}  // namespace zyx::sdk::types
