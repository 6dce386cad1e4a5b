#include "core/consensus/vestragraph/state/txindex/kv/kv.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "libs/crypto/sha256/sha256.h"
#include "libs/encoding/hex.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::state::txindex::kv {
namespace {

namespace abci_types = abci::types;

abci_types::Event AppEvent(std::string type, std::vector<std::pair<std::string, std::string>> attrs) {
  abci_types::Event e;
  e.Type = std::move(type);
  for (auto& [k, v] : attrs) {
    ::zyx::kv::Pair p;
    p.Key = std::vector<uint8_t>(k.begin(), k.end());
    p.Value = std::vector<uint8_t>(v.begin(), v.end());
    e.Attributes.push_back(std::move(p));
  }
  return e;
}

types::TxResult Result(int64_t height, uint32_t index, std::string tx, std::vector<abci_types::Event> events = {}) {
  types::TxResult r;
  r.Height = height;
  r.Index = index;
  r.Tx = types::Tx(std::vector<uint8_t>(tx.begin(), tx.end()));
  r.Result.Events = std::move(events);
  return r;
}

std::vector<uint8_t> HashOf(const std::string& tx) {
  const auto d = crypto::sha256::Sum(std::vector<uint8_t>(tx.begin(), tx.end()));
  return std::vector<uint8_t>(d.begin(), d.end());
}

class KVIndex : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  cv_db::DBPtr db = errors::Must(cv_db::NewLvlDB("tx_index", dir.path()));
  std::shared_ptr<TxIndex> idx = NewTxIndex(db, {IndexAllEvents()});

  void SetUp() override {
    // Heights 1 to 9, one transaction each: account.number = height, a
    // creator text, and at height 3 a value holding "/".
    for (int64_t h = 1; h <= 9; ++h) {
      Batch b(1);
      std::vector<abci_types::Event> events = {
          AppEvent("account", {{"number", std::to_string(h)}, {"owner", h == 3 ? "Ivan/x" : "Ivan"}}),
          AppEvent("", {{"skipped", "1"}}), AppEvent("app", {{"", "nokey"}, {"creator", "Cosmoshi Netowoko"}})};
      ASSERT_FALSE(b.Add(Result(h, 0, "tx" + std::to_string(h), events)));
      ASSERT_FALSE(idx->AddBatch(b));
    }
  }

  // The heights of the transactions a query finds, ascending.
  std::vector<int64_t> Heights(const std::string& q) {
    auto got = idx->Search(sync::Context::Background(), *pubsub::query::MustParse(q));
    EXPECT_FALSE(got.err) << q << ": " << got.err;
    std::vector<int64_t> hs;
    for (const auto& r : got.value) hs.push_back(r->Height);
    std::sort(hs.begin(), hs.end());
    return hs;
  }
  std::string SearchErr(const std::string& q) {
    return idx->Search(sync::Context::Background(), *pubsub::query::MustParse(q)).err.Text();
  }
};

TEST_F(KVIndex, SearchEdgeCases) {
  using H = std::vector<int64_t>;
  struct Case {
    std::string query;
    H want;
  };
  const std::string hash4 = encoding::HexEncodeUpper(HashOf("tx4"));
  const std::vector<Case> cases = {
      // The hash shortcut ignores every other condition.
      {"tx.hash = '" + hash4 + "' AND account.number = 7", {4}},
      {"tx.hash = '" + encoding::HexEncode(HashOf("tx4")) + "'", {4}},
      {"tx.hash = '" + std::string(64, 'A') + "'", {}},
      // The height equality narrows the other keys to that block.
      {"tx.height = 5 AND app.creator = 'Cosmoshi Netowoko'", {5}},
      {"app.creator = 'Cosmoshi Netowoko' AND tx.height = 5", {5}},
      {"app.creator = 'Cosmoshi'", {}},
      {"app.creator CONTAINS 'Netowoko'", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // Ranges: a later bound in one direction replaces the earlier, a set
      // flag stays set.
      {"account.number >= 5 AND account.number > 7", {7, 8, 9}},
      {"account.number > 5 AND account.number < 6", {}},
      {"account.number > 2 AND account.number <= 4", {3, 4}},
      {"tx.height < 3", {1, 2}},
      {"account.number > 2 AND account.number < 8 AND tx.height > 6", {7}},
      {"account.number > 2 AND account.owner = 'Ivan' AND tx.height < 5", {4}},
      // Times and inclusive decimals match nothing.
      {"account.number > TIME 2013-05-03T14:45:00Z", {}},
      {"account.number >= 1.5", {}},
      // A value holding "/" is never found by a range or CONTAINS, and "="
      // needs the whole value.
      {"account.owner CONTAINS 'Ivan'", {1, 2, 4, 5, 6, 7, 8, 9}},
      {"account.owner = 'Ivan'", {1, 2, 4, 5, 6, 7, 8, 9}},
      {"account.owner = 'Ivan/x'", {3}},
      // The first condition finds nothing: the rest is not evaluated (an
      // EXISTS would fail the search).
      {"account.number = 99 AND account.owner EXISTS", {}},
      {"account.number > 99 AND account.owner EXISTS", {}},
      // Empty types and keys were never indexed.
      {"skipped = '1'", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Heights(c.query), c.want) << c.query;
}

TEST_F(KVIndex, SearchFailures) {
  EXPECT_EQ(SearchErr("tx.hash = ''"), "error while retrieving the result: transaction hash cannot be empty");
  EXPECT_EQ(SearchErr("tx.hash = 'XYZ'").rfind("error during searching for a hash in the query: ", 0), 0u);
  EXPECT_EQ(SearchErr("account.number > 1.5"), "not implemented");
  EXPECT_EQ(SearchErr("account.owner EXISTS"), "other operators should be handled already");
  // Operands of the wrong kind fail the search, never the node.
  EXPECT_EQ(SearchErr("tx.hash = 5"), "cannot compare tx.hash with operand of kind integer");
  EXPECT_EQ(
      SearchErr("tx.height = 'five' AND account.number = 1"), "cannot compare tx.height with operand of kind text");
  EXPECT_EQ(SearchErr("account.number > 1 AND account.number <= 2.5"),
            "cannot compare account.number with operand of kind decimal number");

  auto cancelled = sync::Context::Background().WithCancel();
  cancelled.Cancel();
  auto none = idx->Search(cancelled, *pubsub::query::MustParse("tx.height > 0"));
  EXPECT_FALSE(none.err);
  EXPECT_TRUE(none.value.empty());
}

TEST_F(KVIndex, GetAndDamagedRecords) {
  auto got = idx->Get(HashOf("tx2"));
  ASSERT_FALSE(got.err);
  ASSERT_TRUE(got.value);
  EXPECT_EQ(got.value->Height, 2);
  EXPECT_EQ(got.value->Result.Events.size(), 3u);
  EXPECT_FALSE(idx->Get(HashOf("never")).value);
  EXPECT_EQ(idx->Get({}).err.Text(), "transaction hash cannot be empty");
  {
    auto it = errors::Must(db->Iterator(cv_db::ByteView(), cv_db::ByteView()));
    for (; it->Valid(); it->Next()) {
      const auto key = it->Key();
      EXPECT_NE(key.str().rfind(".skipped", 0), 0u);  // an event without a type
      EXPECT_NE(key.str().rfind("app./", 0), 0u);     // an attribute without a key
    }
  }

  // A record lost to outside damage is skipped, never handed on empty.
  errors::Must(db->Delete(HashOf("tx2")));
  EXPECT_EQ(Heights("tx.height < 4"), (std::vector<int64_t>{1, 3}));
  errors::Must(db->Set(HashOf("tx1"), std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(idx->Get(HashOf("tx1")).err.Text().rfind("error reading TxResult: ", 0), 0u);
  EXPECT_EQ(
      SearchErr("tx.height < 2").rfind("failed to get Tx{" + encoding::HexEncodeUpper(HashOf("tx1")) + "}: ", 0), 0u);
}

TEST(KVIndexOptions, OnlyTheChosenKeysAreWritten) {
  testsupport::TempDir dir;
  auto db = errors::Must(cv_db::NewLvlDB("tx_index", dir.path()));
  auto count = [&] {
    int n = 0;
    auto it = errors::Must(db->Iterator(cv_db::ByteView(), cv_db::ByteView()));
    for (; it->Valid(); it->Next()) ++n;
    return n;
  };
  // Without options only the hash key: a search finds nothing but by hash.
  auto plain = NewTxIndex(db);
  ASSERT_FALSE(plain->Index(Result(1, 0, "a", {AppEvent("account", {{"number", "1"}})})));
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(
      errors::Must(plain->Search(sync::Context::Background(), *pubsub::query::MustParse("tx.height = 1"))).empty());
  // An empty block writes nothing and succeeds.
  EXPECT_FALSE(plain->AddBatch(Batch(0)));
  EXPECT_EQ(count(), 1);

  auto chosen = NewTxIndex(db, {IndexEvents({"account.number", "tx.height"})});
  ASSERT_FALSE(chosen->Index(Result(2, 0, "b", {AppEvent("account", {{"number", "2"}, {"owner", "x"}})})));
  EXPECT_EQ(count(), 4);  // hash, account.number, tx.height

  // The same bytes at a later height, after a successful result: one
  // record, the first, found once.
  ASSERT_FALSE(chosen->Index(Result(5, 0, "b", {AppEvent("account", {{"number", "2"}})})));
  auto found = errors::Must(chosen->Search(sync::Context::Background(), *pubsub::query::MustParse("tx.height > 0")));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->Height, 2);
}

// Two validators can carry the same transaction in their events: it runs
// twice, and the copy fails. The index keeps the first successful result,
// whichever order the two come in, in one block or across two; a copy that
// follows a success writes none of its keys. Two failures: the later stays.
TEST(KVIndexDuplicates, FirstSuccessfulResultStays) {
  struct Run {
    int64_t height;
    uint32_t index;
    uint32_t code;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Run>> blocks;
    Run kept;
    std::vector<int64_t> foundAtHeights;  // by "tx.height" searches
  };
  const std::vector<Case> cases = {
      {"success then failure in one block", {{{4, 0, 0}, {4, 1, 5}}}, {4, 0, 0}, {4}},
      {"failure then success in one block", {{{4, 0, 5}, {4, 1, 0}}}, {4, 1, 0}, {4}},
      {"success then failure across two blocks", {{{4, 0, 0}}, {{5, 0, 5}}}, {4, 0, 0}, {4}},
      {"failure then success across two blocks", {{{4, 0, 5}}, {{5, 0, 0}}}, {5, 0, 0}, {4, 5}},
      {"two failures", {{{4, 0, 5}}, {{5, 0, 6}}}, {5, 0, 6}, {4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    auto idx = NewTxIndex(errors::Must(cv_db::NewLvlDB("tx_index", dir.path())), {IndexAllEvents()});
    for (const auto& block : c.blocks) {
      Batch b(static_cast<int64_t>(block.size()));
      for (const auto& run : block) {
        auto r =
            Result(run.height, run.index, "send 5 zyx", {AppEvent("transfer", {{"code", std::to_string(run.code)}})});
        r.Result.Code = run.code;
        ASSERT_FALSE(b.Add(r));
      }
      ASSERT_FALSE(idx->AddBatch(b));
    }
    auto got = errors::Must(idx->Get(HashOf("send 5 zyx")));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Height, c.kept.height);
    EXPECT_EQ(got->Index, c.kept.index);
    EXPECT_EQ(got->Result.Code, c.kept.code);
    std::vector<int64_t> at;
    for (int64_t h : {4, 5}) {
      auto found = errors::Must(
          idx->Search(sync::Context::Background(), *pubsub::query::MustParse("tx.height = " + std::to_string(h))));
      if (!found.empty()) at.push_back(h);
    }
    EXPECT_EQ(at, c.foundAtHeights);
  }
}

// The last indexed height: none in an index written before heights were
// recorded (the fixture's batches carry none), 0 in an empty one, then the
// highest batch height, kept on disk, never lowered, and found by no search.
TEST_F(KVIndex, IndexedHeightIsRecordedWithTheBatches) {
  using Height = std::optional<int64_t>;
  EXPECT_EQ(errors::Must(idx->IndexedHeight()), Height());
  ASSERT_FALSE(idx->AddBatch(Batch(0, 9)));
  EXPECT_EQ(errors::Must(idx->IndexedHeight()), Height(9));
  EXPECT_EQ(Heights("tx.height > 0"), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(Heights("indexed.height = 9").empty());
  EXPECT_TRUE(Heights("indexed.height > 0").empty());

  testsupport::TempDir freshDir;
  auto freshDB = errors::Must(cv_db::NewLvlDB("tx_index", freshDir.path()));
  auto fresh = NewTxIndex(freshDB, {IndexAllEvents()});
  EXPECT_EQ(errors::Must(fresh->IndexedHeight()), Height(0));
  Batch two(1, 2);
  ASSERT_FALSE(two.Add(Result(2, 0, "late")));
  ASSERT_FALSE(fresh->AddBatch(Batch(0, 4)));
  ASSERT_FALSE(fresh->AddBatch(two));  // a lower block's results, the height stays
  ASSERT_FALSE(fresh->AddBatch(Batch(0)));
  EXPECT_EQ(errors::Must(fresh->IndexedHeight()), Height(4));
  EXPECT_TRUE(errors::Must(fresh->Get(HashOf("late"))));
  fresh.reset();
  ASSERT_FALSE(freshDB->Close());
  freshDB = errors::Must(cv_db::NewLvlDB("tx_index", freshDir.path()));
  EXPECT_EQ(errors::Must(NewTxIndex(freshDB)->IndexedHeight()), Height(4));

  ASSERT_FALSE(freshDB->Set(std::string("indexed.height"), std::string("4x")));
  EXPECT_EQ(NewTxIndex(freshDB)->IndexedHeight().err.Text(), "the index's last indexed height \"4x\" does not read");
  EXPECT_TRUE(NewTxIndex(freshDB)->AddBatch(Batch(0, 5)));
}

TEST(KVIndexOperandText, DefaultForms) {
  struct Case {
    pubsub::query::OperandValue v;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::string("a b"), "a b"},
      {int64_t{-42}, "-42"},
      {1.5, "1.5"},
      {123456.0, "123456"},
      {1e6, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {time::FromCivil(2013, 5, 3, 14, 45), "2013-05-03 14:45:00 +0000 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(OperandText(c.v), c.want);
}

}  // namespace
}  // namespace zyx::vestragraph::state::txindex::kv
