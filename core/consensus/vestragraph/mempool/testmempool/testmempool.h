// Test helpers of the mempool's tests (the node RPC's handler tests use
// them too): a controllable application, a connection whose answers the
// test releases one by one, and pools over either. Nothing here ships; the
// bodies are in testmempool.cpp, so a test unit that uses them compiles
// only these declarations.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/abci/types/application.h"
#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"

namespace zyx::vestragraph::mempool::testing_support {

types::Tx T(const std::string& s);
std::string S(const types::Tx& tx);
std::vector<std::string> Texts(const types::Txs& txs);

// Accepts every transaction but those starting with "bad" and those put in
// Refuse; each wants as much gas as it has bytes.
class TestApp : public abci::types::BaseApplication {
 public:
  TestApp();
  ~TestApp() override;
  abci::types::ResponseCheckTx CheckTx(abci::types::RequestCheckTx req) override;
  void Refuse(const std::string& tx);
  int Rechecks() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> refused_;
  int rechecks_ = 0;
};

proxy::AppConnMempoolPtr LocalConn(std::shared_ptr<abci::types::Application> app);

std::shared_ptr<config::MempoolConfig> TestConfig();

// A mempool connection that answers only when the test says so, in any
// order it likes, as a client would: the connection-wide callback first,
// then the record's own.
class ManualConn final : public proxy::AppConnMempool {
 public:
  ManualConn();
  ~ManualConn() override;
  abci::client::ReqResPtr CheckTxAsync(const abci::types::RequestCheckTx& req) override;
  errors::Error Error() const override;
  abci::client::ReqResPtr FlushAsync() override;
  // Answers everything still pending with code 0.
  errors::Error FlushSync() override;
  void SetResponseCallback(abci::client::Callback cb) override;

  void SetError(errors::Error e);
  size_t Pending() const;
  // The type of the pending request at `i`.
  abci::types::CheckTxType TypeAt(size_t i) const;
  // Answers the pending request at `i` with `code`.
  void Answer(size_t i, uint32_t code);

 private:
  mutable std::mutex mu_;
  std::deque<abci::client::ReqResPtr> pending_;
  abci::client::Callback cb_;
  errors::Error err_;
};

// Checks the transactions in (the test fails on an error).
void CheckAll(Mempool& mp, const std::vector<std::string>& txs, const TxInfo& info = {});

// One successful answer per transaction.
std::vector<abci::types::ResponseDeliverTx> OkResponses(size_t n);

types::Txs Block(const std::vector<std::string>& txs);

// Update as the block executor runs it: under the pool lock.
void Commit(Mempool& mp, int64_t height, const std::vector<std::string>& txs,
            std::vector<abci::types::ResponseDeliverTx> responses = {});

// The listed transactions, front to back.
std::vector<std::string> Listed(const CListMempool& mp);

}  // namespace zyx::vestragraph::mempool::testing_support
