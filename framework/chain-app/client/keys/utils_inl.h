// Template bodies of utils.h (which includes this file at its end).
#pragma once

#include "framework/chain-app/client/keys/utils.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::client::keys {

template <class T>
errors::Result<std::string> MarshalKeysJSON(const T& v) {
  if (cli::Config().GetBool(kFlagIndent)) return amino::json::MarshalJSONIndent(KeysCdc(), v, "", "  ");
  return amino::json::MarshalJSON(KeysCdc(), v);
}

}  // namespace zyx::sdk::client::keys
