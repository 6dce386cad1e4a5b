// How the route files put a handler into the table: bound to the one
// environment, with its argument names. The groups live in files of their
// own (routes_*.cpp) because each expands the JSON codec of its results.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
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

// Bind's function, which also answers later through `then`: the handler
// `h` with its result given to a completion rather than returned (for a
// handler that only waits for the application's answer). `then` takes its
// arguments by value: they are moved out of the call's list, which is not
// used after it. Its result is R, or `Later` when given: a record written
// as R's is.
template <class Later = void, class R, class... A>
lib::server::RPCFunc BindLater(
    const std::shared_ptr<const Environment>& env, Result<R> (*h)(const Environment&, const Ctx&, A...),
    std::type_identity_t<void (*)(const std::shared_ptr<const Environment>&, std::decay_t<A>...,
                                  std::function<void(Result<std::conditional_t<std::is_void_v<Later>, R, Later>>)>)>
        then,
    std::string_view names) {
  using Out = std::conditional_t<std::is_void_v<Later>, R, Later>;
  lib::server::RPCFunc rf = Bind(env, h, names);
  rf.call_later = [env, then](const Ctx&, std::vector<std::any>& args, const amino::Codec& cdc, bool laid_out,
                              lib::server::RPCFunc::Done done) {
    if (args.size() < sizeof...(A)) throw errors::Panic("reflect: Call with too few input arguments");
    [&]<size_t... I>(std::index_sequence<I...>) {
      then(env, std::move(std::any_cast<std::decay_t<A>&>(args[I]))...,
           [&cdc, laid_out, done = std::move(done)](Result<Out> r) {
             done(lib::server::OutcomeOf(cdc, std::move(r), laid_out));
           });
    }(std::index_sequence_for<A...>{});
  };
  return rf;
}

// The groups of the table.
void AddInfoRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env);
void AddBlockRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env);
void AddMempoolAndEventRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env);
void AddUnsafeInfoRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env);
void AddUnsafeMempoolRoutes(FuncMap& r, const std::shared_ptr<const Environment>& env);

}  // namespace zyx::vestragraph::rpc::core::detail
