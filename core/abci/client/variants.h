// Reading the variant of a request or response envelope: its name, whether
// a response answers a request, and the payload a Sync form returns.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "core/abci/client/client.h"
#include "core/abci/types/types.h"

namespace zyx::abci::client {

// The wrapper type of the variant, as "*types.Response_CheckTx"; "<nil>"
// for an envelope without one. Names the kinds in the client's errors.
std::string RequestKind(const types::Request& req);
std::string ResponseKind(const types::Response& res);

// True when `res` holds the variant that answers `req`'s (echo for echo,
// check_tx for check_tx, ...); a request without a variant matches nothing.
bool ResMatchesReq(const types::Request& req, const types::Response& res);

namespace detail {

// The alternative whose wrapper holds an Inner is looked up by type rather
// than visited: a visit would instantiate one call per alternative for every
// Inner.
template <class Inner, class W, class V>
void PayloadIfHeld(const V& v, const Inner*& out) {
  if constexpr (std::is_same_v<protowire::detail::VariantInner<W>, Inner>) {
    if (const W* w = std::get_if<W>(&v)) {
      const auto& opt = protowire::detail::kVariantField<W>.Get(*w);
      if (opt) out = &*opt;
    }
  }
}

template <class Inner, class... Ws>
const Inner* PayloadIn(const std::variant<std::monostate, Ws...>& v) {
  const Inner* out = nullptr;
  (PayloadIfHeld<Inner, Ws>(v, out), ...);
  return out;
}

}  // namespace detail

// The payload record of type Inner held by the envelope, or null.
template <class Inner, class Envelope>
const Inner* PayloadOf(const Envelope& env) {
  using Base = typename std::remove_cvref_t<decltype(env.value)>::Base;
  return detail::PayloadIn<Inner>(static_cast<const Base&>(env.value));
}

// The payload as a pointer that shares ownership of the response.
template <class Inner>
std::shared_ptr<const Inner> SharedPayload(const ResponsePtr& res) {
  if (!res) return nullptr;
  const Inner* p = PayloadOf<Inner>(*res);
  if (p == nullptr) return nullptr;
  return std::shared_ptr<const Inner>(res, p);
}

// A response envelope holding the variant of wrapper W with no payload (a
// failed gRPC call's response).
template <class W>
types::Response EmptyVariant() {
  types::Response res;
  res.value = W{};
  return res;
}

}  // namespace zyx::abci::client
