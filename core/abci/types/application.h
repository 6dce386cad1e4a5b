// The application side of the ABCI: one operation per request kind that
// reaches an application, and the base application that answers each with
// an empty response. Failures travel inside the responses (a non-zero code).
#pragma once

#include "core/abci/types/methods.h"
#include "core/abci/types/types.h"

namespace zyx::abci::types {

class Application {
 public:
  virtual ~Application() = default;

#define ZYX_ABCI_APPLICATION_METHOD(Name, Params, AppParams, Args) virtual Response##Name Name AppParams = 0;
  ZYX_ABCI_APP_METHODS(ZYX_ABCI_APPLICATION_METHOD)
#undef ZYX_ABCI_APPLICATION_METHOD
};

// Stateless: accepts every transaction, commits no application hash and
// answers every query with code 0 and no value. Any thread may call it.
class BaseApplication : public Application {
 public:
#define ZYX_ABCI_BASE_METHOD(Name, Params, AppParams, Args) \
  Response##Name Name AppParams override { return {}; }
  ZYX_ABCI_APP_METHODS(ZYX_ABCI_BASE_METHOD)
#undef ZYX_ABCI_BASE_METHOD
};

}  // namespace zyx::abci::types
