/*
 * Tests the parts that need no running application: the choice of transport, the life of a ReqRes
 * record, and the helpers that match and unpack request and response variants. The record tests
 * play the client's part by hand, storing the response, lowering the countdown and marking the
 * record done.
 */
#include "core/abci/client/client.h"

#include <gtest/gtest.h>

#include "core/abci/client/variants.h"
#include "core/abci/types/framing.h"

namespace zyx::abci::client {
namespace {

TEST(NewClient, TransportIsMatchedExactly) {
  // Letter case, an empty name and a trailing blank each count as a mismatch, and the error
  // repeats the name unaltered.
  for (const std::string transport : {"Socket", "GRPC", "udp", "", "socket "}) {
    auto made = NewClient("tcp://127.0.0.1:1", transport, true);
    EXPECT_FALSE(made.value) << transport;
    EXPECT_EQ(made.err.Text(), "unknown abci transport " + transport);
  }
}

TEST(NewClient, DialsNothingBeforeStart) {
  // Nothing listens on port 1.
  auto made = NewClient("tcp://127.0.0.1:1", "socket", true);
  // With mustConnect set, a dial made here would have had a chance to fail; the error-free result
  // shows it is left to Start.
  ASSERT_FALSE(made.err);
  ASSERT_TRUE(made.value);
  EXPECT_FALSE(made.value->IsRunning());
  EXPECT_EQ(made.value->String(), "socketClient");
  EXPECT_FALSE(made.value->Error());
}

// A pending record: countdown 1, no response, not done.
ReqResPtr NewRecord() {
  return std::make_shared<ReqRes>(std::make_shared<const types::Request>(types::ToRequestFlush()));
}

TEST(ReqRes, CallbackOfAPendingRecordWaitsForTheClient) {
  auto rr = NewRecord();
  EXPECT_FALSE(rr->GetException());
  int first = 0, second = 0;
  rr->SetCallback([&](const ResponsePtr&) { ++first; });
  rr->SetCallback([&](const ResponsePtr&) { ++second; });  // replaces the first
  EXPECT_EQ(first + second, 0);

  // What a client does on the answer.
  auto res = std::make_shared<const types::Response>(types::ToResponseEcho("x"));
  // Done takes the countdown from 1 to 0, so the Wait below returns at once instead of blocking
  // the test.
  rr->SetResponse(res);
  rr->Done();
  rr->SetDone();
  rr->Wait();
  if (auto cb = rr->GetCallback()) cb(res);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(ReqRes, CallbackOfACompleteRecordRunsAtOnce) {
  auto rr = NewRecord();
  types::Response exc;
  types::ResponseException e;
  e.Error = "bad";
  exc.value = types::Response_Exception{e};
  rr->SetResponse(std::make_shared<const types::Response>(exc));
  rr->Done();
  rr->SetDone();
  ResponsePtr got;
  rr->SetCallback([&](const ResponsePtr& res) { got = res; });
  ASSERT_TRUE(got);
  // Pointer equality: the callback receives the stored response itself, not a copy.
  EXPECT_EQ(got, rr->Response());
  ASSERT_TRUE(rr->GetException());
  EXPECT_EQ(rr->GetException()->Error, "bad");
  EXPECT_THROW(rr->Done(), errors::Panic);  // the countdown never goes below 0
}

TEST(Variants, KindsAndMatching) {
  EXPECT_EQ(RequestKind(types::ToRequestCheckTx({})), "*types.Request_CheckTx");
  EXPECT_EQ(ResponseKind(types::ToResponseDeliverTx({})), "*types.Response_DeliverTx");
  EXPECT_EQ(RequestKind(types::Request{}), "<nil>");
  EXPECT_TRUE(ResMatchesReq(types::ToRequestCommit(), types::ToResponseCommit({})));
  EXPECT_TRUE(ResMatchesReq(types::ToRequestEcho("a"), types::ToResponseEcho("b")));
  EXPECT_FALSE(ResMatchesReq(types::ToRequestCheckTx({}), types::ToResponseDeliverTx({})));
  // Two empty envelopes do not match, although neither holds a kind that differs from the other's.
  EXPECT_FALSE(ResMatchesReq(types::Request{}, types::Response{}));
  // The payload of another variant is absent; a present one shares the response.
  auto res = std::make_shared<const types::Response>(types::ToResponseEcho("hi"));
  EXPECT_FALSE(SharedPayload<types::ResponseInfo>(res));
  auto echo = SharedPayload<types::ResponseEcho>(res);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->Message, "hi");
  // Two owners, res and echo: the payload pointer keeps the whole response alive, and the failed
  // lookup above left no reference behind.
  EXPECT_EQ(res.use_count(), 2);
}

}  // namespace
}  // namespace zyx::abci::client
