/*
 * Joins the route groups into one table; the unsafe ones need a second call on it. Groups assign
 * by name, so a repeated name keeps the later binding.
 */
#include "core/consensus/vestragraph/rpc/core/routes.h"

#include "core/consensus/vestragraph/rpc/core/route_bind.h"

namespace zyx::vestragraph::rpc::core {

FuncMap Routes(std::shared_ptr<const Environment> env) {
  FuncMap r;
  detail::AddMempoolAndEventRoutes(r, env);
  detail::AddInfoRoutes(r, env);
  detail::AddBlockRoutes(r, env);
  return r;
}

void AddUnsafeRoutes(FuncMap& routes, std::shared_ptr<const Environment> env) {
  detail::AddUnsafeInfoRoutes(routes, env);
  detail::AddUnsafeMempoolRoutes(routes, env);
}

}  // namespace zyx::vestragraph::rpc::core
