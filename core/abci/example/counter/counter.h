// The counter example application: counts delivered transactions and
// commits. In serial mode every transaction is a nonce (at most 8 bytes,
// big-endian) that must equal the count of transactions delivered so far.
// Nothing is persisted. Calls must come one at a time (the local client's
// lock does that).
//
//   auto app = std::make_shared<counter::Application>(/*serial=*/true);
#pragma once

#include <cstdint>

#include "core/abci/types/application.h"

namespace zyx::abci::example::counter {

class Application : public types::BaseApplication {
 public:
  explicit Application(bool serial = false) : serial_(serial) {}

  // {"hashes":<commits>,"txs":<delivered>} as the data.
  types::ResponseInfo Info(types::RequestInfo req) override;
  // "serial" = "on" switches serial mode on; nothing switches it off.
  types::ResponseSetOption SetOption(types::RequestSetOption req) override;
  types::ResponseDeliverTx DeliverTx(types::RequestDeliverTx req) override;
  // Never changes a count: nonces at or above the count pass.
  types::ResponseCheckTx CheckTx(types::RequestCheckTx req) override;
  // The data is the transaction count as 8 bytes big-endian, none while 0.
  types::ResponseCommit Commit() override;
  // Paths "hash" and "tx" answer the counts in decimal.
  types::ResponseQuery Query(types::RequestQuery req) override;

  bool Serial() const { return serial_; }

 private:
  int64_t hashCount_ = 0;
  int64_t txCount_ = 0;
  bool serial_ = false;
};

}  // namespace zyx::abci::example::counter
