// Equality of the ABCI records and the base application's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/abci/types/application.h"
#include "core/abci/types/test_util.h"
#include "core/abci/types/types.h"

namespace zyx::abci::types {
namespace {

using testutil::Bs;

// Equality here is by content, with a few distinctions that matter to callers: absent and empty
// bytes are equal, but absent and empty optional records are not.
TEST(EqualTest, Table) {
  Header h1, h2;
  h1.Time = time::FromUnix(100, 5);
  h2.Time = time::FromUnix(100, 5).In(7200);  // the same instant in another zone
  RequestBeginBlock bb_absent, bb_empty;
  bb_empty.Hash = std::vector<uint8_t>{};
  // Both lists hold one transaction, absent in this one and empty in the next. Together with Hash,
  // the pair shows that presence of bytes does not count, either in a field or in a list element.
  bb_absent.Transactions = {{}};
  bb_empty.Transactions = {std::vector<uint8_t>{}};
  RequestEcho unknown_a{"m"}, unknown_b{"m"};
  // The bytes are field 3 as a varint with value 1. The known content of both records is the same,
  // so only the unknown bytes can make them differ.
  unknown_a.XXX_unrecognized = {0x18, 0x01};
  ResponseCheckTx ev_order_a, ev_order_b;
  ev_order_a.Events = {Event{.Type = "a"}, Event{.Type = "b"}};
  ev_order_b.Events = {Event{.Type = "b"}, Event{.Type = "a"}};
  Validator v{Bs({1}), 2};
  // A separate object, so a match has to come from comparing fields and not addresses.
  Validator v_copy = v;

  struct Case {
    std::string name;
    bool got;
    bool want;
  };
  // Equal() takes a record or a pointer, and a null pointer never equals a present record; the
  // free protowire::Equal also accepts a null left side and treats two nulls as equal. For oneofs
  // the chosen variant counts as well as its content: a wrapper without a record differs both from
  // no variant and from a wrapper around an empty record, even though the first two encode to the
  // same empty bytes.
  const std::vector<Case> cases = {
      {"nothing at all", v.Equal(nullptr), false},
      {"absent reference", v.Equal(static_cast<const Validator*>(nullptr)), false},
      {"absent vs absent", protowire::Equal<Validator>(nullptr, nullptr), true},
      {"absent receiver vs present", protowire::Equal<Validator>(nullptr, &v), false},
      {"copy", v.Equal(v_copy), true},
      {"reference to an equal record", v.Equal(&v_copy), true},
      {"another type with the same content", RequestEcho{"abc"}.Equal(ResponseEcho{"abc"}), false},
      {"echo vs flush", Request{Request_Echo{RequestEcho{}}}.Equal(Request{Request_Flush{RequestFlush{}}}), false},
      {"two echo wrappers with absent records", Request{Request_Echo{}}.Equal(Request{Request_Echo{}}), true},
      {"absent-record wrapper vs no variant", Request{Request_Echo{}}.Equal(Request{}), false},
      {"absent-record wrapper vs present empty record",
       Request{Request_Echo{}}.Equal(Request{Request_Echo{RequestEcho{}}}), false},
      {"no variant vs no variant", Request{}.Equal(Request{}), true},
      {"same variant, different content",
       Response{Response_Echo{ResponseEcho{"a"}}}.Equal(Response{Response_Echo{ResponseEcho{"b"}}}), false},
      {"wrappers directly", Request_Echo{RequestEcho{"a"}}.Equal(Request_Echo{RequestEcho{"a"}}), true},
      {"absent vs empty bytes and list elements", bb_absent.Equal(bb_empty), true},
      {"absent list vs empty list", RequestBeginBlock{}.Equal(RequestBeginBlock{.Transactions = {}}), true},
      {"one transaction vs none", bb_absent.Equal(RequestBeginBlock{}), false},
      {"same instant in two zones", h1.Equal(h2), true},
      {"instants a nanosecond apart", h1.Equal(Header{.Time = time::FromUnix(100, 6)}), false},
      {"unknown bytes differ", unknown_a.Equal(unknown_b), false},
      {"unknown bytes equal", unknown_a.Equal(RequestEcho{"m", {0x18, 0x01}}), true},
      {"optional absent vs empty", RequestInitChain{}.Equal(RequestInitChain{.ConsensusParams = ConsensusParams{}}),
       false},
      {"optional empty vs empty",
       RequestInitChain{.ConsensusParams = ConsensusParams{}}.Equal(
           RequestInitChain{.ConsensusParams = ConsensusParams{}}),
       true},
      {"nested optional differs",
       ConsensusParams{.Block = BlockParams{1, 0}}.Equal(ConsensusParams{.Block = BlockParams{2, 0}}), false},
      {"event order", ev_order_a.Equal(ev_order_b), false},
      {"durations", EvidenceParams{.MaxAgeDuration = time::kSecond}.Equal(EvidenceParams{}), false},
      {"proof ops",
       ResponseQuery{.Proof = crypto::merkle::Proof{{{}}}}.Equal(ResponseQuery{.Proof = crypto::merkle::Proof{}}),
       false},
      {"attributes absent vs empty value",
       Event{"t", {kv::Pair{Bs({1}), std::nullopt}}}.Equal(Event{"t", {kv::Pair{Bs({1}), Bs({})}}}), true},
      {"check type", RequestCheckTx{.Type = CheckTxType::Recheck}.Equal(RequestCheckTx{}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The two maps must stay inverse to each other. at() throws on a missing key, so a dropped entry
// fails the test, and the size check catches an added one.
TEST(CheckTxTypeTest, Tables) {
  EXPECT_EQ(CheckTxType_name().at(0), "New");
  EXPECT_EQ(CheckTxType_name().at(1), "Recheck");
  EXPECT_EQ(CheckTxType_value().at("Recheck"), 1);
  EXPECT_EQ(CheckTxType_name().size(), 2u);
}

TEST(BaseApplicationTest, AnswersEmpty) {
  BaseApplication app;
  // Calls go through the interface, the way a caller holding only an Application& would reach
  // these defaults.
  Application& a = app;
  // An empty transaction and arbitrary bytes both get code 0: the base application accepts a
  // transaction without looking at its content.
  for (const auto& tx : {std::vector<uint8_t>{}, std::vector<uint8_t>{0xFF, 0x00}}) {
    EXPECT_EQ(a.CheckTx(RequestCheckTx{tx, CheckTxType::Recheck}).Code, 0u);
    EXPECT_EQ(a.DeliverTx(RequestDeliverTx{tx}).Code, 0u);
  }
  // Presence is checked directly because Equal() treats absent and empty bytes as the same and
  // could not tell them apart.
  EXPECT_FALSE(a.Commit().Data.has_value());
  const auto info = a.Info(RequestInfo{"v", 1, 2});
  EXPECT_EQ(info.LastBlockHeight, 0);
  EXPECT_FALSE(info.LastBlockAppHash.has_value());
  // A proof is requested with the last argument, yet the answer carries neither value nor proof,
  // and the code still reports success.
  const auto q = a.Query(RequestQuery{Bs({1}), "/store/x", 5, true});
  EXPECT_EQ(q.Code, 0u);
  EXPECT_FALSE(q.Value.has_value());
  EXPECT_FALSE(q.Proof.has_value());
  // These answers are compared whole with a default response, so a field that starts being filled
  // in by default shows up here.
  EXPECT_TRUE(a.InitChain(RequestInitChain{}).Equal(ResponseInitChain{}));
  EXPECT_TRUE(a.EndBlock(RequestEndBlock{3}).Equal(ResponseEndBlock{}));
  EXPECT_TRUE(a.BeginBlock(RequestBeginBlock{}).Equal(ResponseBeginBlock{}));
  EXPECT_TRUE(a.SetOption(RequestSetOption{"k", "v"}).Equal(ResponseSetOption{}));
}

}  // namespace
}  // namespace zyx::abci::types
