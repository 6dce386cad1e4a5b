/*
 * Turns the alternative held by an envelope into text, in two forms: a wrapper name for messages
 * and a field name for matching. Requests and responses have different wrapper types, so
 * ResMatchesReq compares field names, which the two sides share.
 */
#include "core/abci/client/variants.h"

#include <string_view>

namespace zyx::abci::client {
namespace {

template <class OneofBase>
std::string WrapperName(const OneofBase& v) {
  return std::visit(
      [](const auto& w) -> std::string {
        using W = std::remove_cvref_t<decltype(w)>;
        if constexpr (std::is_same_v<W, std::monostate>) {
          return "<nil>";
        } else {
          const std::string_view full = W::ZyxName();
          // Keeps what follows the last dot. Without a dot, npos + 1 wraps to 0 and the whole name
          // is kept.
          return "*types." + std::string(full.substr(full.rfind('.') + 1));
        }
      },
      v);
}

// The name of the variant's field ("echo", "check_tx"), empty for none.
template <class OneofBase>
std::string_view FieldName(const OneofBase& v) {
  return std::visit(
      [](const auto& w) -> std::string_view {
        using W = std::remove_cvref_t<decltype(w)>;
        if constexpr (std::is_same_v<W, std::monostate>) {
          return {};
        } else {
          return protowire::detail::kVariantField<W>.json_name;
        }
      },
      v);
}

}  // namespace

std::string RequestKind(const types::Request& req) {
  return WrapperName(static_cast<const types::RequestValue::Base&>(req.value));
}

std::string ResponseKind(const types::Response& res) {
  return WrapperName(static_cast<const types::ResponseValue::Base&>(res.value));
}

bool ResMatchesReq(const types::Request& req, const types::Response& res) {
  const std::string_view want = FieldName(static_cast<const types::RequestValue::Base&>(req.value));
  // Without this check two envelopes holding no variant would match, since both names are empty.
  if (want.empty()) return false;
  return want == FieldName(static_cast<const types::ResponseValue::Base&>(res.value));
}

}  // namespace zyx::abci::client
