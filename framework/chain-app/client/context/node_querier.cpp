/*
 * Forwards a query to the held context and repacks its value and height, passing both along with
 * the error so a refusal still reports its height.
 */
#include "framework/chain-app/client/context/node_querier.h"

namespace zyx::sdk::client::context {

errors::Result<ContextNodeQuerier::Answer> ContextNodeQuerier::QueryWithData(const std::string& path,
                                                                             const std::vector<uint8_t>& data) const {
  auto res = ctx_.QueryWithData(path, data);
  Answer a;
  a.result = std::move(res.value.value);
  a.height = res.value.height;
  return {std::move(a), res.err};
}

}  // namespace zyx::sdk::client::context
