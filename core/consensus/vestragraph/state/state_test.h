// Builders shared by the state package's tests: genesis documents over
// deterministic keys, and a mempool that records what the executor asks of
// it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/mempool/mempool.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/test_util.h"

namespace zyx::vestragraph::state::testing_support {

using types::testing::KeyFromSeed;

// A chain "test-chain" from 2020-01-01 whose validators are the keys of the
// seeds, each with power 10.
inline types::GenesisDoc Genesis(const std::vector<uint8_t>& seeds) {
  types::GenesisDoc doc;
  doc.ChainID = "test-chain";
  doc.GenesisTime = time::FromCivil(2020, 1, 1);
  for (uint8_t s : seeds) {
    types::GenesisValidator v;
    v.PubKey = KeyFromSeed(s)->PubKey();
    v.Power = 10;
    v.Name = "v" + std::to_string(s);
    doc.Validators.push_back(v);
  }
  return doc;
}

inline State GenesisState(const std::vector<uint8_t>& seeds) { return errors::Must(MakeGenesisState(Genesis(seeds))); }

// Records the executor's calls in order ("Lock", "FlushAppConn", "Update 3",
// "Unlock", "Reap 100 -1"); hands out `reap` once. An optional `onLock` and
// `onUpdate` let a test observe what else happens meanwhile. CheckTx holds
// the pool lock while it calls `check`, as the node's pool does.
class RecordingMempool final : public mempool::Mempool {
 public:
  errors::Error CheckTx(const types::Tx& tx, mempool::CheckTxCallback, const mempool::TxInfo&) override {
    std::lock_guard<std::mutex> pool(lock_);
    if (check) check(tx);
    return {};
  }
  void CloseWAL() override {}
  void EnableTxsAvailable() override {}
  void Flush() override {}
  errors::Error FlushAppConn() override {
    Note("FlushAppConn");
    return flushErr;
  }
  void InitWAL() override {}
  void Lock() override {
    lock_.lock();
    Note("Lock");
  }
  types::Txs ReapMaxBytesMaxGas(int64_t maxBytes, int64_t maxGas) override {
    Note("Reap " + std::to_string(maxBytes) + " " + std::to_string(maxGas));
    return std::exchange(reap, types::Txs{});
  }
  types::Txs ReapMaxTxs(int) override { return {}; }
  int Size() const override { return 0; }
  std::optional<mempool::TxsAvailableChan> TxsAvailable() const override { return std::nullopt; }
  int64_t TxsBytes() const override { return 0; }
  void Unlock() override {
    Note("Unlock");
    lock_.unlock();
  }
  errors::Error Update(int64_t height, const types::Txs& txs, const std::vector<abci::types::ResponseDeliverTx>&,
                       mempool::PreCheckFunc, mempool::PostCheckFunc) override {
    Note("Update " + std::to_string(height) + " " + std::to_string(txs.size()));
    if (onUpdate) onUpdate();
    return {};
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }

  types::Txs reap;
  errors::Error flushErr;
  std::function<void(const types::Tx&)> check;
  std::function<void()> onUpdate;

 private:
  void Note(std::string what) {
    std::lock_guard<std::mutex> l(mu_);
    calls_.push_back(std::move(what));
  }
  std::mutex lock_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace zyx::vestragraph::state::testing_support
