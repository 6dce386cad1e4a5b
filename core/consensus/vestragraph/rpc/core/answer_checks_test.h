// The body of the laid-out answers' check of one answer type, for the files
// that compile it for their types (answer_checks_*_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/core/answers_laid_out_test.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/recorder_test.h"
#include "core/consensus/vestragraph/rpc/lib/server/rpc_func.h"

namespace zyx::vestragraph::rpc::core::testing_support {

namespace ls = lib::server;

// Runs n random values of one answer type through a route function twice, laid out and compact,
// and compares the HTTP bodies, single and batched, with the two passes over the compact answer.
// The filler carries its random state from call to call, so a seed repeats a failure just when the
// checks run in the same order.
template <class R>
void CheckAnswers(const amino::Codec& cdc, Filler& fill, int n, const char* name,
                  const std::function<void(R&)>& adjust) {
  R value;
  // Captures value by reference: built once, it returns whatever the current round put there.
  ls::RPCFunc rf = ls::NewRPCFunc([&value](const lt::Context&) -> errors::Result<R> { return value; }, "");
  using ls::testing_support::Recorder;
  for (int i = 0; i < n; ++i) {
    // Filler skips types it does not know, so without this reset an earlier round's adjusted
    // content would remain.
    value = R{};
    fill.Fill(value, 0);
    if (adjust) adjust(value);
    std::vector<std::any> none;
    lt::Context ctx;
    auto laid = rf.call(ctx, none, cdc, true);
    auto compact = rf.call(ctx, none, cdc, false);
    ASSERT_FALSE(laid.err);
    const lt::RPCResponse plain = lt::NewRPCSuccessResponseEncoded(lt::JSONRPCIntID(i), std::move(compact.encoded));
    const lt::RPCResponse one =
        lt::NewRPCSuccessResponseEncoded(lt::JSONRPCIntID(i), std::move(laid.encoded), laid.laid_out);
    // A result that fell back to the compact form could still give equal bodies; this catches it.
    EXPECT_TRUE(laid.laid_out) << name << " " << i;
    Recorder w;
    ls::WriteRPCResponseHTTP(w, one);
    ASSERT_EQ(w.body, Oracle(plain)) << name << " value " << i;
    // The compact form of the answer (websocket, the client) is the same.
    EXPECT_EQ(one.MarshalJSON().value, plain.MarshalJSON().value) << name;
    Recorder batch;
    // Mixes a laid-out answer with a compact one.
    ls::WriteRPCResponseArrayHTTP(batch, {one, plain});
    ASSERT_EQ(batch.body, OracleOfBatch({plain, plain})) << name << " value " << i;
  }
}

}  // namespace zyx::vestragraph::rpc::core::testing_support
