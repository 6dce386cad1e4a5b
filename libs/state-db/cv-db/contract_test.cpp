// The contract every backend keeps, run over memdb, LevelDB and fsdb.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libs/state-db/cv-db/fs_db.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/state-db/cv-db/test_support.h"
#include "libs/state-db/cv-db/util.h"

namespace zyx::state_db::cv_db {
namespace {

using testing_support::TempDir;

// One database under test: how to open it in a given directory, and the Panic text its iterators
// give when used past the end.
struct Backend {
  std::string name;
  std::function<DBPtr(const std::string& dir)> open;
  std::string invalid_text;
};

// GoogleTest finds this by name lookup and prints the parameter as its name instead of as raw
// bytes.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

// Becomes the last part of the test name, as in Backends/ContractTest.DomainAsPassed/memdb.
// GoogleTest accepts letters, digits and underscores here, so a backend name must keep to them.
std::string PrintName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

// Ignores the directory, so a reopened store would not find its old data; that is why the
// persistence suite leaves it out.
const Backend kMem{"memdb", [](const std::string&) { return DBPtr(NewMemDB()); }, "memDBIterator is invalid"};
const Backend kLvl{"leveldb", [](const std::string& dir) { return DBPtr(errors::Must(NewLvlDB("test", dir))); },
                   "lvlDBIterator is invalid"};
// The expected text names the memdb iterator, which is the message fsdb iterators are held to as
// well.
const Backend kFs{
    "fsdb", [](const std::string& dir) { return DBPtr(NewFSDB(dir + "/test.db")); }, "memDBIterator is invalid"};

// Uses the iterator up: it is invalid afterwards. Key returns a temporary, so its text is copied
// into the vector within the same statement.
std::vector<std::string> Drain(Iterator& it) {
  std::vector<std::string> keys;
  for (; it.Valid(); it.Next()) keys.emplace_back(it.Key().str());
  return keys;
}

// Gives each test a fresh directory and a store opened in it by the backend under test.
class ContractTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { db_ = GetParam().open(dir_.path()); }
  // The old store is closed and destroyed before the new one opens, because LevelDB locks its
  // directory against a second open.
  void Reopen() {
    EXPECT_FALSE(db_->Close());
    db_.reset();
    db_ = GetParam().open(dir_.path());
  }
  // Stores "v" plus the key as the value, so "a" holds "va"; other tests rely on that. A failed
  // assertion leaves this helper but not the calling test.
  void Put(std::initializer_list<const char*> keys) {
    for (const char* k : keys) ASSERT_FALSE(db_->Set(k, std::string("v") + k));
  }
  std::vector<std::string> Forward(ByteView start, ByteView end) {
    auto it = db_->Iterator(start, end);
    EXPECT_FALSE(it.err);
    return Drain(*it.value);
  }
  // Takes the bounds in the same order as Forward: start is the lower, inclusive one and end the
  // upper, exclusive one.
  std::vector<std::string> Backward(ByteView start, ByteView end) {
    auto it = db_->ReverseIterator(start, end);
    EXPECT_FALSE(it.err);
    return Drain(*it.value);
  }

  // Declared before db_ so that the store is destroyed first, while its directory still exists.
  TempDir dir_;
  DBPtr db_;
};

// Start is included and end is not, in both directions. Bounds need not be stored keys: [bb,dd)
// gives c and d. An absent end means no limit, while an empty end lies below all keys and gives
// nothing. A reversed range such as [d,b) is empty rather than an error.
TEST_P(ContractTest, RangesBothWays) {
  Put({"a", "b", "c", "d", "e"});
  const Bytes none;
  struct Case {
    const char* label;
    Bytes start, end;
    std::vector<std::string> ascending;
  } cases[] = {
      {"[b,d)", Bytes::FromString("b"), Bytes::FromString("d"), {"b", "c"}},
      {"[b,none)", Bytes::FromString("b"), none, {"b", "c", "d", "e"}},
      {"[none,none)", none, none, {"a", "b", "c", "d", "e"}},
      {"[none,a)", none, Bytes::FromString("a"), {}},
      {"[none,z)", none, Bytes::FromString("z"), {"a", "b", "c", "d", "e"}},
      {"[c,none)", Bytes::FromString("c"), none, {"c", "d", "e"}},
      {"[f,none)", Bytes::FromString("f"), none, {}},
      {"[b,b)", Bytes::FromString("b"), Bytes::FromString("b"), {}},
      {"[none,empty)", none, Bytes::Empty(), {}},
      {"[empty,none)", Bytes::Empty(), none, {"a", "b", "c", "d", "e"}},
      {"[bb,dd)", Bytes::FromString("bb"), Bytes::FromString("dd"), {"c", "d"}},
      {"[d,b)", Bytes::FromString("d"), Bytes::FromString("b"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Forward(c.start, c.end), c.ascending);
    // The reverse walk must give the same keys mirrored, so the table lists just the ascending
    // order.
    std::vector<std::string> descending(c.ascending.rbegin(), c.ascending.rend());
    EXPECT_EQ(Backward(c.start, c.end), descending);
  }
}

TEST_P(ContractTest, AbsentAndEmpty) {
  // A missing key is not an error: callers tell it from a stored empty value by the absence of the
  // value.
  auto missing = db_->Get("never");
  EXPECT_FALSE(missing.err);
  EXPECT_TRUE(missing.value.IsAbsent());
  EXPECT_FALSE(*db_->Has("never"));
  // Deleting what is not there succeeds.
  EXPECT_FALSE(db_->Delete("never"));

  // An absent value is stored as the empty one, and is still a value.
  ASSERT_FALSE(db_->Set("k", std::nullopt));
  auto got = db_->Get("k");
  EXPECT_FALSE(got.err);
  // Equality distinguishes absent from empty, so this also proves that the value did not come back
  // absent.
  EXPECT_EQ(got.value, Bytes::Empty());
  EXPECT_TRUE(*db_->Has("k"));

  // The absent key is the empty key.
  ASSERT_FALSE(db_->Set(std::nullopt, "v"));
  EXPECT_EQ(db_->Get("").value, Bytes::FromString("v"));
  EXPECT_TRUE(*db_->Has(std::nullopt));
  // The empty key sorts before all others.
  EXPECT_EQ(Forward(std::nullopt, std::nullopt), (std::vector<std::string>{"", "k"}));
  ASSERT_FALSE(db_->Delete(std::nullopt));
  EXPECT_TRUE(db_->Get("").value.IsAbsent());
}

TEST_P(ContractTest, SetReplacesAndDeleteRemoves) {
  ASSERT_FALSE(db_->Set("abc", "12345"));
  // The Sync forms act on the same data as the plain ones, so this replaces the first value.
  ASSERT_FALSE(db_->SetSync("abc", "9"));
  EXPECT_EQ(db_->Get("abc").value, Bytes::FromString("9"));
  ASSERT_FALSE(db_->DeleteSync("abc"));
  EXPECT_TRUE(db_->Get("abc").value.IsAbsent());
  // Binary keys and values, bytes above 0x7F included.
  const Bytes key{0x00, 0xFF, 0x80, '/', ' '};
  const Bytes value{0x00, 0x01, 0xFE};
  ASSERT_FALSE(db_->Set(key, value));
  EXPECT_EQ(db_->Get(key).value, value);
  // The same bytes must also come back through an iterator, not just through Get.
  auto it = db_->Iterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(it.value->Valid());
  EXPECT_EQ(it.value->Key(), key);
  EXPECT_EQ(it.value->Value(), value);
}

// Comparing as signed chars would put 80 and FF before 01. The key 80 00 is inserted last but
// belongs between 80 and FF, since a prefix sorts before its extensions.
TEST_P(ContractTest, KeysOrderAsUnsignedBytes) {
  const std::vector<Bytes> keys = {Bytes{0x01}, Bytes{0x7F}, Bytes{0x80}, Bytes{0xFF}, Bytes{0x80, 0x00}};
  for (const auto& k : keys) ASSERT_FALSE(db_->Set(k, "x"));
  auto it = db_->Iterator(std::nullopt, std::nullopt);
  std::vector<Bytes> seen;
  for (; it.value->Valid(); it.value->Next()) seen.push_back(it.value->Key());
  EXPECT_EQ(seen, (std::vector<Bytes>{Bytes{0x01}, Bytes{0x7F}, Bytes{0x80}, Bytes{0x80, 0x00}, Bytes{0xFF}}));
}

// Past the end, Valid, Error and Close may still be called; reading or advancing throws a Panic
// with the backend's text.
TEST_P(ContractTest, IteratorMisuseIsFatal) {
  Put({"a"});
  auto it = std::move(db_->Iterator(std::nullopt, std::nullopt).value);
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(it->Value(), Bytes::FromString("va"));
  it->Next();
  EXPECT_FALSE(it->Valid());
  EXPECT_FALSE(it->Valid());  // stays invalid
  for (const auto& op : std::vector<std::function<void()>>{
           [&] { it->Key(); }, [&] { it->Value(); }, [&] { it->Next(); }, [&] { it->KeyView(); },
           [&] { it->ValueView(); }}) {
    try {
      op();
      ADD_FAILURE() << "no Panic";
    } catch (const errors::Panic& p) {
      EXPECT_EQ(p.Message(), GetParam().invalid_text);
    }
  }
  // Running off the end is the normal finish and leaves no error behind.
  EXPECT_FALSE(it->Error());
  it->Close();
  EXPECT_FALSE(it->Valid());
}

// Domain reports the bounds as the caller gave them: absent and empty stay distinct, and a reverse
// iterator does not swap start and end.
TEST_P(ContractTest, DomainAsPassed) {
  auto open = db_->Iterator(std::nullopt, Bytes::Empty());
  EXPECT_EQ(open.value->Domain(), std::make_pair(Bytes(), Bytes::Empty()));
  auto rev = db_->ReverseIterator("a", std::nullopt);
  EXPECT_EQ(rev.value->Domain(), std::make_pair(Bytes::FromString("a"), Bytes()));
}

// The new key falls between two existing ones, right in the path of the open iterator, which must
// still show the data as of its creation. The write must also get through while that iterator is
// open.
TEST_P(ContractTest, LaterKeysAreNotVisited) {
  Put({"a", "c"});
  auto it = std::move(db_->Iterator(std::nullopt, std::nullopt).value);
  ASSERT_FALSE(db_->Set("b", "new"));
  EXPECT_EQ(Drain(*it), (std::vector<std::string>{"a", "c"}));
}

// Key and Value return owned copies, so closing and destroying the iterator or overwriting the
// entry leaves them unchanged.
TEST_P(ContractTest, KeyAndValueOutliveTheIterator) {
  Put({"a"});
  Bytes key, value;
  {
    auto it = std::move(db_->Iterator(std::nullopt, std::nullopt).value);
    key = it->Key();
    value = it->Value();
    it->Close();
  }
  ASSERT_FALSE(db_->Set("a", "changed"));
  EXPECT_EQ(key, Bytes::FromString("a"));
  EXPECT_EQ(value, Bytes::FromString("va"));
}

// The views read what the copies hold, at every step of both directions;
// the key's view still holds after the value is read.
TEST_P(ContractTest, ViewsMatchTheCopies) {
  // Covers an empty key, an empty value, bytes above 7F and a value of 5000 bytes.
  const std::vector<std::pair<Bytes, Bytes>> entries = {
      {Bytes::FromString(""), Bytes::FromString("empty key")},
      {Bytes{0x00, 0xFF}, Bytes::Empty()},
      {Bytes::FromString("a"), Bytes(std::vector<uint8_t>(5000, 0xAB))},
      {Bytes{0x80, 0x01}, Bytes{0x00, 0x01, 0xFE}},
  };
  for (const auto& [k, v] : entries) ASSERT_FALSE(db_->Set(k, v));
  for (const bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    auto it = std::move(
        (reverse ? db_->ReverseIterator(std::nullopt, std::nullopt) : db_->Iterator(std::nullopt, std::nullopt)).value);
    size_t steps = 0;
    for (; it->Valid(); it->Next(), ++steps) {
      // Taken before both value reads and compared after them, so a backend that reuses the key's
      // memory for the value would fail here.
      const ByteView key = it->KeyView();
      const Bytes value = it->Value();
      const ByteView value_view = it->ValueView();
      EXPECT_TRUE(key.IsPresent());
      EXPECT_TRUE(value_view.IsPresent());
      EXPECT_EQ(Bytes(key), it->Key());
      EXPECT_EQ(Bytes(value_view), value);
    }
    // Without this count, an iterator that is invalid from the start would pass the loop
    // unchecked.
    EXPECT_EQ(steps, entries.size());
  }
}

TEST_P(ContractTest, IteratePrefix) {
  // Listed in ascending byte order, because the empty and absent prefixes expect this very list
  // back. FF FF is the hard prefix: no string of its length is greater, so there is no end bound
  // to derive by raising a byte and the range must stay open.
  const std::vector<Bytes> keys = {
      Bytes{0x61},       Bytes{0x61, 0xFF}, Bytes{0x61, 0xFF, 0x00}, Bytes{0x62},
      Bytes{0x62, 0x00}, Bytes{0xFF, 0xFE}, Bytes{0xFF, 0xFF},       Bytes{0xFF, 0xFF, 0x01}};
  for (const auto& k : keys) ASSERT_FALSE(db_->Set(k, "x"));
  struct Case {
    const char* label;
    Bytes prefix;
    std::vector<Bytes> want;
  } cases[] = {
      // The key 62 starts no key with 61 FF, though it lies below 62 00.
      {"61 FF", Bytes{0x61, 0xFF}, {Bytes{0x61, 0xFF}, Bytes{0x61, 0xFF, 0x00}}},
      {"61", Bytes{0x61}, {Bytes{0x61}, Bytes{0x61, 0xFF}, Bytes{0x61, 0xFF, 0x00}}},
      {"FF FF runs to the last key", Bytes{0xFF, 0xFF}, {Bytes{0xFF, 0xFF}, Bytes{0xFF, 0xFF, 0x01}}},
      {"empty", Bytes::Empty(), keys},
      {"absent", Bytes(), keys},
      {"63", Bytes{0x63}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto it = IteratePrefix(*db_, c.prefix);
    ASSERT_FALSE(it.err);
    std::vector<Bytes> seen;
    for (; it.value->Valid(); it.value->Next()) seen.push_back(it.value->Key());
    EXPECT_EQ(seen, c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ContractTest, ::testing::Values(kMem, kLvl, kFs), PrintName);

// The backends on disk keep their data across a reopen.
class PersistenceTest : public ContractTest {};

// The absent value must come back as present and empty, and the deletion must last as well as the
// writes.
TEST_P(PersistenceTest, SurvivesReopen) {
  ASSERT_FALSE(db_->Set("a", "1"));
  ASSERT_FALSE(db_->Set("e", std::nullopt));
  ASSERT_FALSE(db_->Set("gone", "x"));
  ASSERT_FALSE(db_->Delete("gone"));
  Reopen();
  EXPECT_EQ(db_->Get("a").value, Bytes::FromString("1"));
  EXPECT_EQ(db_->Get("e").value, Bytes::Empty());
  EXPECT_TRUE(db_->Get("gone").value.IsAbsent());
  EXPECT_EQ(Forward(std::nullopt, std::nullopt), (std::vector<std::string>{"a", "e"}));
}

// Deriving from ContractTest shares the fixture but not its tests, so this runs just the tests
// declared on PersistenceTest.
INSTANTIATE_TEST_SUITE_P(Backends, PersistenceTest, ::testing::Values(kLvl, kFs), PrintName);

// Batches exist on memdb and LevelDB.
class BatchTest : public ContractTest {};

// Operations take effect in the order recorded: the second Set of k wins, and x is gone because
// its Delete follows its Set. An absent key and value are recorded as empty ones.
TEST_P(BatchTest, AppliesInOrderAndAgain) {
  Put({"keep", "old"});
  BatchPtr b = db_->NewBatch();
  b->Set("k", "1");
  b->Set("k", "2");
  b->Set("x", "y");
  b->Delete("x");
  b->Delete("old");
  b->Set(std::nullopt, std::nullopt);
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(db_->Get("k").value, Bytes::FromString("2"));
  EXPECT_TRUE(db_->Get("x").value.IsAbsent());
  EXPECT_TRUE(db_->Get("old").value.IsAbsent());
  EXPECT_EQ(db_->Get("").value, Bytes::Empty());

  // Writing again applies the same operations again.
  ASSERT_FALSE(db_->Set("k", "changed"));
  // Brought back so that the second write has something to delete; the final list shows that x
  // went again and the unrelated key stayed.
  ASSERT_FALSE(db_->Set("x", "back"));
  ASSERT_FALSE(b->WriteSync());
  EXPECT_EQ(db_->Get("k").value, Bytes::FromString("2"));
  EXPECT_TRUE(db_->Get("x").value.IsAbsent());
  EXPECT_EQ(Forward(std::nullopt, std::nullopt), (std::vector<std::string>{"", "k", "keep"}));
}

// Recorded operations stay invisible to Get until the batch is written.
TEST_P(BatchTest, NothingBeforeWrite) {
  BatchPtr b = db_->NewBatch();
  b->Set("k", "1");
  EXPECT_TRUE(db_->Get("k").value.IsAbsent());
  ASSERT_FALSE(b->WriteSync());
  EXPECT_EQ(db_->Get("k").value, Bytes::FromString("1"));
}

TEST_P(BatchTest, RecordsCopies) {
  BatchPtr b = db_->NewBatch();
  {
    std::string key = "key", value = "value";
    // Set receives views of these strings. They are then overwritten with text of the same length
    // and destroyed, so a batch that kept the views would write the wrong bytes.
    b->Set(key, value);
    key.assign("zzz");
    value.assign("xxxxx");
  }
  ASSERT_FALSE(b->Write());
  EXPECT_EQ(db_->Get("key").value, Bytes::FromString("value"));
}

INSTANTIATE_TEST_SUITE_P(Backends, BatchTest, ::testing::Values(kMem, kLvl), PrintName);

}  // namespace
}  // namespace zyx::state_db::cv_db
