// CListMempool: the node's transaction pool. Transactions the application
// accepted, oldest first, in a concurrent list that the reactor's broadcast
// routines walk without the pool lock; a cache of recently seen keys; an
// optional write-ahead log of every new transaction; optional pre- and
// post-checks; an optional recheck of what is left after each block.
//
//   auto pool = NewCListMempool(cfg, proxyApp->Mempool(), state.LastBlockHeight,
//                               {WithMetrics(m), WithPreCheck(PreCheckAminoMaxBytes(maxBytes)),
//                                WithPostCheck(PostCheckMaxGas(maxGas))});
//   pool->CheckTx(tx, nullptr, TxInfo{});
//
// Locks. The pool lock (Lock/Unlock) is taken by CheckTx, the reaps, Flush
// and CloseWAL and held by the caller of Update. The application's answers
// run on the connection's receive thread, or inside CheckTxAsync with an
// in-process application (under the pool lock then); they never take the
// pool lock. The answers and the pool's own changes of the listing (list,
// key map, byte count, recheck cursor) meet under one inner mutex, which is
// taken after the pool lock and never held while the application is
// called.
//
// Handed out. ReapMaxBytesMaxGas flags every transaction it returns, and
// later reaps pass over flagged ones; the skip counter is the number of
// flagged transactions still listed, so a block committing transactions
// this node never handed out, or a recheck removing one it did, changes
// nothing of what the next reaps return beyond those transactions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/consensus/vestragraph/config/config.h"
#include "core/consensus/vestragraph/mempool/cache.h"
#include "core/consensus/vestragraph/mempool/mempool.h"
#include "core/consensus/vestragraph/mempool/metrics.h"
#include "core/consensus/vestragraph/mempool/tx_key.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "libs/clist/clist.h"
#include "libs/log/logger.h"
#include "libs/sync/signal.h"

namespace zyx::autofile {
class AutoFile;
}  // namespace zyx::autofile

namespace zyx::vestragraph::mempool {

// One listed transaction.
class mempoolTx {
 public:
  mempoolTx(int64_t height, int64_t gasWanted, types::Tx tx, uint16_t sender)
      : height(height), gasWanted(gasWanted), tx(std::move(tx)), senders_{sender} {}

  // The pool's height when the application accepted it.
  int64_t Height() const { return height; }
  bool HasSender(uint16_t id) const;
  void AddSender(uint16_t id);

  const int64_t height;
  const int64_t gasWanted;
  const types::Tx tx;
  // Set by the reap that returned it; changed under the pool lock only.
  std::atomic<bool> handedOut{false};

 private:
  mutable std::mutex sendersMtx_;
  std::vector<uint16_t> senders_;  // few: the peers that sent it
};
using mempoolTxPtr = std::shared_ptr<mempoolTx>;
using TxList = clist::CList<mempoolTxPtr>;
using TxElement = TxList::Ptr;

class CListMempool;
using CListMempoolOption = std::function<void(CListMempool&)>;
CListMempoolOption WithPreCheck(PreCheckFunc f);
CListMempoolOption WithPostCheck(PostCheckFunc f);
CListMempoolOption WithMetrics(Metrics m);

class CListMempool final : public Mempool, public std::enable_shared_from_this<CListMempool> {
 public:
  // Use NewCListMempool: the connection's callback needs the shared owner.
  CListMempool(std::shared_ptr<const config::MempoolConfig> config, proxy::AppConnMempoolPtr proxyAppConn,
               int64_t height);
  ~CListMempool() override;
  CListMempool(const CListMempool&) = delete;
  CListMempool& operator=(const CListMempool&) = delete;

  errors::Error CheckTx(const types::Tx& tx, CheckTxCallback cb, const TxInfo& info) override;
  void CloseWAL() override;
  void EnableTxsAvailable() override;
  void Flush() override;
  errors::Error FlushAppConn() override;
  void InitWAL() override;
  void Lock() override { proxyMtx_.lock(); }
  types::Txs ReapMaxBytesMaxGas(int64_t maxBytes, int64_t maxGas) override;
  types::Txs ReapMaxTxs(int max) override;
  int Size() const override { return static_cast<int>(txs_.Len()); }
  std::optional<TxsAvailableChan> TxsAvailable() const override;
  int64_t TxsBytes() const override { return txsBytes_.load(); }
  void Unlock() override { proxyMtx_.unlock(); }
  errors::Error Update(int64_t height, const types::Txs& txs,
                       const std::vector<abci::types::ResponseDeliverTx>& deliverTxResponses, PreCheckFunc preCheck,
                       PostCheckFunc postCheck) override;

  // The first listed element, or none.
  TxElement TxsFront() const { return txs_.Front(); }
  // Closes once the list is not empty.
  sync::Signal TxsWaitChan() const { return txs_.WaitChan(); }
  void SetLogger(log::Logger l);

  // The number of handed-out transactions still listed.
  int64_t Skip() const { return skip_.load(); }
  // Whether a recheck is running.
  bool Rechecking() const { return rechecking_.load() != 0; }

 private:
  friend std::shared_ptr<CListMempool> NewCListMempool(std::shared_ptr<const config::MempoolConfig>,
                                                       proxy::AppConnMempoolPtr, int64_t,
                                                       const std::vector<CListMempoolOption>&);
  friend CListMempoolOption WithPreCheck(PreCheckFunc f);
  friend CListMempoolOption WithPostCheck(PostCheckFunc f);
  friend CListMempoolOption WithMetrics(Metrics m);

  using ResponsePtr = std::shared_ptr<const abci::types::Response>;
  using RequestPtr = std::shared_ptr<const abci::types::Request>;

  // Every answer on the connection: the recheck's.
  void globalCb(const RequestPtr& req, const ResponsePtr& res);
  // The answer to a first check.
  void reqResCb(const types::Tx& tx, const TxKey& key, uint16_t peerID, const std::string& peerP2PID,
                const ResponsePtr& res, const CheckTxCallback& externalCb);
  void resCbFirstTime(const types::Tx& tx, const TxKey& key, uint16_t peerID, const std::string& peerP2PID,
                      const ResponsePtr& res);
  void resCbRecheck(const RequestPtr& req, const ResponsePtr& res);
  // Under txsMtx_.
  void addTxLocked(const TxKey& key, mempoolTxPtr memTx, uint16_t peerID);
  void removeTxLocked(TxElement elem, bool removeFromCache);
  void notifyTxsAvailableLocked();
  void recheckTxs();
  void waitForRecheck() const;
  void updateSizeMetric();

  std::atomic<int64_t> height_;
  std::atomic<int64_t> txsBytes_{0};
  std::atomic<int32_t> rechecking_{0};
  std::atomic<int64_t> skip_{0};
  bool notifiedTxsAvailable_ = false;             // under txsMtx_
  std::optional<TxsAvailableChan> txsAvailable_;  // under txsMtx_

  const std::shared_ptr<const config::MempoolConfig> config_;
  std::mutex proxyMtx_;  // the pool lock
  const proxy::AppConnMempoolPtr proxyAppConn_;
  TxList txs_;
  PreCheckFunc preCheck_;    // under the pool lock
  PostCheckFunc postCheck_;  // under txsMtx_

  // Guards the listing's changes and lookups, the recheck cursor and end,
  // the signal state and the post-check.
  mutable std::mutex txsMtx_;
  // Told when a recheck ends (rechecking_ back to 0, under txsMtx_): a reap
  // waits for it, holding the pool lock and, in the core, the core lock.
  mutable std::condition_variable recheckEnded_;
  TxElement recheckCursor_;
  TxElement recheckEnd_;
  std::unordered_map<TxKey, TxElement, TxKeyHash> txsMap_;
  // Where the next reap may start: the last transaction handed out, while
  // it is listed (handed-out transactions are always a prefix of the list).
  TxElement lastHandedOut_;  // under the pool lock

  std::unique_ptr<txCache> cache_;
  std::unique_ptr<autofile::AutoFile> wal_;  // under the pool lock
  log::Logger logger_;
  log::Logger latency_;  // the transaction-path trace (types/trace.h)
  Metrics metrics_;
};
using CListMempoolPtr = std::shared_ptr<CListMempool>;

// An empty pool at `height` over the application's mempool connection; its
// answers reach the pool through the connection's response callback. Then
// the options, in order.
CListMempoolPtr NewCListMempool(std::shared_ptr<const config::MempoolConfig> config,
                                proxy::AppConnMempoolPtr proxyAppConn, int64_t height,
                                const std::vector<CListMempoolOption>& options = {});

}  // namespace zyx::vestragraph::mempool
