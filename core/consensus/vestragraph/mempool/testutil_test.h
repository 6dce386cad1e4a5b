// Test helpers of this package: a controllable application, a connection
// whose answers the test releases one by one, and pools over either.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/abci/client/local_client.h"
#include "core/abci/types/application.h"
#include "core/abci/types/framing.h"
#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"

namespace zyx::vestragraph::mempool::testing_support {

inline types::Tx T(const std::string& s) { return types::Tx(std::vector<uint8_t>(s.begin(), s.end())); }
inline std::string S(const types::Tx& tx) { return std::string(tx.bytes.begin(), tx.bytes.end()); }
inline std::vector<std::string> Texts(const types::Txs& txs) {
  std::vector<std::string> out;
  for (const auto& tx : txs.items) out.push_back(S(tx));
  return out;
}

// Accepts every transaction but those starting with "bad" and those put in
// Refuse; each wants as much gas as it has bytes.
class TestApp : public abci::types::BaseApplication {
 public:
  abci::types::ResponseCheckTx CheckTx(abci::types::RequestCheckTx req) override {
    const std::string tx = req.Tx ? std::string(req.Tx->begin(), req.Tx->end()) : "";
    abci::types::ResponseCheckTx res;
    res.GasWanted = static_cast<int64_t>(tx.size());
    std::lock_guard<std::mutex> lk(mu_);
    if (tx.rfind("bad", 0) == 0 || refused_.count(tx)) res.Code = 1;
    if (req.Type == abci::types::CheckTxType::Recheck) ++rechecks_;
    return res;
  }
  void Refuse(const std::string& tx) {
    std::lock_guard<std::mutex> lk(mu_);
    refused_.insert(tx);
  }
  int Rechecks() const {
    std::lock_guard<std::mutex> lk(mu_);
    return rechecks_;
  }

 private:
  mutable std::mutex mu_;
  std::set<std::string> refused_;
  int rechecks_ = 0;
};

inline proxy::AppConnMempoolPtr LocalConn(std::shared_ptr<abci::types::Application> app) {
  return proxy::NewAppConnMempool(abci::client::NewLocalClient(nullptr, std::move(app)));
}

inline std::shared_ptr<config::MempoolConfig> TestConfig() {
  auto cfg = std::make_shared<config::MempoolConfig>();
  cfg->CacheSize = 1000;
  return cfg;
}

// A mempool connection that answers only when the test says so, in any
// order it likes, as a client would: the connection-wide callback first,
// then the record's own.
class ManualConn final : public proxy::AppConnMempool {
 public:
  abci::client::ReqResPtr CheckTxAsync(const abci::types::RequestCheckTx& req) override {
    auto rr = std::make_shared<abci::client::ReqRes>(
        std::make_shared<const abci::types::Request>(abci::types::ToRequestCheckTx(req)));
    std::lock_guard<std::mutex> lk(mu_);
    pending_.push_back(rr);
    return rr;
  }
  errors::Error Error() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return err_;
  }
  abci::client::ReqResPtr FlushAsync() override {
    auto rr = std::make_shared<abci::client::ReqRes>(
        std::make_shared<const abci::types::Request>(abci::types::ToRequestFlush()));
    rr->SetDone();
    rr->Done();
    return rr;
  }
  // Answers everything still pending with code 0.
  errors::Error FlushSync() override {
    while (Pending() > 0) Answer(0, 0);
    return {};
  }
  void SetResponseCallback(abci::client::Callback cb) override {
    std::lock_guard<std::mutex> lk(mu_);
    cb_ = std::move(cb);
  }

  void SetError(errors::Error e) {
    std::lock_guard<std::mutex> lk(mu_);
    err_ = std::move(e);
  }
  size_t Pending() const {
    std::lock_guard<std::mutex> lk(mu_);
    return pending_.size();
  }
  // The type of the pending request at `i`.
  abci::types::CheckTxType TypeAt(size_t i) const {
    std::lock_guard<std::mutex> lk(mu_);
    return pending_.at(i)->Request()->GetCheckTx()->Type;
  }
  // Answers the pending request at `i` with `code`.
  void Answer(size_t i, uint32_t code) {
    abci::client::ReqResPtr rr;
    abci::client::Callback cb;
    {
      std::lock_guard<std::mutex> lk(mu_);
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

 private:
  mutable std::mutex mu_;
  std::deque<abci::client::ReqResPtr> pending_;
  abci::client::Callback cb_;
  errors::Error err_;
};

// Checks the transactions in (the test fails on an error).
inline void CheckAll(Mempool& mp, const std::vector<std::string>& txs, const TxInfo& info = {}) {
  for (const auto& tx : txs) {
    auto err = mp.CheckTx(T(tx), nullptr, info);
    EXPECT_FALSE(err) << tx << ": " << err.Text();
  }
}

// One successful answer per transaction.
inline std::vector<abci::types::ResponseDeliverTx> OkResponses(size_t n) {
  return std::vector<abci::types::ResponseDeliverTx>(n);
}

inline types::Txs Block(const std::vector<std::string>& txs) {
  types::Txs out;
  for (const auto& tx : txs) out.items.push_back(T(tx));
  return out;
}

// Update as the block executor runs it: under the pool lock.
inline void Commit(Mempool& mp, int64_t height, const std::vector<std::string>& txs,
                   std::vector<abci::types::ResponseDeliverTx> responses = {}) {
  if (responses.empty()) responses = OkResponses(txs.size());
  mp.Lock();
  EXPECT_FALSE(mp.FlushAppConn());
  EXPECT_FALSE(mp.Update(height, Block(txs), responses, nullptr, nullptr));
  mp.Unlock();
}

// The listed transactions, front to back.
inline std::vector<std::string> Listed(const CListMempool& mp) {
  std::vector<std::string> out;
  for (auto e = mp.TxsFront(); e; e = e->Next()) out.push_back(S(e->Value->tx));
  return out;
}

}  // namespace zyx::vestragraph::mempool::testing_support
