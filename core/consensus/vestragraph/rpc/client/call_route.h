// How the client's route operations call their route: the body of
// BaseRPCClient::CallRoute, for the files that define those operations
// (client.cpp, client_blocks.cpp). Each operation's answer record is
// decoded where its operation is defined; the operations are in two files
// so that no unit decodes every answer type.
#pragma once

#include <memory>
#include <string>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::rpc::client {

template <class R>
errors::Result<R> BaseRPCClient::CallRoute(const std::string& route, const std::string& label,
                                           const lib::types::NamedParams& p) {
  auto kept = std::make_shared<Kept<R>>();
  Keep(kept);
  if (auto err = caller_->Call(route, p, ::zyx::vestragraph::rpc::lib::client::Into(kept->value.get())))
    return errors::WrapPrefix(label, err);
  return *kept->value;
}

}  // namespace zyx::vestragraph::rpc::client
