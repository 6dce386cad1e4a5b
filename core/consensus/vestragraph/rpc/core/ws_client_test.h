// The route tests' websocket client: dialled to a test node's servers, its
// next response awaited, and the subscription parameters.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"
#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"
#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "libs/errors/errors.h"
#include "libs/sync/context.h"
#include "libs/sync/select.h"

namespace zyx::vestragraph::rpc::core::testing_support {

inline const sync::Context kBg = sync::Context::Background();

// The next response, or none within 20 s.
inline std::optional<lib::types::RPCResponse> NextResponse(lib::client::WSClient& c) {
  std::optional<lib::types::RPCResponse> r;
  sync::Select sel;
  sel.Receive(c.ResponsesCh(), r);
  sel.Timeout(std::chrono::seconds(20));
  sel.Run();
  return r;
}

inline std::shared_ptr<lib::client::WSClient> DialWS(testnode::TestNode& node) {
  auto c = errors::Must(lib::client::NewWSClient(node.Addr(), "/websocket"));
  c->SetCodec(node.cdc);
  EXPECT_FALSE(c->OnStart());
  return c;
}

inline lib::types::NamedParams Query(const std::string& q) { return {{"query", lib::types::Param::Of(q)}}; }

}  // namespace zyx::vestragraph::rpc::core::testing_support
