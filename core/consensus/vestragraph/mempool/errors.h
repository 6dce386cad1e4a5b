// The mempool's refusals. The client's broadcast path recognises the first
// three by their lower-cased texts, so the texts are part of the node's
// interface and must not change.
//
//   auto err = mp.CheckTx(tx, nullptr, {});
//   if (err.Is(mempool::ErrTxInCache())) ...;
//   if (mempool::IsErr<mempool::ErrMempoolIsFull>(err)) ...;
//
// A kind's error value is its text wrapped around the kind's marker, so
// IsErr answers for the value itself, not for errors that wrap it.
#pragma once

#include <cstdint>
#include <string>

#include "libs/errors/errors.h"
#include "libs/errors/kind.h"

namespace zyx::vestragraph::mempool {

ZYX_SENTINEL(ErrTxInCache, "tx already exists in cache")

using ::zyx::errors::IsErr;

// "mempool is full: number of txs %d (max: %d), total txs bytes %d (max: %d)".
struct ErrMempoolIsFull {
  int numTxs = 0;
  int maxTxs = 0;
  int64_t txsBytes = 0;
  int64_t maxTxsBytes = 0;
  std::string Error() const;
  ZYX_ERROR_KIND(ErrMempoolIsFull)
};

// "Tx too large. Max size is %d, but got %d".
struct ErrTxTooLarge {
  int max = 0;
  int actual = 0;
  std::string Error() const;
  ZYX_ERROR_KIND(ErrTxTooLarge)
};

// A failed pre-check; its text is the reason's.
struct ErrPreCheck {
  errors::Error Reason{};
  std::string Error() const { return Reason.Text(); }
  ZYX_ERROR_KIND(ErrPreCheck)
};

}  // namespace zyx::vestragraph::mempool
