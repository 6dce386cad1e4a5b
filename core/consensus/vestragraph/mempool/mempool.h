// The node's transaction pool: what the block executor, the consensus core
// and the RPC routes use. `CListMempool` (clist_mempool.h) is the node's
// pool; the no-op pool (core/consensus/vestragraph/mock) holds nothing and
// serves the replay of stored blocks.
//
//   mp.Lock();
//   if (auto err = mp.FlushAppConn()) ...;   // every answer is in
//   ... commit the block with the application ...
//   mp.Update(height, block.Body, deliver_tx_responses, PreCheckAminoMaxBytes(max_bytes),
//             PostCheckMaxGas(max_gas));
//   mp.Unlock();
//
// Errors of CheckTx: ErrTxInCache, ErrMempoolIsFull, ErrTxTooLarge,
// ErrPreCheck (errors.h), or the application connection's error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/abci/types/responses.h"
#include "core/consensus/vestragraph/mempool/errors.h"
#include "core/consensus/vestragraph/types/tx.h"
#include "libs/errors/errors.h"
#include "libs/sync/queue.h"

namespace zyx::abci::types {
struct Response;
}  // namespace zyx::abci::types

namespace zyx::vestragraph::mempool {

// Who sent a transaction. SenderID is the peer's number in the mempool
// reactor; 0 (and an empty SenderP2PID) for senders that are not peers, as
// the RPC routes.
struct TxInfo {
  uint16_t SenderID = 0;
  std::string SenderP2PID{};
};

// Run before a transaction goes to the application; an error rejects it.
using PreCheckFunc = std::function<errors::Error(const types::Tx&)>;
// Run on the application's answer; an error rejects the transaction.
using PostCheckFunc = std::function<errors::Error(const types::Tx&, const abci::types::ResponseCheckTx&)>;
// Gets the application's answer to a CheckTx once the pool has handled it
// (the same type as abci::client::ResponseCallback).
using CheckTxCallback = std::function<void(const std::shared_ptr<const abci::types::Response>&)>;

// The transactions-available signal carries no value.
using TxsAvailableChan = sync::Queue<std::monostate>;

class Mempool {
 public:
  virtual ~Mempool() = default;

  // Queues the transaction for the application's check and returns without
  // waiting for the answer; `cb` (may be empty) gets the answer.
  virtual errors::Error CheckTx(const types::Tx& tx, CheckTxCallback cb, const TxInfo& info) = 0;
  virtual void CloseWAL() = 0;
  // Makes the transactions-available signal (capacity 1).
  virtual void EnableTxsAvailable() = 0;
  // Empties the pool and its cache (the node's unsafe flush route).
  virtual void Flush() = 0;
  // Waits until the application has answered every request sent so far.
  virtual errors::Error FlushAppConn() = 0;
  // Opens the write-ahead log; a directory or file that cannot be made is
  // fatal (errors::Panic).
  virtual void InitWAL() = 0;
  // The pool lock: held by the block executor around FlushAppConn, the
  // application's commit and Update.
  virtual void Lock() = 0;
  // Transactions from the front not handed out by an earlier reap, within
  // the bytes (each with its amino overhead) and gas; a negative limit is no
  // limit of that kind. What it returns counts as handed out.
  virtual types::Txs ReapMaxBytesMaxGas(int64_t maxBytes, int64_t maxGas) = 0;
  // The first `max` transactions (all when negative), handed out or not.
  virtual types::Txs ReapMaxTxs(int max) = 0;
  virtual int Size() const = 0;
  // The transactions-available signal; none until EnableTxsAvailable.
  virtual std::optional<TxsAvailableChan> TxsAvailable() const = 0;
  virtual int64_t TxsBytes() const = 0;
  virtual void Unlock() = 0;
  // With the pool lock held: removes the block's transactions (one answer
  // per transaction, in block order), replaces the checks that are given
  // and starts a recheck or raises the signal. Always no error.
  virtual errors::Error Update(int64_t height, const types::Txs& txs,
                               const std::vector<abci::types::ResponseDeliverTx>& deliverTxResponses,
                               PreCheckFunc preCheck, PostCheckFunc postCheck) = 0;
};
using MempoolPtr = std::shared_ptr<Mempool>;

// The bytes a transaction takes in an event's amino form beyond its own: 1
// plus the length of its byte count as an unsigned varint.
int64_t AminoOverheadForTx(const types::Tx& tx);

// Refuses a transaction whose length plus amino overhead exceeds maxBytes:
// "tx size (including amino overhead) is too big: %d, max: %d".
PreCheckFunc PreCheckAminoMaxBytes(int64_t maxBytes);
// Refuses an answer with a negative GasWanted ("gas wanted %d is negative")
// or one above maxGas ("gas wanted %d is greater than max gas %d"); maxGas -1
// passes every answer.
PostCheckFunc PostCheckMaxGas(int64_t maxGas);

}  // namespace zyx::vestragraph::mempool
