// How the route files put a handler into the table: bound to the one
// environment, with its argument names. The groups live in files of their
// own (routes_*.cpp) because each expands the JSON codec of its results.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "core/consensus/vestragraph/rpc/core/handlers.h"
#include "core/consensus/vestragraph/rpc/core/routes.h"

namespace zyx::vestragraph::rpc::core::detail {

template <class R, class... A>
lib::server::RPCFunc Bind(const std::shared_ptr<const Environment>& env,
                          Result<R> (*h)(const Environment&, const Ctx&, A...), std::string_view names,
                          bool wsOnly = false) {
  std::function<Result<R>(const Ctx&, A...)> f = [env, h](const Ctx& ctx, A... args) {
    return h(*env, ctx, std::forward<A>(args)...);
  };
  return wsOnly ? lib::server::NewWSRPCFunc(std::move(f), names) : lib::server::NewRPCFunc(std::move(f), names);
}

// The groups of the table.
void AddInfoRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env);
void AddBlockRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env);
void AddMempoolAndEventRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env);
void AddUnsafeInfoRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env);
void AddUnsafeMempoolRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env);

}  // namespace zyx::vestragraph::rpc::core::detail
