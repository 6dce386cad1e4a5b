// The no-op mempool: holds nothing and does nothing. The consensus
// handshake gives it to the block executor that replays stored blocks to
// the application, so that the replay leaves the node's own pool alone.
#pragma once

#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/mempool/mempool.h"
#include "libs/sync/signal.h"

namespace zyx::vestragraph::mock {

class Mempool final : public mempool::Mempool {
 public:
  // No error; the callback is never called.
  errors::Error CheckTx(const types::Tx&, mempool::CheckTxCallback, const mempool::TxInfo&) override { return {}; }
  void CloseWAL() override {}
  void EnableTxsAvailable() override {}
  void Flush() override {}
  errors::Error FlushAppConn() override { return {}; }
  void InitWAL() override {}
  void Lock() override {}
  types::Txs ReapMaxBytesMaxGas(int64_t, int64_t) override { return {}; }
  types::Txs ReapMaxTxs(int) override { return {}; }
  int Size() const override { return 0; }
  // A new signal without room that is never written.
  std::optional<mempool::TxsAvailableChan> TxsAvailable() const override { return mempool::TxsAvailableChan(0); }
  int64_t TxsBytes() const override { return 0; }
  void Unlock() override {}
  errors::Error Update(int64_t, const types::Txs&, const std::vector<abci::types::ResponseDeliverTx>&,
                       mempool::PreCheckFunc, mempool::PostCheckFunc) override {
    return {};
  }

  // No element, and a wait that never ends: nothing is ever listed.
  mempool::TxElement TxsFront() const { return nullptr; }
  sync::Signal TxsWaitChan() const { return {}; }
};

}  // namespace zyx::vestragraph::mock
