/*
 * Keeps transactions the application has accepted, in order of arrival, until a block takes them.
 * CheckTx filters a transaction and sends it on; the answer comes back through reqResCb, which
 * lists or drops it. ReapMaxBytesMaxGas hands listed ones out for a block, and Update later
 * removes the block's transactions and rechecks the rest, with a cursor following the answers
 * along the list. proxyMtx_ guards the request side and txsMtx_ the list and the recheck state;
 * where both are held, proxyMtx_ is taken first.
 */
#include "core/consensus/vestragraph/mempool/clist_mempool.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include "core/abci/types/envelopes.h"
#include "core/consensus/vestragraph/types/trace.h"
#include "libs/log/debug_enabled.h"
#include "libs/autofile/autofile.h"
#include "libs/format/format.h"
#include "libs/os/os.h"

namespace zyx::vestragraph::mempool {

namespace {

// A view without a copy, so it must not outlive `b`.
std::string_view AsText(const std::vector<uint8_t>& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

bool mempoolTx::HasSender(uint16_t id) const {
  std::lock_guard<std::mutex> lk(sendersMtx_);
  return std::find(senders_.begin(), senders_.end(), id) != senders_.end();
}

void mempoolTx::AddSender(uint16_t id) {
  std::lock_guard<std::mutex> lk(sendersMtx_);
  // An id is kept once, however often the same peer sends the transaction.
  if (std::find(senders_.begin(), senders_.end(), id) == senders_.end()) senders_.push_back(id);
}

CListMempoolOption WithPreCheck(PreCheckFunc f) {
  return [f = std::move(f)](CListMempool& mem) { mem.preCheck_ = f; };
}

CListMempoolOption WithPostCheck(PostCheckFunc f) {
  return [f = std::move(f)](CListMempool& mem) {
    // The answer callbacks read postCheck_ under this mutex, while preCheck_ is read by CheckTx
    // under proxyMtx_.
    std::lock_guard<std::mutex> lk(mem.txsMtx_);
    mem.postCheck_ = f;
  };
}

CListMempoolOption WithMetrics(Metrics m) {
  return [m = std::move(m)](CListMempool& mem) { mem.metrics_ = m; };
}

// cache_ reads the member config_, since the parameter has been moved from; config_ must therefore
// stay declared before cache_.
CListMempool::CListMempool(std::shared_ptr<const config::MempoolConfig> config, proxy::AppConnMempoolPtr proxyAppConn,
                           int64_t height)
    : height_(height),
      config_(std::move(config)),
      proxyAppConn_(std::move(proxyAppConn)),
      cache_(newTxCache(config_->CacheSize)),
      metrics_(NopMetrics()) {}

// The connection's callback holds the pool weakly: answers that come after
// the pool is gone are dropped.
CListMempool::~CListMempool() {
  if (wal_) (void)wal_->Close();
}

// Builds the pool under a shared_ptr because the callbacks need a weak pointer to it. For a pool
// made any other way, weak_from_this in CheckTx would be empty and its answers would be dropped.
CListMempoolPtr NewCListMempool(std::shared_ptr<const config::MempoolConfig> config,
                                proxy::AppConnMempoolPtr proxyAppConn, int64_t height,
                                const std::vector<CListMempoolOption>& options) {
  auto mem = std::make_shared<CListMempool>(std::move(config), std::move(proxyAppConn), height);
  std::weak_ptr<CListMempool> weak = mem;
  mem->proxyAppConn_->SetResponseCallback([weak](const auto& req, const auto& res) {
    if (auto m = weak.lock()) m->globalCb(req, res);
  });
  // Options run in order, so a later one overrides an earlier one for the same setting.
  for (const auto& opt : options) opt(*mem);
  return mem;
}

void CListMempool::SetLogger(log::Logger l) {
  // Derived before `l` is moved away below.
  latency_ = l.With({"module", types::kLatencyModule});
  logger_ = std::move(l);
}

void CListMempool::EnableTxsAvailable() {
  std::lock_guard<std::mutex> lk(txsMtx_);
  txsAvailable_.emplace(1);
}

std::optional<TxsAvailableChan> CListMempool::TxsAvailable() const {
  std::lock_guard<std::mutex> lk(txsMtx_);
  return txsAvailable_;
}

// A directory or file that cannot be opened throws a Panic instead of returning an error.
void CListMempool::InitWAL() {
  const std::string dir = config_->WalDir();
  if (auto err = os::EnsureDir(dir, 0700)) throw errors::Panic(errors::WrapPrefix("Error ensuring WAL dir", err));
  auto af = autofile::AutoFile::Open(dir + "/wal");
  if (af.err) throw errors::Panic(errors::WrapPrefix("Error opening WAL file", af.err));
  // CheckTx uses wal_ under this mutex; opening the file needs no lock.
  std::lock_guard<std::mutex> lk(proxyMtx_);
  wal_ = std::move(af.value);
}

void CListMempool::CloseWAL() {
  std::lock_guard<std::mutex> lk(proxyMtx_);
  if (!wal_) return;
  // A failed close is only logged. The WAL is dropped either way, so CheckTx stops writing to it
  // and a second call does nothing.
  if (auto err = wal_->Close()) logger_.Error("Error closing WAL", {"err", err});
  wal_.reset();
}

errors::Error CListMempool::FlushAppConn() { return proxyAppConn_->FlushSync(); }

// An empty error means only that the request was sent; the verdict reaches `cb` later. When an
// error is returned, `cb` is not called. The size and pre-checks come before the cache, so a
// transaction they refuse is not remembered and can be sent again.
errors::Error CListMempool::CheckTx(const types::Tx& tx, CheckTxCallback cb, const TxInfo& info) {
  std::lock_guard<std::mutex> lk(proxyMtx_);
  const auto txSize = static_cast<int64_t>(tx.bytes.size());
  const int size = Size();
  // Filling the byte limit exactly is allowed: with a limit of 100 and 90 in use, 10 bytes pass
  // and 11 do not.
  if (size >= config_->Size || txSize + TxsBytes() > config_->MaxTxsBytes) {
    return ErrMempoolIsFull{size, static_cast<int>(config_->Size), TxsBytes(), config_->MaxTxsBytes};
  }
  if (txSize > config_->MaxTxBytes) {
    return ErrTxTooLarge{static_cast<int>(config_->MaxTxBytes), static_cast<int>(txSize)};
  }
  if (preCheck_) {
    if (auto err = preCheck_(tx)) return ErrPreCheck{err};
  }

  const TxKey key = txKey(tx);
  // Pushed before the application answers, so a second copy arriving meanwhile is stopped here.
  // resCbFirstTime takes the key out again if the transaction is refused.
  if (!cache_->Push(key)) {
    // Seen before; a listed one learns of one more sender, so that it is
    // not sent back there.
    std::lock_guard<std::mutex> tl(txsMtx_);
    if (auto it = txsMap_.find(key); it != txsMap_.end()) it->second->Value->AddSender(info.SenderID);
    return ErrTxInCache();
  }

  // A failed write is logged and the transaction goes on regardless.
  if (wal_) {
    auto w = wal_->Write(AsText(tx.bytes));
    if (!w.err) w = wal_->Write("\n");
    if (w.err) logger_.Error("Error writing to WAL", {"err", w.err});
  }

  if (auto err = proxyAppConn_->Error()) return err;

  abci::types::RequestCheckTx req;
  req.Tx = tx.bytes;
  req.Type = abci::types::CheckTxType::New;
  auto reqRes = proxyAppConn_->CheckTxAsync(req);
  std::weak_ptr<CListMempool> weak = weak_from_this();
  // The transaction, key and sender are captured by value because the answer may come after
  // CheckTx has returned.
  reqRes->SetCallback([weak, tx, key, info, cb = std::move(cb)](const ResponsePtr& res) {
    if (auto m = weak.lock()) m->reqResCb(tx, key, info.SenderID, info.SenderP2PID, res, cb);
  });
  return {};
}

void CListMempool::reqResCb(const types::Tx& tx, const TxKey& key, uint16_t peerID, const std::string& peerP2PID,
                            const ResponsePtr& res, const CheckTxCallback& externalCb) {
  {
    // Locked in its own scope, as resCbFirstTime locks the same mutex again and std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> lk(txsMtx_);
    if (recheckCursor_) throw errors::Panic("recheck cursor is not nil in reqResCb");
  }
  resCbFirstTime(tx, key, peerID, peerP2PID, res);
  updateSizeMetric();
  // Runs with txsMtx_ released and for refused transactions too, so the caller has to read the
  // verdict from `res`.
  if (externalCb) externalCb(res);
}

void CListMempool::resCbFirstTime(const types::Tx& tx, const TxKey& key, uint16_t peerID, const std::string& peerP2PID,
                                  const ResponsePtr& res) {
  const abci::types::ResponseCheckTx* r = res ? res->GetCheckTx() : nullptr;
  if (r == nullptr) return;
  // Shares ownership of the whole response while pointing at the part inside it, so a logger may
  // keep it after this call.
  const std::shared_ptr<const abci::types::ResponseCheckTx> logged(res, r);

  std::unique_lock<std::mutex> lk(txsMtx_);
  errors::Error postCheckErr;
  if (postCheck_) postCheckErr = postCheck_(tx, *r);
  // Both the application's code and the pool's post-check must agree before the transaction is
  // listed.
  if (r->Code == 0 && !postCheckErr) {
    auto memTx = std::make_shared<mempoolTx>(height_.load(), r->GasWanted, tx, peerID);
    addTxLocked(key, std::move(memTx), peerID);
    notifyTxsAvailableLocked();
    const int total = Size();
    // The lock is not needed for logging; `total` was read while it was held.
    lk.unlock();
    logger_.Info("Added good transaction", {"tx", txID(key), "res", logged, "height", height_.load(), "total", total});
    // A client's transaction (no peer sent it): where its path through the node starts.
    if (peerID == 0 && log::DebugEnabled(latency_)) {
      latency_.Debug(
          "Transaction in the mempool", {"tx", txID(key).substr(0, 16), "at", types::TraceMicros(), "total", total});
    }
    return;
  }
  lk.unlock();
  logger_.Info("Rejected bad transaction", {"tx", txID(key), "peerID", peerP2PID, "res", logged, "err", postCheckErr});
  metrics_.FailedTxs->Inc();
  // It may be sent again.
  cache_->Remove(key);
}

void CListMempool::globalCb(const RequestPtr& req, const ResponsePtr& res) {
  const abci::types::RequestCheckTx* ct = req ? req->GetCheckTx() : nullptr;
  // First checks are answered through their own records.
  if (ct == nullptr || ct->Type != abci::types::CheckTxType::Recheck) return;
  resCbRecheck(req, res);
  updateSizeMetric();
}

// Answers are matched to transactions by order alone: the cursor stands on the one the next answer
// must be about. With A, B, C listed and B refused, the cursor goes A, B, C; B is removed on the
// way, and the answer for C, the end mark, finishes the recheck.
void CListMempool::resCbRecheck(const RequestPtr& req, const ResponsePtr& res) {
  const abci::types::ResponseCheckTx* r = res ? res->GetCheckTx() : nullptr;
  if (r == nullptr) return;
  std::unique_lock<std::mutex> lk(txsMtx_);
  // None once Flush has ended the recheck: the rest of its answers are
  // about transactions no longer listed.
  if (!recheckCursor_) return;
  metrics_.RecheckTimes->Inc();
  const mempoolTxPtr memTx = recheckCursor_->Value;
  const std::vector<uint8_t> none;  // no static: this runs on the ABCI client's detached threads
  const std::vector<uint8_t>& got = req->GetCheckTx()->Tx ? *req->GetCheckTx()->Tx : none;
  // An answer for another transaction means the order is lost, and going on would judge the wrong
  // ones.
  if (memTx->tx.bytes != got) {
    throw errors::Panic(
        format::Sprintf("Unexpected tx response from proxy during recheck\nExpected %X, got %X", memTx->tx.bytes, got));
  }
  errors::Error postCheckErr;
  if (postCheck_) postCheckErr = postCheck_(memTx->tx, *r);
  if (r->Code != 0 || postCheckErr) {
    logger_.Info("Tx is no longer valid",
                 {"tx", txID(txKey(memTx->tx)), "res", std::shared_ptr<const abci::types::ResponseCheckTx>(res, r),
                  "err", postCheckErr});
    // The cursor still stands on the removed element. The comparison with the end mark and the
    // Next call below rely on that element staying usable. Its key leaves the cache, so it may be
    // sent again.
    removeTxLocked(recheckCursor_, true);
  }
  if (recheckCursor_ == recheckEnd_) {
    recheckCursor_.reset();
  } else {
    recheckCursor_ = recheckCursor_->Next();
  }
  if (!recheckCursor_) {
    recheckEnd_.reset();
    // Cleared under txsMtx_, so that waitForRecheck cannot miss the wake-up.
    rechecking_.store(0);
    recheckEnded_.notify_all();
    logger_.Info("Done rechecking txs");
    // With rechecking on, Update leaves the announcement to this point, when only transactions
    // that still hold remain.
    if (Size() > 0) notifyTxsAvailableLocked();
  }
}

void CListMempool::addTxLocked(const TxKey& key, mempoolTxPtr memTx, uint16_t peerID) {
  // Only without a cache can a listed transaction come back; list it once.
  if (auto it = txsMap_.find(key); it != txsMap_.end()) {
    it->second->Value->AddSender(peerID);
    return;
  }
  // Read before memTx is moved into the list.
  const auto len = static_cast<int64_t>(memTx->tx.bytes.size());
  txsMap_.emplace(key, txs_.PushBack(std::move(memTx)));
  txsBytes_.fetch_add(len);
  metrics_.TxSizeBytes->Observe(static_cast<double>(len));
}

void CListMempool::removeTxLocked(TxElement elem, bool removeFromCache) {
  // By value: the caller's handle may live in txsMap_, erased below.
  const mempoolTxPtr memTx = elem->Value;
  const TxKey key = txKey(memTx->tx);
  txs_.Remove(elem);
  // Only the backward link is cut: resCbRecheck may be standing on this element and still has to
  // step forward from it.
  elem->DetachPrev();
  txsMap_.erase(key);
  txsBytes_.fetch_sub(static_cast<int64_t>(memTx->tx.bytes.size()));
  // skip_ counts the handed-out transactions that are still listed.
  if (memTx->handedOut.load()) skip_.fetch_sub(1);
  if (removeFromCache) cache_->Remove(key);
}

void CListMempool::notifyTxsAvailableLocked() {
  // Flush may have emptied the list since the transaction was added: then
  // there is nothing to announce.
  if (Size() == 0) return;
  // At most one signal until Update clears the flag for the next height. Without
  // EnableTxsAvailable the flag stays unset.
  if (txsAvailable_ && !notifiedTxsAvailable_) {
    notifiedTxsAvailable_ = true;
    (void)txsAvailable_->TrySend(std::monostate{});
  }
}

void CListMempool::updateSizeMetric() { metrics_.Size->Set(Size()); }

// The reaping callers hold proxyMtx_ while they wait, so the recheck answers that end the wait
// must get by with txsMtx_ alone. Taking proxyMtx_ in those callbacks would deadlock.
void CListMempool::waitForRecheck() const {
  std::unique_lock<std::mutex> lk(txsMtx_);
  recheckEnded_.wait(lk, [this] { return rechecking_.load() == 0; });
}

// Hands out transactions not handed out before and flags them, so a further call continues behind
// them. A limit of -1 means none. With maxBytes 600 and transactions of 250 bytes, each counts 250
// + 3: two make 506, the third would make 759, so two are returned.
types::Txs CListMempool::ReapMaxBytesMaxGas(int64_t maxBytes, int64_t maxGas) {
  std::lock_guard<std::mutex> lk(proxyMtx_);
  waitForRecheck();

  // Handed-out transactions are a prefix of the list: start behind the last
  // one while it is listed, else walk from the front past the flagged ones.
  if (lastHandedOut_ && lastHandedOut_->Removed()) lastHandedOut_.reset();
  TxElement e = lastHandedOut_ ? lastHandedOut_->Next() : txs_.Front();
  types::Txs out;
  int64_t totalBytes = 0;
  int64_t totalGas = 0;
  for (; e; e = e->Next()) {
    const mempoolTx& memTx = *e->Value;
    if (memTx.handedOut.load()) continue;
    totalBytes += static_cast<int64_t>(memTx.tx.bytes.size()) + AminoOverheadForTx(memTx.tx);
    // Stops at the first that does not fit and tries no smaller one behind it; this keeps the
    // handed-out ones a prefix of the list.
    if (maxBytes > -1 && totalBytes > maxBytes) break;
    totalGas += memTx.gasWanted;
    if (maxGas > -1 && totalGas > maxGas) break;
    out.items.push_back(memTx.tx);
    e->Value->handedOut.store(true);
    lastHandedOut_ = e;
  }
  skip_.fetch_add(static_cast<int64_t>(out.items.size()));
  return out;
}

// Copies from the front without flagging anything, so handed-out transactions are included and a
// later reap is unaffected. A negative max takes up to Size(), and 0 takes none.
types::Txs CListMempool::ReapMaxTxs(int max) {
  std::lock_guard<std::mutex> lk(proxyMtx_);
  waitForRecheck();
  const int n = max < 0 ? Size() : std::min(max, Size());
  types::Txs out;
  out.items.reserve(static_cast<size_t>(std::max(n, 0)));
  for (TxElement e = txs_.Front(); e && static_cast<int>(out.items.size()) < n; e = e->Next()) {
    out.items.push_back(e->Value->tx);
  }
  return out;
}

errors::Error CListMempool::Update(int64_t height, const types::Txs& txs,
                                   const std::vector<abci::types::ResponseDeliverTx>& deliverTxResponses,
                                   PreCheckFunc preCheck, PostCheckFunc postCheck) {
  // Answers are paired with transactions by index, so the counts have to match.
  if (deliverTxResponses.size() != txs.size()) {
    throw errors::Panic(
        format::Sprintf("Update: %d transactions but %d answers", txs.size(), deliverTxResponses.size()));
  }
  height_.store(height);
  if (preCheck) preCheck_ = std::move(preCheck);
  {
    std::lock_guard<std::mutex> lk(txsMtx_);
    // Allows one new announcement for the new height.
    notifiedTxsAvailable_ = false;
    if (postCheck) postCheck_ = std::move(postCheck);
    for (size_t i = 0; i < txs.size(); ++i) {
      const TxKey key = txKey(txs[i]);
      if (deliverTxResponses[i].Code == 0) {
        (void)cache_->Push(key);  // committed: stays known
      } else {
        cache_->Remove(key);  // failed: may be sent again
      }
      // Committed and failed transactions both leave the list. The cache was settled just above,
      // hence false.
      if (auto it = txsMap_.find(key); it != txsMap_.end()) removeTxLocked(it->second, false);
    }
  }
  if (lastHandedOut_ && lastHandedOut_->Removed()) lastHandedOut_.reset();

  if (Size() > 0) {
    if (config_->Recheck) {
      logger_.Info("Recheck txs", {"numtxs", Size(), "height", height});
      recheckTxs();
    } else {
      std::lock_guard<std::mutex> lk(txsMtx_);
      notifyTxsAvailableLocked();
    }
  }
  updateSizeMetric();
  return {};
}

void CListMempool::recheckTxs() {
  std::vector<mempoolTxPtr> listed;
  {
    std::lock_guard<std::mutex> lk(txsMtx_);
    if (Size() == 0) throw errors::Panic("recheckTxs is called, but the mempool is empty");
    // Flag, cursor and end mark are set before the first request goes out, since answers may
    // already arrive during the sending loop.
    rechecking_.store(1);
    recheckCursor_ = txs_.Front();
    recheckEnd_ = txs_.Back();
    listed.reserve(txsMap_.size());
    // A snapshot, because answers may remove elements from the list while the requests are still
    // being sent.
    for (TxElement e = txs_.Front(); e; e = e->Next()) listed.push_back(e->Value);
  }
  // The answers come in request order; an in-process application answers
  // each inside CheckTxAsync. No inner lock is held meanwhile.
  for (const auto& memTx : listed) {
    abci::types::RequestCheckTx req;
    req.Tx = memTx->tx.bytes;
    req.Type = abci::types::CheckTxType::Recheck;
    (void)proxyAppConn_->CheckTxAsync(req);
  }
  (void)proxyAppConn_->FlushAsync();
}

void CListMempool::Flush() {
  std::lock_guard<std::mutex> lk(proxyMtx_);
  std::lock_guard<std::mutex> tl(txsMtx_);
  // A running recheck ends here; its remaining answers are ignored.
  recheckCursor_.reset();
  recheckEnd_.reset();
  rechecking_.store(0);
  recheckEnded_.notify_all();
  // Forgets the keys as well, so flushed transactions can be sent again.
  cache_->Reset();
  for (TxElement e = txs_.Front(); e;) {
    // The successor is fetched before the element is taken out of the list.
    TxElement next = e->Next();
    removeTxLocked(e, false);
    e = std::move(next);
  }
  txsMap_.clear();
  skip_.store(0);
  lastHandedOut_.reset();
}

}  // namespace zyx::vestragraph::mempool
