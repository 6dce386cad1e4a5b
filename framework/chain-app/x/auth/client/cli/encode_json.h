// A record as the codec's JSON, indented on request: what the signing
// commands print.
#pragma once

#include <string>

#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::auth::client::cli::detail {

template <class T>
errors::Result<std::string> EncodeJSON(const amino::Codec& cdc, const T& v, bool indent) {
  if (indent) return amino::json::MarshalJSONIndent(cdc, v, "", "  ");
  return amino::json::MarshalJSON(cdc, v);
}

}  // namespace zyx::sdk::auth::client::cli::detail
