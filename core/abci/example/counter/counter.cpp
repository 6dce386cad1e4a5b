/*
 * Checks transactions against a running count while serial mode is on and accepts any bytes while
 * it is off. DeliverTx raises the transaction count and Commit the commit count; Info and Query
 * report both. CheckTx compares with the count DeliverTx advances, so its verdict can be outdated
 * by the next delivery.
 */
#include "core/abci/example/counter/counter.h"

#include <string>
#include <vector>

#include "core/abci/example/code/code.h"
#include "libs/format/format.h"

namespace zyx::abci::example::counter {

namespace {

const std::vector<uint8_t>& TxOf(const types::Bytes& tx) {
  // Static, so the reference returned for an absent transaction stays valid after the call.
  static const std::vector<uint8_t> kEmpty;
  return tx ? *tx : kEmpty;
}

// The transaction as a big-endian number right-aligned in 8 bytes; only
// called on transactions of at most 8 bytes.
uint64_t TxValue(const std::vector<uint8_t>& tx) {
  uint64_t v = 0;
  // Bytes 01 02 give (1 << 8) | 2 = 258. An empty transaction gives 0 and so passes as the first
  // nonce.
  for (uint8_t b : tx) v = (v << 8) | b;
  return v;
}

std::string TooLong(size_t n) { return format::Sprintf("Max tx size is 8 bytes, got %d", n); }

}  // namespace

types::ResponseInfo Application::Info(types::RequestInfo) {
  types::ResponseInfo res;
  res.Data = format::Sprintf("{\"hashes\":%v,\"txs\":%v}", hashCount_, txCount_);
  return res;
}

types::ResponseSetOption Application::SetOption(types::RequestSetOption req) {
  if (req.Key == "serial" && req.Value == "on") serial_ = true;
  return {};
}

types::ResponseDeliverTx Application::DeliverTx(types::RequestDeliverTx req) {
  const auto& tx = TxOf(req.Tx);
  types::ResponseDeliverTx res;
  if (serial_) {
    // Must come before TxValue: a ninth byte would shift the first one out of the 64 bits.
    if (tx.size() > 8) {
      res.Code = code::kCodeTypeEncodingError;
      res.Log = TooLong(tx.size());
      return res;
    }
    const uint64_t value = TxValue(tx);
    if (value != static_cast<uint64_t>(txCount_)) {
      res.Code = code::kCodeTypeBadNonce;
      res.Log = format::Sprintf("Invalid nonce. Expected %v, got %v", txCount_, value);
      return res;
    }
  }
  // Rejected transactions have returned by now, so they leave the expected nonce as it was.
  ++txCount_;
  return res;
}

types::ResponseCheckTx Application::CheckTx(types::RequestCheckTx req) {
  const auto& tx = TxOf(req.Tx);
  types::ResponseCheckTx res;
  if (serial_) {
    if (tx.size() > 8) {
      res.Code = code::kCodeTypeEncodingError;
      res.Log = TooLong(tx.size());
      return res;
    }
    const uint64_t value = TxValue(tx);
    // Only a lower bound: at count 4, nonce 3 is refused while 4 and 9 pass.
    if (value < static_cast<uint64_t>(txCount_)) {
      res.Code = code::kCodeTypeBadNonce;
      res.Log = format::Sprintf("Invalid nonce. Expected >= %v, got %v", txCount_, value);
      return res;
    }
  }
  return res;
}

types::ResponseCommit Application::Commit() {
  ++hashCount_;
  types::ResponseCommit res;
  // The commit has already been counted, even though it returns no data.
  if (txCount_ == 0) return res;
  std::vector<uint8_t> hash(8);
  const auto n = static_cast<uint64_t>(txCount_);
  // The shift runs from 56 down to 0, so the highest byte comes first.
  for (int i = 0; i < 8; ++i) hash[i] = static_cast<uint8_t>(n >> (56 - 8 * i));
  res.Data = std::move(hash);
  return res;
}

types::ResponseQuery Application::Query(types::RequestQuery req) {
  types::ResponseQuery res;
  if (req.Path == "hash") {
    const std::string v = std::to_string(hashCount_);
    res.Value = std::vector<uint8_t>(v.begin(), v.end());
  } else if (req.Path == "tx") {
    const std::string v = std::to_string(txCount_);
    res.Value = std::vector<uint8_t>(v.begin(), v.end());
  } else {
    res.Log = format::Sprintf("Invalid query path. Expected hash or tx, got %v", req.Path);
  }
  return res;
}

}  // namespace zyx::abci::example::counter
