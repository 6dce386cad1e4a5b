// The message router and the query router: a module registers its route
// under its name, and the application looks the route up when a message or
// a query arrives.
//
//   Router r;
//   r.AddRoute("bank", bank_handler).AddRoute("staking", staking_handler);
//   if (auto h = r.Route(ctx, msg->Route())) auto res = h(ctx, msg);
//
// Route names are one or more ASCII letters or digits. A bad name, or a name
// already taken on the same router, is a set-up fault: errors::Panic, the
// router unchanged. Routers are filled at start-up and only read afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/abci/types/requests.h"
#include "framework/chain-app/types/context.h"
#include "framework/chain-app/types/result.h"
#include "framework/chain-app/types/tx_msg.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::baseapp {

// Executes one message: a result (or none) and an error.
using Handler = std::function<errors::Result<std::optional<types::Result>>(
    const types::Context&, const std::shared_ptr<const types::Msg>&)>;

// Answers one module query: the path parts after the module name, the query.
using Querier = std::function<errors::Result<std::vector<uint8_t>>(
    const types::Context&, const std::vector<std::string>&, const abci::types::RequestQuery&)>;

// True when the name is one or more ASCII letters or digits.
bool IsAlphaNumeric(std::string_view name);

class Router {
 public:
  // Stores the handler under the name; returns the router for chaining.
  Router& AddRoute(const std::string& path, Handler h);
  // The handler stored under the name, or an empty function. The context is
  // not consulted.
  Handler Route(const types::Context& ctx, std::string_view path) const;

 private:
  std::map<std::string, Handler, std::less<>> routes_;
};

class QueryRouter {
 public:
  QueryRouter& AddRoute(const std::string& path, Querier q);
  // The function stored under the name, or an empty function.
  Querier Route(std::string_view path) const;

 private:
  std::map<std::string, Querier, std::less<>> routes_;
};

Router NewRouter();
QueryRouter NewQueryRouter();

}  // namespace zyx::sdk::baseapp
