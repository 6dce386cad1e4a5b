/*
 * Both routers keep a map from route name to function: AddRoute vets the name through
 * CheckNewRoute and then stores, while Route returns a copy of the function or an empty one, which
 * a caller must test before calling.
 */
#include "framework/chain-app/baseapp/router.h"

#include "libs/format/format.h"

namespace zyx::sdk::baseapp {

namespace {

// Both routers check a new route the same way, in this order.
template <class Map>
void CheckNewRoute(const Map& routes, const std::string& path) {
  if (!IsAlphaNumeric(path)) {
    throw errors::Panic(errors::Error::New("route expressions can only contain alphanumeric characters"));
  }
  auto it = routes.find(path);
  // A name whose stored function is empty counts as free, so a later AddRoute may fill it; only a
  // callable entry panics.
  if (it != routes.end() && it->second) {
    throw errors::Panic(errors::Error::New(format::Sprintf("route %s has already been initialized", path)));
  }
}

}  // namespace

bool IsAlphaNumeric(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

Router& Router::AddRoute(const std::string& path, Handler h) {
  // Checking comes first because operator[] inserts: a panic then leaves the map as it was.
  CheckNewRoute(routes_, path);
  routes_[path] = std::move(h);
  return *this;
}

Handler Router::Route(const types::Context&, std::string_view path) const {
  auto it = routes_.find(path);
  return it == routes_.end() ? Handler() : it->second;
}

QueryRouter& QueryRouter::AddRoute(const std::string& path, Querier q) {
  CheckNewRoute(routes_, path);
  routes_[path] = std::move(q);
  return *this;
}

Querier QueryRouter::Route(std::string_view path) const {
  auto it = routes_.find(path);
  return it == routes_.end() ? Querier() : it->second;
}

Router NewRouter() { return Router(); }
QueryRouter NewQueryRouter() { return QueryRouter(); }

}  // namespace zyx::sdk::baseapp
