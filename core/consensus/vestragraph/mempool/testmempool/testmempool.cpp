/*
 * Supplies the pieces a mempool test wires together: conversions between strings and transactions,
 * an application that refuses on demand, two kinds of connection, and drivers that check, commit
 * and list. Over LocalConn a request is handed to the given application. Over ManualConn no
 * application takes part: a check waits in a queue until Answer removes it and supplies the code.
 * TestApp and ManualConn each guard their state with their own mutex.
 */
#include "core/consensus/vestragraph/mempool/testmempool/testmempool.h"

#include <gtest/gtest.h>

#include <utility>

#include "core/abci/client/local_client.h"
#include "core/abci/types/framing.h"

namespace zyx::vestragraph::mempool::testing_support {

types::Tx T(const std::string& s) { return types::Tx(std::vector<uint8_t>(s.begin(), s.end())); }
std::string S(const types::Tx& tx) { return std::string(tx.bytes.begin(), tx.bytes.end()); }
std::vector<std::string> Texts(const types::Txs& txs) {
  std::vector<std::string> out;
  for (const auto& tx : txs.items) out.push_back(S(tx));
  return out;
}

TestApp::TestApp() = default;
TestApp::~TestApp() = default;

abci::types::ResponseCheckTx TestApp::CheckTx(abci::types::RequestCheckTx req) {
  // A request without a transaction is treated as the empty string, so it wants no gas and passes
  // unless "" was refused.
  const std::string tx = req.Tx ? std::string(req.Tx->begin(), req.Tx->end()) : "";
  abci::types::ResponseCheckTx res;
  res.GasWanted = static_cast<int64_t>(tx.size());
  std::lock_guard<std::mutex> lk(mu_);
  // With start position 0, rfind is a prefix test: "bad1" gets code 1, while "abad" passes unless
  // it is in the refused set.
  if (tx.rfind("bad", 0) == 0 || refused_.count(tx)) res.Code = 1;
  if (req.Type == abci::types::CheckTxType::Recheck) ++rechecks_;
  return res;
}

// The set is read at every check, so a transaction that passed its first check can be refused at a
// later recheck.
void TestApp::Refuse(const std::string& tx) {
  std::lock_guard<std::mutex> lk(mu_);
  refused_.insert(tx);
}

int TestApp::Rechecks() const {
  std::lock_guard<std::mutex> lk(mu_);
  return rechecks_;
}

proxy::AppConnMempoolPtr LocalConn(std::shared_ptr<abci::types::Application> app) {
  return proxy::NewAppConnMempool(abci::client::NewLocalClient(nullptr, std::move(app)));
}

std::shared_ptr<config::MempoolConfig> TestConfig() {
  auto cfg = std::make_shared<config::MempoolConfig>();
  cfg->CacheSize = 1000;
  return cfg;
}

ManualConn::ManualConn() = default;
ManualConn::~ManualConn() = default;

abci::client::ReqResPtr ManualConn::CheckTxAsync(const abci::types::RequestCheckTx& req) {
  auto rr = std::make_shared<abci::client::ReqRes>(
      std::make_shared<const abci::types::Request>(abci::types::ToRequestCheckTx(req)));
  std::lock_guard<std::mutex> lk(mu_);
  pending_.push_back(rr);
  return rr;
}

errors::Error ManualConn::Error() const {
  std::lock_guard<std::mutex> lk(mu_);
  return err_;
}

// The returned record is already done, but the queued checks stay unanswered; FlushSync is the
// call that drains them.
abci::client::ReqResPtr ManualConn::FlushAsync() {
  auto rr = std::make_shared<abci::client::ReqRes>(
      std::make_shared<const abci::types::Request>(abci::types::ToRequestFlush()));
  rr->SetDone();
  rr->Done();
  return rr;
}

// Answers the oldest first. The count is read again on each pass, so checks queued by a callback
// during the drain are answered too.
errors::Error ManualConn::FlushSync() {
  while (Pending() > 0) Answer(0, 0);
  return {};
}

void ManualConn::SetResponseCallback(abci::client::Callback cb) {
  std::lock_guard<std::mutex> lk(mu_);
  cb_ = std::move(cb);
}

void ManualConn::SetError(errors::Error e) {
  std::lock_guard<std::mutex> lk(mu_);
  err_ = std::move(e);
}

size_t ManualConn::Pending() const {
  std::lock_guard<std::mutex> lk(mu_);
  return pending_.size();
}

abci::types::CheckTxType ManualConn::TypeAt(size_t i) const {
  std::lock_guard<std::mutex> lk(mu_);
  return pending_.at(i)->Request()->GetCheckTx()->Type;
}

void ManualConn::Answer(size_t i, uint32_t code) {
  abci::client::ReqResPtr rr;
  abci::client::Callback cb;
  {
    // The lock covers only the removal and the copy of the callback. The mutex is not recursive,
    // so a callback that called CheckTxAsync or Pending under it would deadlock.
    std::lock_guard<std::mutex> lk(mu_);
    // An index out of range throws here, before anything is removed. Later requests move down by
    // one: after Answer(0, 0), the former index 1 is index 0.
    rr = pending_.at(i);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    cb = cb_;
  }
  abci::types::ResponseCheckTx r;
  r.Code = code;
  auto res = std::make_shared<const abci::types::Response>(abci::types::ToResponseCheckTx(r));
  if (cb) cb(rr->Request(), res);
  rr->SetResponse(res);
  rr->SetDone();
  rr->Done();
  if (auto own = rr->GetCallback()) own(res);
}

void CheckAll(Mempool& mp, const std::vector<std::string>& txs, const TxInfo& info) {
  for (const auto& tx : txs) {
    auto err = mp.CheckTx(T(tx), nullptr, info);
    EXPECT_FALSE(err) << tx << ": " << err.Text();
  }
}

std::vector<abci::types::ResponseDeliverTx> OkResponses(size_t n) {
  return std::vector<abci::types::ResponseDeliverTx>(n);
}

types::Txs Block(const std::vector<std::string>& txs) {
  types::Txs out;
  for (const auto& tx : txs) out.items.push_back(T(tx));
  return out;
}

void Commit(Mempool& mp, int64_t height, const std::vector<std::string>& txs,
            std::vector<abci::types::ResponseDeliverTx> responses) {
  // An empty list means one default response per transaction; to test failed deliveries, pass the
  // responses explicitly.
  if (responses.empty()) responses = OkResponses(txs.size());
  mp.Lock();
  // EXPECT rather than ASSERT, since a fatal failure would return before Unlock and leave the pool
  // locked.
  EXPECT_FALSE(mp.FlushAppConn());
  EXPECT_FALSE(mp.Update(height, Block(txs), responses, nullptr, nullptr));
  mp.Unlock();
}

std::vector<std::string> Listed(const CListMempool& mp) {
  std::vector<std::string> out;
  for (auto e = mp.TxsFront(); e; e = e->Next()) out.push_back(S(e->Value->tx));
  return out;
}

}  // namespace zyx::vestragraph::mempool::testing_support
