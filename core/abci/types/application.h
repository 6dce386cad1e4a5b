// The application side of the ABCI: one operation per request kind that
// reaches an application, and the base application that answers each with
// an empty response. Failures travel inside the responses (a non-zero code).
#pragma once

#include "core/abci/types/types.h"

namespace zyx::abci::types {

class Application {
 public:
  virtual ~Application() = default;

  virtual ResponseBeginBlock BeginBlock(RequestBeginBlock req) = 0;
  virtual ResponseCheckTx CheckTx(RequestCheckTx req) = 0;
  virtual ResponseCommit Commit() = 0;
  virtual ResponseDeliverTx DeliverTx(RequestDeliverTx req) = 0;
  virtual ResponseEndBlock EndBlock(RequestEndBlock req) = 0;
  virtual ResponseInfo Info(RequestInfo req) = 0;
  virtual ResponseInitChain InitChain(RequestInitChain req) = 0;
  virtual ResponseQuery Query(RequestQuery req) = 0;
  virtual ResponseSetOption SetOption(RequestSetOption req) = 0;
};

// Stateless: accepts every transaction, commits no application hash and
// answers every query with code 0 and no value. Any thread may call it.
class BaseApplication : public Application {
 public:
  ResponseBeginBlock BeginBlock(RequestBeginBlock) override { return {}; }
  ResponseCheckTx CheckTx(RequestCheckTx) override { return {}; }
  ResponseCommit Commit() override { return {}; }
  ResponseDeliverTx DeliverTx(RequestDeliverTx) override { return {}; }
  ResponseEndBlock EndBlock(RequestEndBlock) override { return {}; }
  ResponseInfo Info(RequestInfo) override { return {}; }
  ResponseInitChain InitChain(RequestInitChain) override { return {}; }
  ResponseQuery Query(RequestQuery) override { return {}; }
  ResponseSetOption SetOption(RequestSetOption) override { return {}; }
};

}  // namespace zyx::abci::types
