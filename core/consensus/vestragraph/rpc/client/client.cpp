/*
 * Turns typed calls into named JSON-RPC routes and builds the HTTP client around them. Each route
 * operation passes its route, an error label and named parameters to CallRoute, which sends or
 * queues them depending on the caller behind it. HTTP forwards its lifecycle and subscriptions to
 * the events part, so Start and Stop do not affect the routes. The batch keeps the records its
 * queued calls will fill, and WaitForHeight polls the status with a replaceable waiting strategy.
 */
#include "core/consensus/vestragraph/rpc/client/client.h"

#include <thread>
#include <utility>

#include "core/consensus/vestragraph/rpc/client/call_route.h"
#include "core/consensus/vestragraph/rpc/client/ws_events.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::rpc::client {

namespace lc = ::zyx::vestragraph::rpc::lib::client;
using lib::types::NamedParams;
using lib::types::Param;

namespace {
// An unset height is passed on as unset and is not turned into 0.
Param Height(std::optional<int64_t> h) { return Param::Of(h); }
}  // namespace

// The first text is the route sent to the node, the second only the prefix of a failure. They need
// not agree: here a failure starts with "Status: ".
errors::Result<ResultStatus> BaseRPCClient::Status() { return CallRoute<ResultStatus>("status", "Status", {}); }

errors::Result<ResultABCIInfo> BaseRPCClient::ABCIInfo() {
  return CallRoute<ResultABCIInfo>("abci_info", "ABCIInfo", {});
}

errors::Result<ResultABCIQuery> BaseRPCClient::ABCIQuery(const std::string& path, const HexBytes& data) {
  return ABCIQueryWithOptions(path, data, DefaultABCIQueryOptions());
}

errors::Result<ResultABCIQuery> BaseRPCClient::ABCIQueryWithOptions(const std::string& path, const HexBytes& data,
                                                                    const ABCIQueryOptions& opts) {
  // The parameters go by name, so these keys have to match what the node's route expects; their
  // order carries no meaning.
  return CallRoute<ResultABCIQuery>(
      "abci_query", "ABCIQuery",
      {{"path", Param::Of(path)},
       {"data", Param::Of(data)},
       {"height", Param::Of(opts.Height)},
       {"prove", Param::Of(opts.Prove)}});
}

errors::Result<ResultBroadcastTxCommit> BaseRPCClient::BroadcastTxCommit(const client::Tx& tx) {
  // Here the label is the route name itself, so a failure reads "broadcast_tx_commit: ...", unlike
  // the capitalised labels above.
  return CallRoute<ResultBroadcastTxCommit>("broadcast_tx_commit", "broadcast_tx_commit", {{"tx", Param::Of(tx)}});
}

errors::Result<ResultBroadcastTx> BaseRPCClient::BroadcastTxSync(const client::Tx& tx) {
  return CallRoute<ResultBroadcastTx>("broadcast_tx_sync", "broadcast_tx_sync", {{"tx", Param::Of(tx)}});
}

errors::Result<ResultBroadcastTx> BaseRPCClient::BroadcastTxAsync(const client::Tx& tx) {
  return CallRoute<ResultBroadcastTx>("broadcast_tx_async", "broadcast_tx_async", {{"tx", Param::Of(tx)}});
}

errors::Result<ResultUnconfirmedTxs> BaseRPCClient::UnconfirmedTxs(int limit) {
  // Widened to 64 bits for the parameter. The limit is not checked here, so zero and negative
  // values go to the node as given.
  return CallRoute<ResultUnconfirmedTxs>("unconfirmed_txs", "unconfirmed_txs", {{"limit", Param::Of(int64_t{limit})}});
}

errors::Result<ResultUnconfirmedTxs> BaseRPCClient::NumUnconfirmedTxs() {
  return CallRoute<ResultUnconfirmedTxs>("num_unconfirmed_txs", "num_unconfirmed_txs", {});
}

errors::Result<ResultNetInfo> BaseRPCClient::NetInfo() { return CallRoute<ResultNetInfo>("net_info", "NetInfo", {}); }

errors::Result<ResultDumpConsensusState> BaseRPCClient::DumpConsensusState() {
  return CallRoute<ResultDumpConsensusState>("dump_consensus_state", "DumpConsensusState", {});
}

errors::Result<ResultConsensusState> BaseRPCClient::ConsensusState() {
  return CallRoute<ResultConsensusState>("consensus_state", "ConsensusState", {});
}

errors::Result<ResultConsensusParams> BaseRPCClient::ConsensusParams(std::optional<int64_t> height) {
  return CallRoute<ResultConsensusParams>("consensus_params", "ConsensusParams", {{"height", Height(height)}});
}

errors::Result<ResultHealth> BaseRPCClient::Health() { return CallRoute<ResultHealth>("health", "Health", {}); }

// ---------------------------------------------------------------- batch

size_t BatchHTTP::Clear() {
  {
    // Queued calls write into these records through plain pointers, so records and calls have to
    // be dropped together. The returned count comes from the batch, not from the number of
    // records.
    std::lock_guard<std::mutex> lk(records_mu_);
    records_.clear();
  }
  return batch_->Clear();
}

// CallRoute calls this before it queues the call. The shared ownership keeps the target alive
// after CallRoute has returned its copy, and the order of appending gives the index that Record
// uses.
void BatchHTTP::Keep(std::shared_ptr<KeptBase> record) {
  std::lock_guard<std::mutex> lk(records_mu_);
  records_.push_back(std::move(record));
}

// ---------------------------------------------------------------- HTTP

std::shared_ptr<BatchHTTP> HTTP::NewBatch() { return std::make_shared<BatchHTTP>(rpc_->NewRequestBatch()); }

// The lifecycle functions from here on concern the events part alone.
bool HTTP::IsRunning() const { return events_->IsRunning(); }
errors::Error HTTP::OnReset() { return events_->OnReset(); }
errors::Error HTTP::OnStart() { return events_->OnStart(); }
void HTTP::OnStop() { events_->OnStop(); }
sync::Signal HTTP::Quit() const { return events_->Quit(); }
errors::Error HTTP::Reset() { return events_->Reset(); }
void HTTP::SetLogger(log::Logger l) { events_->SetLogger(std::move(l)); }
errors::Error HTTP::Start() { return events_->Start(); }
errors::Error HTTP::Stop() { return events_->Stop(); }
std::string HTTP::String() const { return events_->String(); }
void HTTP::Wait() const { events_->Wait(); }

errors::Result<sync::Queue<ResultEvent>> HTTP::Subscribe(const sync::Context& ctx, const std::string& subscriber,
                                                         const std::string& query, std::optional<size_t> capacity) {
  return events_->Subscribe(ctx, subscriber, query, capacity);
}
errors::Error HTTP::Unsubscribe(const sync::Context& ctx, const std::string& subscriber, const std::string& query) {
  return events_->Unsubscribe(ctx, subscriber, query);
}
errors::Error HTTP::UnsubscribeAll(const sync::Context& ctx, const std::string& subscriber) {
  return events_->UnsubscribeAll(ctx, subscriber);
}

errors::Result<std::shared_ptr<HTTP>> NewHTTP(std::string remote, std::string ws_endpoint) {
  // Reads remote before it is moved into the call below.
  auto hc = lc::DefaultHTTPClient(remote);
  if (hc.err) return hc.err;
  return NewHTTPWithClient(std::move(remote), std::move(ws_endpoint), std::move(hc.value));
}

errors::Result<std::shared_ptr<HTTP>> NewHTTPWithClient(std::string remote, std::string ws_endpoint,
                                                        std::shared_ptr<lc::HTTPClient> client) {
  // A null client is thrown as a panic, while the other failures of this function are returned.
  if (!client) throw errors::Panic("nil http.Client provided");
  auto rpc = lc::NewJSONRPCClientWithHTTPClient(remote, std::move(client));
  if (rpc.err) return rpc.err;
  crypto::encoding::amino::RegisterCodec();
  auto cdc = std::make_shared<amino::Codec>();
  // The result types are registered before the codec is handed out. The route client and the
  // events part then share this one codec, so answers and events are decoded alike.
  ctypes::RegisterAmino(*cdc);
  rpc.value->SetCodec(cdc);
  auto events = NewWSEvents(cdc, remote, std::move(ws_endpoint));
  // The constructor is private and open to this function as a friend; make_shared could not reach
  // it, hence the plain new. Only here is remote moved, after its last other use.
  return std::shared_ptr<HTTP>(new HTTP(std::move(remote), std::move(rpc.value), std::move(events)));
}

// ---------------------------------------------------------------- waiting

WaitStrategy WaitStrategyWithSleeper(Sleeper sleep) {
  return [sleep = std::move(sleep)](int64_t delta) -> errors::Error {
    // Tested first, so a distance of 11 or more fails without any sleep.
    if (delta > 10) return format::Errorf("waiting for %d blocks... aborting", delta);
    if (delta > 0) {
      // A delta of 1 sleeps 0.5 s, 3 sleeps 2.5 s and 10 sleeps 9.5 s.
      sleep(std::chrono::seconds(delta - 1) + std::chrono::milliseconds(500));
    }
    return {};
  };
}

errors::Error DefaultWaitStrategy(int64_t delta) {
  // Built on the first call and reused; the initialisation of a local static is thread-safe.
  static const WaitStrategy strategy =
      WaitStrategyWithSleeper([](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); });
  return strategy(delta);
}

errors::Error WaitForHeight(StatusClient& c, int64_t height, WaitStrategy waiter) {
  if (!waiter) waiter = DefaultWaitStrategy;
  // Any positive start value will do: it makes the loop ask for the status at least once, even for
  // a height long passed.
  int64_t delta = 1;
  while (delta > 0) {
    auto s = c.Status();
    if (s.err) return s.err;
    // For height 12 and a node at 9 the delta is 3 and the waiter sleeps. Once the node reports 12
    // the delta is 0, the waiter is called a last time and the loop ends. A node already beyond
    // the height gives a negative delta and ends it likewise.
    delta = height - s.value.SyncInfo.LatestBlockHeight;
    // The pause between two status calls comes from the waiter alone; one that returns at once
    // makes this loop poll without a break.
    if (auto err = waiter(delta)) return err;
  }
  return {};
}

}  // namespace zyx::vestragraph::rpc::client
