// Context: the request context of module logic. It names the state a handler
// works on (the multistore), the block (header, header hash, votes,
// consensus parameters), the transaction (its bytes; check, re-check or
// simulation), the gas meters, the minimum gas prices, the logger and the
// event collector.
//
// A Context is an immutable value: every modifier (`With...`, `SetName`)
// returns a modified copy. The multistore, the gas meters, the consensus
// parameters and the event collector are shared by reference between copies;
// the header, the header hash and the consensus parameters are handed out as
// deep copies. There is no constructor: start from `Context{}` and fill it.
//
//   auto ctx = Context{}.WithMultiStore(ms).WithBlockHeight(5).WithChainID("c");
//   auto store = ctx.KVStore(key);  // no gas is charged through it
//
// Nothing locks: copies may be made freely, but what they share is used by
// one thread at a time. KVStore, TransientStore and CacheContext on a
// context without a multistore are broken invariants (errors::Panic).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/abci/types/header.h"
#include "core/abci/types/params.h"
#include "core/abci/types/validator.h"
#include "framework/chain-app/store/types/gas.h"
#include "framework/chain-app/store/types/store.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/dec_coin.h"
#include "framework/chain-app/types/events.h"
#include "libs/bytes/bytes.h"
#include "libs/log/logger.h"
#include "libs/sync/context.h"
#include "libs/time/time.h"

namespace zyx::sdk::types {

// The base context: cancellation (a sync::Context) and request-scoped values
// in layers, the newest answering first. A copy shares its layers.
class BaseContext {
 public:
  BaseContext() = default;
  explicit BaseContext(sync::Context cancel) : cancel_(std::move(cancel)) {}

  // The cancellation context; none for the empty base context.
  const std::optional<sync::Context>& Cancellation() const { return cancel_; }
  // A base context holding the pair on top of this one.
  BaseContext WithValue(std::string key, std::any value) const;
  // The value of the newest layer that holds the key; none when no layer does.
  std::optional<std::any> Value(std::string_view key) const;

 private:
  struct Layer {
    std::string key;
    std::any value;
    std::shared_ptr<const Layer> parent;
  };
  std::optional<sync::Context> cancel_;
  std::shared_ptr<const Layer> values_;
};

class Context {
 public:
  using Header = abci::types::Header;
  using ConsensusParams = abci::types::ConsensusParams;
  using VoteInfo = abci::types::VoteInfo;
  using MultiStorePtr = store::types::MultiStorePtr;
  using GasMeterPtr = store::types::GasMeterPtr;
  using EventManagerPtr = std::shared_ptr<EventManager>;

  std::string Name;

  // Accessors.
  const BaseContext& BaseCtx() const { return ctx_; }
  const MultiStorePtr& MultiStore() const { return ms_; }
  // A deep copy of the header.
  Header BlockHeader() const { return header_; }
  int64_t BlockHeight() const { return header_.Height; }
  time::Time BlockTime() const { return header_.Time; }
  // A new copy of the header hash.
  bytes::HexBytes HeaderHash() const { return header_hash_; }
  // The context's own chain id, not the header's.
  const std::string& ChainID() const { return chain_id_; }
  const std::vector<uint8_t>& TxBytes() const { return tx_bytes_; }
  const log::Logger& Logger() const { return logger_; }
  const std::vector<VoteInfo>& VoteInfos() const { return vote_info_; }
  const GasMeterPtr& GasMeter() const { return gas_meter_; }
  const GasMeterPtr& BlockGasMeter() const { return block_gas_meter_; }
  bool IsCheckTx() const { return check_tx_; }
  bool IsReCheckTx() const { return recheck_tx_; }
  bool IsSimulate() const { return simulate_tx_; }
  const DecCoins& MinGasPrices() const { return min_gas_price_; }
  // A deep copy of the consensus parameters; none when unset.
  std::optional<ConsensusParams> GetConsensusParams() const;
  const EventManagerPtr& GetEventManager() const { return event_manager_; }
  // True when no multistore is set.
  bool IsZero() const { return ms_ == nullptr; }
  std::optional<std::any> Value(std::string_view key) const { return ctx_.Value(key); }

  // Modifiers: each returns a copy with the change.
  Context SetName(std::string name) const;
  Context WithContext(BaseContext ctx) const;
  Context WithMultiStore(MultiStorePtr ms) const;
  // Stores the header with its time turned into UTC (the same instant).
  Context WithBlockHeader(Header header) const;
  Context WithBlockTime(const time::Time& t) const;
  Context WithBlockHeight(int64_t height) const;
  Context WithProposer(const ConsAddress& addr) const;
  // Stores a copy of the bytes.
  Context WithHeaderHash(std::span<const uint8_t> hash) const;
  // The context's chain id only; the header is left alone.
  Context WithChainID(std::string chain_id) const;
  Context WithTxBytes(std::vector<uint8_t> tx_bytes) const;
  Context WithLogger(log::Logger logger) const;
  Context WithVoteInfos(std::vector<VoteInfo> infos) const;
  Context WithGasMeter(GasMeterPtr meter) const;
  Context WithBlockGasMeter(GasMeterPtr meter) const;
  // Sets the check flag alone (it may leave a re-check without a check).
  Context WithIsCheckTx(bool check) const;
  // True also sets the check flag; false leaves it as it was.
  Context WithIsReCheckTx(bool recheck) const;
  Context WithIsSimulate(bool simulate) const;
  Context WithMinGasPrices(DecCoins prices) const;
  // Keeps the reference itself, shared with the caller.
  Context WithConsensusParams(std::shared_ptr<ConsensusParams> params) const;
  Context WithEventManager(EventManagerPtr em) const;
  Context WithValue(std::string key, std::any value) const;

  // The store of `key` in the multistore behind a pass-through wrapper that
  // charges no gas and refuses to be cache-wrapped.
  store::types::KVStorePtr KVStore(const store::types::StoreKeyPtr& key) const;
  // The same lookup and wrapper; a transient store differs only by its key.
  store::types::KVStorePtr TransientStore(const store::types::StoreKeyPtr& key) const;
  // A copy over a cache of the multistore with a fresh event collector, and
  // the cache's Write, which flushes the writes into the parent. Events of
  // the copy do not reach this context's collector.
  std::pair<Context, std::function<void()>> CacheContext() const;

 private:
  BaseContext ctx_;
  MultiStorePtr ms_;
  Header header_;
  bytes::HexBytes header_hash_;
  std::string chain_id_;
  std::vector<uint8_t> tx_bytes_;
  log::Logger logger_;
  std::vector<VoteInfo> vote_info_;
  GasMeterPtr gas_meter_;
  GasMeterPtr block_gas_meter_;
  bool check_tx_ = false;
  bool recheck_tx_ = false;
  bool simulate_tx_ = false;
  DecCoins min_gas_price_;
  std::shared_ptr<ConsensusParams> cons_params_;
  EventManagerPtr event_manager_;
};

}  // namespace zyx::sdk::types
