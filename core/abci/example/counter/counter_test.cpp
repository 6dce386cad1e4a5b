/*
 * Drives the counter application through direct calls, without a client or a socket. Each test
 * builds its own application, so counts start at 0, and the steps inside a test depend on their
 * order because every accepted delivery moves the next expected nonce. Exact log texts are
 * compared, so rewording a message in the application breaks these tests.
 */
#include "core/abci/example/counter/counter.h"

#include <gtest/gtest.h>

#include "core/abci/example/code/code.h"

namespace zyx::abci::example::counter {
namespace {

using Tx = std::vector<uint8_t>;

types::RequestDeliverTx Deliver(Tx tx) {
  types::RequestDeliverTx r;
  r.Tx = std::move(tx);
  return r;
}
types::RequestCheckTx Check(Tx tx) {
  types::RequestCheckTx r;
  r.Tx = std::move(tx);
  return r;
}
std::string QueryValue(Application& app, const std::string& path) {
  types::RequestQuery q;
  q.Path = path;
  auto res = app.Query(q);
  // The marker lets a test tell an absent value from one that is present but empty.
  return res.Value ? std::string(res.Value->begin(), res.Value->end()) : "<absent>";
}

TEST(Counter, SerialNonces) {
  Application app(true);
  EXPECT_EQ(app.DeliverTx(Deliver({0x00})).Code, code::kCodeTypeOK);
  // The first delivery raised the count to 1, so the same nonce is now too low for both calls.
  auto again = app.DeliverTx(Deliver({0x00}));
  EXPECT_EQ(again.Code, code::kCodeTypeBadNonce);
  EXPECT_EQ(again.Log, "Invalid nonce. Expected 1, got 0");
  auto check = app.CheckTx(Check({0x00}));
  EXPECT_EQ(check.Code, code::kCodeTypeBadNonce);
  EXPECT_EQ(check.Log, "Invalid nonce. Expected >= 1, got 0");
  // Nine zero bytes would also read as 0, a bad nonce; the encoding error shows that the length is
  // checked first.
  auto big = app.DeliverTx(Deliver(Tx(9, 0)));
  EXPECT_EQ(big.Code, code::kCodeTypeEncodingError);
  EXPECT_EQ(big.Log, "Max tx size is 8 bytes, got 9");
  EXPECT_EQ(app.CheckTx(Check(Tx(9, 0))).Log, "Max tx size is 8 bytes, got 9");

  // 00 01 and 01 are both 1; future nonces pass the check without counting.
  EXPECT_EQ(app.CheckTx(Check({0x00, 0x01})).Code, code::kCodeTypeOK);
  EXPECT_EQ(app.CheckTx(Check({0x07})).Code, code::kCodeTypeOK);
  // Nonce 1 is still the expected one, which proves the two checks above counted nothing.
  EXPECT_EQ(app.DeliverTx(Deliver({0x00, 0x01})).Code, code::kCodeTypeOK);
  EXPECT_EQ(app.DeliverTx(Deliver({0x02})).Code, code::kCodeTypeOK);
  // Exactly 8 bytes is still allowed. This delivery brings the count to 4.
  EXPECT_EQ(app.DeliverTx(Deliver({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03})).Code, code::kCodeTypeOK);
  // The unsigned comparison: a high-bit nonce is a future one.
  EXPECT_EQ(app.CheckTx(Check({0xFF, 0, 0, 0, 0, 0, 0, 0})).Code, code::kCodeTypeOK);
  // The number is 0xFF shifted left by 56 bits, printed unsigned. The refusal leaves the count at
  // 4, as the query confirms.
  EXPECT_EQ(
      app.DeliverTx(Deliver({0xFF, 0, 0, 0, 0, 0, 0, 0})).Log, "Invalid nonce. Expected 4, got 18374686479671623680");
  EXPECT_EQ(QueryValue(app, "tx"), "4");
}

TEST(Counter, NonSerialCountsAnything) {
  Application app;
  EXPECT_EQ(app.DeliverTx(Deliver(Tx(100, 0xAB))).Code, code::kCodeTypeOK);
  EXPECT_EQ(app.DeliverTx(Deliver({})).Code, code::kCodeTypeOK);
  EXPECT_EQ(app.DeliverTx(types::RequestDeliverTx{}).Code, code::kCodeTypeOK);  // absent tx
  EXPECT_EQ(app.CheckTx(Check(Tx(100, 0))).Code, code::kCodeTypeOK);
  // Three deliveries were counted, the empty and absent ones included, but not the check.
  EXPECT_EQ(app.Info({}).Data, "{\"hashes\":0,\"txs\":3}");
}

TEST(Counter, SetOptionOnlySwitchesSerialOn) {
  Application app;
  app.SetOption({.Key = "serial", .Value = "off"});
  EXPECT_FALSE(app.Serial());
  // The key is compared with its case, so "Serial" changes nothing.
  app.SetOption({.Key = "Serial", .Value = "on"});
  EXPECT_FALSE(app.Serial());
  EXPECT_EQ(app.SetOption({.Key = "serial", .Value = "on"}).Code, 0u);
  EXPECT_TRUE(app.Serial());
  app.SetOption({.Key = "serial", .Value = "off"});
  EXPECT_TRUE(app.Serial());
  // The count is 0, so nonce 5 is refused only if serial mode survived the "off" above.
  EXPECT_EQ(app.DeliverTx(Deliver({0x05})).Code, code::kCodeTypeBadNonce);
}

TEST(Counter, CommitAndQuery) {
  Application app;
  auto empty = app.Commit();
  EXPECT_FALSE(empty.Data.has_value());
  EXPECT_EQ(QueryValue(app, "hash"), "1");
  // 258 is 0x0102: its two low bytes differ, so a wrong byte order in the hash would show.
  for (int i = 0; i < 258; ++i) app.DeliverTx(Deliver({}));
  auto c = app.Commit();
  ASSERT_TRUE(c.Data.has_value());
  EXPECT_EQ(*c.Data, (Tx{0, 0, 0, 0, 0, 0, 0x01, 0x02}));
  EXPECT_EQ(QueryValue(app, "hash"), "2");
  EXPECT_EQ(QueryValue(app, "tx"), "258");
  EXPECT_EQ(app.Info({}).Data, "{\"hashes\":2,\"txs\":258}");

  types::RequestQuery q;
  q.Path = "other";
  auto bad = app.Query(q);
  EXPECT_EQ(bad.Code, 0u);
  EXPECT_EQ(bad.Log, "Invalid query path. Expected hash or tx, got other");
  EXPECT_FALSE(bad.Value.has_value());
}

}  // namespace
}  // namespace zyx::abci::example::counter
