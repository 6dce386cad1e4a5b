// The typed node client: each node route as an operation with typed
// arguments and a typed result record (core/types/responses.h).
//
//   auto c = NewHTTP("tcp://127.0.0.1:26657", "/websocket");
//   auto st = c.value->Status();                 // errors read "Status: Post failed: ..."
//   auto q = c.value->ABCIQueryWithOptions("/store/acc/key", data, {.Height = 5, .Prove = true});
//   c.value->Start();                            // only needed for subscriptions
//   auto events = c.value->Subscribe(ctx, "me", "cv.event = 'NewBlock'");
//
// `HTTP` sends each call at once over the JSON-RPC HTTP client; `BatchHTTP`
// (from `HTTP::NewBatch`) queues the calls, returns their still-empty records
// at once and fills them on `Send`. Failures read the call's label, a colon,
// a blank and the inner text ("Block Result: Post failed: ...",
// "DumpConsensusState: RPC error -32601 - Method not found").
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"
#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "core/consensus/vestragraph/types/tx.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"
#include "libs/service/service.h"
#include "libs/sync/sync.h"

namespace zyx::vestragraph::rpc::client {

namespace ctypes = ::zyx::vestragraph::rpc::core::types;
using ctypes::ResultABCIInfo;
using ctypes::ResultABCIQuery;
using ctypes::ResultBlock;
using ctypes::ResultBlockchainInfo;
using ctypes::ResultBlockResults;
using ctypes::ResultBroadcastTx;
using ctypes::ResultBroadcastTxCommit;
using ctypes::ResultCommit;
using ctypes::ResultConsensusParams;
using ctypes::ResultConsensusState;
using ctypes::ResultDumpConsensusState;
using ctypes::ResultEvent;
using ctypes::ResultGenesis;
using ctypes::ResultHealth;
using ctypes::ResultNetInfo;
using ctypes::ResultStatus;
using ctypes::ResultTx;
using ctypes::ResultTxSearch;
using ctypes::ResultUnconfirmedTxs;
using ctypes::ResultValidators;
using ::zyx::vestragraph::types::HexBytes;
using ::zyx::vestragraph::types::Tx;

// The events half (rpc/client/ws_events.h), held by HTTP.
class WSEvents;

struct ABCIQueryOptions {
  int64_t Height = 0;
  bool Prove = false;
};
inline ABCIQueryOptions DefaultABCIQueryOptions() { return {}; }

// What WaitForHeight needs of a node.
class StatusClient {
 public:
  virtual ~StatusClient() = default;
  virtual errors::Result<ResultStatus> Status() = 0;
};

// The node's routes as typed calls.
class RouteClient : public StatusClient {
 public:
  virtual errors::Result<ResultABCIInfo> ABCIInfo() = 0;
  virtual errors::Result<ResultABCIQuery> ABCIQuery(const std::string& path, const HexBytes& data) = 0;
  virtual errors::Result<ResultABCIQuery> ABCIQueryWithOptions(const std::string& path, const HexBytes& data,
                                                               const ABCIQueryOptions& opts) = 0;
  virtual errors::Result<ResultBlock> Block(std::optional<int64_t> height) = 0;
  virtual errors::Result<ResultBlockResults> BlockResults(std::optional<int64_t> height) = 0;
  virtual errors::Result<ResultBlockchainInfo> BlockchainInfo(int64_t min_height, int64_t max_height) = 0;
  virtual errors::Result<ResultBroadcastTx> BroadcastTxAsync(const client::Tx& tx) = 0;
  virtual errors::Result<ResultBroadcastTxCommit> BroadcastTxCommit(const client::Tx& tx) = 0;
  virtual errors::Result<ResultBroadcastTx> BroadcastTxSync(const client::Tx& tx) = 0;
  virtual errors::Result<ResultCommit> Commit(std::optional<int64_t> height) = 0;
  virtual errors::Result<ResultConsensusParams> ConsensusParams(std::optional<int64_t> height) = 0;
  virtual errors::Result<ResultConsensusState> ConsensusState() = 0;
  virtual errors::Result<ResultGenesis> Genesis() = 0;
  virtual errors::Result<ResultHealth> Health() = 0;
  virtual errors::Result<ResultNetInfo> NetInfo() = 0;
  virtual errors::Result<ResultUnconfirmedTxs> NumUnconfirmedTxs() = 0;
  virtual errors::Result<ResultTx> Tx(const std::vector<uint8_t>& hash, bool prove) = 0;
  virtual errors::Result<ResultTxSearch> TxSearch(const std::string& query, bool prove, int page, int per_page,
                                                  const std::string& order_by) = 0;
  virtual errors::Result<ResultUnconfirmedTxs> UnconfirmedTxs(int limit) = 0;
  virtual errors::Result<ResultValidators> Validators(std::optional<int64_t> height, int page, int per_page) = 0;
};

// A node client: the routes, the service lifecycle of the events part and
// the subscriptions.
class Client : public RouteClient, public service::Service {
 public:
  virtual errors::Result<sync::Queue<ResultEvent>> Subscribe(const sync::Context& ctx, const std::string& subscriber,
                                                             const std::string& query,
                                                             std::optional<size_t> capacity = std::nullopt) = 0;
  virtual errors::Error Unsubscribe(const sync::Context& ctx, const std::string& subscriber,
                                    const std::string& query) = 0;
  virtual errors::Error UnsubscribeAll(const sync::Context& ctx, const std::string& subscriber) = 0;
};

// Every route over one caller (a client or a batch).
class BaseRPCClient : public RouteClient {
 public:
  explicit BaseRPCClient(std::shared_ptr<lib::client::JSONRPCCaller> caller) : caller_(std::move(caller)) {}

  errors::Result<ResultStatus> Status() override;
  errors::Result<ResultABCIInfo> ABCIInfo() override;
  errors::Result<ResultABCIQuery> ABCIQuery(const std::string& path, const HexBytes& data) override;
  errors::Result<ResultABCIQuery> ABCIQueryWithOptions(const std::string& path, const HexBytes& data,
                                                       const ABCIQueryOptions& opts) override;
  errors::Result<ResultBlock> Block(std::optional<int64_t> height) override;
  errors::Result<ResultBlockResults> BlockResults(std::optional<int64_t> height) override;
  errors::Result<ResultBlockchainInfo> BlockchainInfo(int64_t min_height, int64_t max_height) override;
  errors::Result<ResultBroadcastTx> BroadcastTxAsync(const client::Tx& tx) override;
  errors::Result<ResultBroadcastTxCommit> BroadcastTxCommit(const client::Tx& tx) override;
  errors::Result<ResultBroadcastTx> BroadcastTxSync(const client::Tx& tx) override;
  errors::Result<ResultCommit> Commit(std::optional<int64_t> height) override;
  errors::Result<ResultConsensusParams> ConsensusParams(std::optional<int64_t> height) override;
  errors::Result<ResultConsensusState> ConsensusState() override;
  errors::Result<ResultGenesis> Genesis() override;
  errors::Result<ResultHealth> Health() override;
  errors::Result<ResultNetInfo> NetInfo() override;
  errors::Result<ResultUnconfirmedTxs> NumUnconfirmedTxs() override;
  errors::Result<ResultTx> Tx(const std::vector<uint8_t>& hash, bool prove) override;
  errors::Result<ResultTxSearch> TxSearch(const std::string& query, bool prove, int page, int per_page,
                                          const std::string& order_by) override;
  errors::Result<ResultUnconfirmedTxs> UnconfirmedTxs(int limit) override;
  errors::Result<ResultValidators> Validators(std::optional<int64_t> height, int page, int per_page) override;
  // Not a route of the node: always fails with method-not-found.
  errors::Result<ResultDumpConsensusState> DumpConsensusState();

 protected:
  // Calls the route into `out` (a record kept alive by the caller until the
  // answer is read); a failure reads "<label>: <inner>".
  template <class R>
  errors::Result<R> CallRoute(const std::string& route, const std::string& label, const lib::types::NamedParams& p);

  struct KeptBase {
    virtual ~KeptBase() = default;
  };
  template <class R>
  struct Kept : KeptBase {
    std::shared_ptr<R> value = std::make_shared<R>();
  };
  // Where a call's record lives until its answer is read: a batch keeps it.
  virtual void Keep(std::shared_ptr<KeptBase> /*record*/) {}

  std::shared_ptr<lib::client::JSONRPCCaller> caller_;
};

// Queued calls sent together. Each route operation queues its call and at
// once returns its still-empty record; the batch keeps a record of its own
// per queued call, filled by Send and reached with Record<R>(i), i counting
// the calls queued since construction or the last Clear.
class BatchHTTP : public BaseRPCClient {
 public:
  explicit BatchHTTP(std::shared_ptr<lib::client::JSONRPCRequestBatch> batch)
      : BaseRPCClient(batch), batch_(std::move(batch)) {}
  errors::Error Send() { return batch_->Send(); }
  // Drops the queued calls and every kept record; the number of calls dropped.
  size_t Clear();
  size_t Count() { return batch_->Count(); }
  // The record of call i when it is of type R, else null.
  template <class R>
  std::shared_ptr<R> Record(size_t i) const {
    std::lock_guard<std::mutex> lk(records_mu_);
    if (i >= records_.size()) return nullptr;
    return std::dynamic_pointer_cast<Kept<R>>(records_[i])
               ? std::static_pointer_cast<Kept<R>>(records_[i])->value
               : nullptr;
  }

 protected:
  void Keep(std::shared_ptr<KeptBase> record) override;

 private:
  std::shared_ptr<lib::client::JSONRPCRequestBatch> batch_;
  mutable std::mutex records_mu_;
  std::vector<std::shared_ptr<KeptBase>> records_;
};

class HTTP : public Client {
 public:
  const std::string& Remote() const { return remote_; }
  std::shared_ptr<BatchHTTP> NewBatch();
  errors::Result<ResultDumpConsensusState> DumpConsensusState() { return base_.DumpConsensusState(); }
  WSEvents& Events() { return *events_; }

  // Routes.
  errors::Result<ResultStatus> Status() override { return base_.Status(); }
  errors::Result<ResultABCIInfo> ABCIInfo() override { return base_.ABCIInfo(); }
  errors::Result<ResultABCIQuery> ABCIQuery(const std::string& path, const HexBytes& data) override {
    return base_.ABCIQuery(path, data);
  }
  errors::Result<ResultABCIQuery> ABCIQueryWithOptions(const std::string& path, const HexBytes& data,
                                                       const ABCIQueryOptions& opts) override {
    return base_.ABCIQueryWithOptions(path, data, opts);
  }
  errors::Result<ResultBlock> Block(std::optional<int64_t> h) override { return base_.Block(h); }
  errors::Result<ResultBlockResults> BlockResults(std::optional<int64_t> h) override { return base_.BlockResults(h); }
  errors::Result<ResultBlockchainInfo> BlockchainInfo(int64_t min_h, int64_t max_h) override {
    return base_.BlockchainInfo(min_h, max_h);
  }
  errors::Result<ResultBroadcastTx> BroadcastTxAsync(const client::Tx& tx) override {
    return base_.BroadcastTxAsync(tx);
  }
  errors::Result<ResultBroadcastTxCommit> BroadcastTxCommit(const client::Tx& tx) override {
    return base_.BroadcastTxCommit(tx);
  }
  errors::Result<ResultBroadcastTx> BroadcastTxSync(const client::Tx& tx) override { return base_.BroadcastTxSync(tx); }
  errors::Result<ResultCommit> Commit(std::optional<int64_t> h) override { return base_.Commit(h); }
  errors::Result<ResultConsensusParams> ConsensusParams(std::optional<int64_t> h) override {
    return base_.ConsensusParams(h);
  }
  errors::Result<ResultConsensusState> ConsensusState() override { return base_.ConsensusState(); }
  errors::Result<ResultGenesis> Genesis() override { return base_.Genesis(); }
  errors::Result<ResultHealth> Health() override { return base_.Health(); }
  errors::Result<ResultNetInfo> NetInfo() override { return base_.NetInfo(); }
  errors::Result<ResultUnconfirmedTxs> NumUnconfirmedTxs() override { return base_.NumUnconfirmedTxs(); }
  errors::Result<ResultTx> Tx(const std::vector<uint8_t>& hash, bool prove) override { return base_.Tx(hash, prove); }
  errors::Result<ResultTxSearch> TxSearch(const std::string& query, bool prove, int page, int per_page,
                                          const std::string& order_by) override {
    return base_.TxSearch(query, prove, page, per_page, order_by);
  }
  errors::Result<ResultUnconfirmedTxs> UnconfirmedTxs(int limit) override { return base_.UnconfirmedTxs(limit); }
  errors::Result<ResultValidators> Validators(std::optional<int64_t> h, int page, int per_page) override {
    return base_.Validators(h, page, per_page);
  }

  // The events part's lifecycle; the routes need no start.
  bool IsRunning() const override;
  errors::Error OnReset() override;
  errors::Error OnStart() override;
  void OnStop() override;
  sync::Signal Quit() const override;
  errors::Error Reset() override;
  void SetLogger(log::Logger l) override;
  errors::Error Start() override;
  errors::Error Stop() override;
  std::string String() const override;
  void Wait() const;

  // Subscriptions (need Start first; before it ErrEventsNotStarted).
  errors::Result<sync::Queue<ResultEvent>> Subscribe(const sync::Context& ctx, const std::string& subscriber,
                                                     const std::string& query,
                                                     std::optional<size_t> capacity = std::nullopt) override;
  errors::Error Unsubscribe(const sync::Context& ctx, const std::string& subscriber, const std::string& query) override;
  errors::Error UnsubscribeAll(const sync::Context& ctx, const std::string& subscriber) override;

 private:
  friend errors::Result<std::shared_ptr<HTTP>> NewHTTPWithClient(std::string, std::string,
                                                                 std::shared_ptr<lib::client::HTTPClient>);
  HTTP(std::string remote, std::shared_ptr<lib::client::JSONRPCClient> rpc, std::shared_ptr<WSEvents> events)
      : remote_(std::move(remote)), rpc_(rpc), base_(rpc), events_(std::move(events)) {}

  std::string remote_;
  std::shared_ptr<lib::client::JSONRPCClient> rpc_;
  BaseRPCClient base_;
  std::shared_ptr<WSEvents> events_;
};

// The HTTP client from DefaultHTTPClient(remote); its failure unchanged.
errors::Result<std::shared_ptr<HTTP>> NewHTTP(std::string remote, std::string ws_endpoint);
// A null HTTP client is fatal. Nothing is dialled.
errors::Result<std::shared_ptr<HTTP>> NewHTTPWithClient(std::string remote, std::string ws_endpoint,
                                                        std::shared_ptr<lib::client::HTTPClient> client);

// ---------------------------------------------------------------- waiting

// Called with the remaining number of blocks; a failure ends the wait.
using WaitStrategy = std::function<errors::Error(int64_t delta)>;
// How the default strategy sleeps (tests pass a recorder).
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

// More than 10 blocks: "waiting for %d blocks... aborting"; 1 to 10: sleeps
// delta seconds less half a second; 0 or less: returns at once.
errors::Error DefaultWaitStrategy(int64_t delta);
WaitStrategy WaitStrategyWithSleeper(Sleeper sleep);

// Asks the status until the node's latest height reaches `height`, calling
// the waiter after each answer (also once with the final, non-positive
// delta). Status and waiter failures come back unchanged.
errors::Error WaitForHeight(StatusClient& c, int64_t height, WaitStrategy waiter = nullptr);

}  // namespace zyx::vestragraph::rpc::client
