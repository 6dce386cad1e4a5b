/*
 * Exercises the key-value application and its persistent wrapper by calling their methods
 * directly, with no node or network between. Most tests deliver transactions, commit, and then
 * compare three views of the result: the response, a later query, and the raw database record. The
 * block calls matter in order: validator changes gather from one BeginBlock to the next, and the
 * state record changes at Commit. A database double with switchable failures shows that storage
 * errors leave as panics, while malformed transactions come back as ordinary response codes.
 */
#include "core/abci/example/kvstore/kvstore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/abci/example/code/code.h"
#include "core/abci/types/framing.h"
#include "libs/encoding/base64.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::abci::example::kvstore {
namespace {

using ::zyx::testsupport::TempDir;

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view s) { return {s.begin(), s.end()}; }
// Absent bytes become a visible marker, so a comparison can tell a missing value from a present
// but empty one.
std::string S(const types::Bytes& b) { return b ? std::string(b->begin(), b->end()) : "<absent>"; }

// A memory database whose writes, deletes or reads can be made to fail.
class FlakyDB final : public cv_db::DB {
 public:
  // Both flags are read at each call, so a test can build an application on a healthy database and
  // break it afterwards. Iterators and batches go straight to mem and are not affected by either
  // flag.
  bool fail_writes = false;
  bool fail_reads = false;
  std::shared_ptr<cv_db::MemDB> mem = cv_db::NewMemDB();

  errors::Error Close() override { return {}; }
  errors::Error Delete(cv_db::ByteView key) override { return fail_writes ? Err() : mem->Delete(key); }
  errors::Error DeleteSync(cv_db::ByteView key) override { return Delete(key); }
  errors::Result<cv_db::Bytes> Get(cv_db::ByteView key) override {
    if (fail_reads) return Err();
    return mem->Get(key);
  }
  errors::Result<bool> Has(cv_db::ByteView key) override {
    if (fail_reads) return Err();
    return mem->Has(key);
  }
  errors::Result<cv_db::IteratorPtr> Iterator(cv_db::ByteView s, cv_db::ByteView e) override {
    return mem->Iterator(s, e);
  }
  cv_db::BatchPtr NewBatch() override { return mem->NewBatch(); }
  errors::Error Print() override { return {}; }
  errors::Result<cv_db::IteratorPtr> ReverseIterator(cv_db::ByteView s, cv_db::ByteView e) override {
    return mem->ReverseIterator(s, e);
  }
  errors::Error Set(cv_db::ByteView key, cv_db::ByteView value) override {
    return fail_writes ? Err() : mem->Set(key, value);
  }
  errors::Error SetSync(cv_db::ByteView key, cv_db::ByteView value) override { return Set(key, value); }
  cv_db::Stats Stats() override { return {}; }

  // Every simulated failure carries this one static error, which lets a test use Is to check that
  // the panic holds the database's own error and not some other one.
  static const errors::Error& Err() {
    static const errors::Error e = errors::Error::New("disk full");
    return e;
  }
};

types::RequestDeliverTx Deliver(std::string_view tx) {
  types::RequestDeliverTx r;
  r.Tx = B(tx);
  return r;
}
// Takes the byte vector that MakeValSetChangeTx returns; the text overload above serves literals
// and strings.
types::RequestDeliverTx Deliver(Bytes tx) {
  types::RequestDeliverTx r;
  r.Tx = std::move(tx);
  return r;
}
types::RequestQuery Query(std::string_view data, bool prove = false, std::string path = "") {
  types::RequestQuery q;
  q.Data = B(data);
  q.Prove = prove;
  q.Path = std::move(path);
  return q;
}

// Builds the same bytes that updateValidator stores, because both go through WriteMessage. The
// result can therefore be compared directly with the raw value of a "/val" query.
Bytes Frame(const types::ValidatorUpdate& v) {
  types::VectorWriter w;
  EXPECT_FALSE(types::WriteMessage(v, w));
  return w.bytes;
}

// Repeating one byte 32 times gives a full-length key, and different fill values give different
// validators.
types::PubKey Ed25519(uint8_t fill) {
  types::PubKey k;
  k.Type = "ed25519";
  k.Data = Bytes(32, fill);
  return k;
}

// ---------------------------------------------------------------- kvstore

TEST(KVStore, DeliverSplitsAtASingleEquals) {
  // Only a transaction with exactly one '=' is split. With none ("abc") or two ("a=b=c") the whole
  // text serves as both key and value, while an empty side, as in "k=" or "=v", is accepted.
  struct Case {
    std::string tx, key, value;
  } cases[] = {
      {"color=blue", "color", "blue"},
      {"a=b=c", "a=b=c", "a=b=c"},
      {"abc", "abc", "abc"},
      {"k=", "k", ""},
      {"=v", "", "v"},
  };
  auto app = NewApplication();
  for (const auto& c : cases) {
    auto res = app->DeliverTx(Deliver(c.tx));
    EXPECT_EQ(res.Code, code::kCodeTypeOK) << c.tx;
    ASSERT_EQ(res.Events.size(), 1u);
    const auto& ev = res.Events[0];
    EXPECT_EQ(ev.Type, "app");
    ASSERT_EQ(ev.Attributes.size(), 2u);
    EXPECT_EQ(S(ev.Attributes[0].Key), "creator");
    // Only the length of the creator text is checked, so its wording may change as long as it
    // stays at 17 bytes.
    EXPECT_EQ(S(ev.Attributes[0].Value).size(), 17u);
    EXPECT_EQ(S(ev.Attributes[1].Key), "key");
    EXPECT_EQ(S(ev.Attributes[1].Value), c.key) << c.tx;

    // For "k=" this expects "exists" together with an empty value, so presence must be decided by
    // the stored record and not by the value's length.
    auto q = app->Query(Query(c.key));
    EXPECT_EQ(q.Log, "exists") << c.tx;
    EXPECT_EQ(S(q.Value), c.value) << c.tx;
    // Pairs are stored under a prefix: the key "color" is found at "kvPairKey:color". Changing the
    // prefix would make existing databases unreadable.
    auto raw = app->state().db->Get(B("kvPairKey:" + c.key));
    EXPECT_EQ(std::string(raw.value.str()), c.value);
  }
  // Size already counts the five deliveries although nothing has been committed.
  EXPECT_EQ(app->state().Size, 5);
}

TEST(KVStore, CommitInfoAndQuery) {
  auto app = NewApplication();
  auto info = app->Info({});
  EXPECT_EQ(info.Data, "{\"size\":0}");
  EXPECT_EQ(info.LastBlockHeight, 0);
  EXPECT_FALSE(info.LastBlockAppHash.has_value());

  for (auto tx : {"a=1", "b=2", "c"}) app->DeliverTx(Deliver(tx));
  EXPECT_EQ(app->CheckTx({}).GasWanted, 1);
  auto commit = app->Commit();
  // The hash is the size as a signed varint in an eight-byte buffer. Zigzag coding doubles a
  // non-negative number, so size 3 becomes 6, which is one byte, and the other seven stay zero.
  EXPECT_EQ(commit.Data, (Bytes{0x06, 0, 0, 0, 0, 0, 0, 0}));

  info = app->Info({});
  EXPECT_EQ(info.Data, "{\"size\":3}");
  EXPECT_EQ(info.Version, "0.16.1");
  EXPECT_EQ(info.AppVersion, 1u);
  EXPECT_EQ(info.LastBlockHeight, 1);
  EXPECT_EQ(info.LastBlockAppHash, commit.Data);
  // The hash is kept as base64 in the state record: 0x06 followed by seven zero bytes reads
  // "BgAAAAAAAAA=".
  EXPECT_EQ(std::string(app->state().db->Get(kStateKey).value.str()),
            "{\"size\":3,\"height\":1,\"app_hash\":\"BgAAAAAAAAA=\"}");

  // Asking for a proof gives index -1 and still no proof, whereas the plain query further down
  // leaves the index at 0.
  auto q = app->Query(Query("a", true));
  EXPECT_EQ(q.Code, 0u);
  EXPECT_EQ(S(q.Key), "a");
  EXPECT_EQ(S(q.Value), "1");
  EXPECT_EQ(q.Index, -1);
  EXPECT_EQ(q.Height, 1);
  EXPECT_FALSE(q.Proof.has_value());
  // A missing key is no error: the key is echoed, the log says so and the value stays absent.
  auto missing = app->Query(Query("zz"));
  EXPECT_EQ(missing.Log, "does not exist");
  EXPECT_FALSE(missing.Value.has_value());
  EXPECT_EQ(S(missing.Key), "zz");
  EXPECT_EQ(missing.Index, 0);

  // 200 transactions: a two-byte varint (400 = 0x90 0x03).
  for (int i = 0; i < 197; ++i) app->DeliverTx(Deliver("x"));
  // Size counts transactions and not distinct keys, so 197 deliveries of the same "x" raise it
  // from 3 to 200. In the varint, the low seven bits of 400 are 0x10, sent as 0x90 with the
  // continuation bit, and 400 >> 7 leaves 0x03.
  EXPECT_EQ(app->Commit().Data, (Bytes{0x90, 0x03, 0, 0, 0, 0, 0, 0}));
}

TEST(KVStore, StateJSON) {
  State s;
  // A hash that was never set is written as null, not as an empty string.
  EXPECT_EQ(s.MarshalJSON(), "{\"size\":0,\"height\":0,\"app_hash\":null}");
  auto db = cv_db::NewMemDB();
  // "AQI=" is base64 for the bytes 1 and 2. The extra field "other" must be ignored, not rejected.
  ASSERT_FALSE(db->Set(kStateKey, "{\"size\":4,\"height\":2,\"app_hash\":\"AQI=\",\"other\":1}"));
  auto loaded = loadState(db);
  EXPECT_EQ(loaded.Size, 4);
  EXPECT_EQ(loaded.Height, 2);
  EXPECT_EQ(loaded.AppHash, (Bytes{1, 2}));
  EXPECT_EQ(loaded.db, db);
  // An empty stored value is the zero state.
  ASSERT_FALSE(db->Set(kStateKey, ""));
  EXPECT_EQ(loadState(db).Height, 0);
}

// ---------------------------------------------------------------- failures

TEST(KVStoreFailures, AFailedWriteStopsTheApplication) {
  auto db = std::make_shared<FlakyDB>();
  auto app = NewApplication(db);
  // Set only after construction, so the failure is met by the delivery itself.
  db->fail_writes = true;
  try {
    app->DeliverTx(Deliver("k=v"));
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_TRUE(p.Err().Is(FlakyDB::Err()));
  }
  EXPECT_EQ(app->state().Size, 0);  // not counted as delivered
  // Commit has to save the state record, so it meets the same failed write.
  EXPECT_THROW(app->Commit(), errors::Panic);

  auto pdb = std::make_shared<FlakyDB>();
  PersistentKVStoreApplication papp(pdb);
  // Stored while writes still work, so that the later removal of this validator passes the
  // existence check and gets as far as the failing delete.
  ASSERT_EQ(papp.DeliverTx(Deliver(MakeValSetChangeTx(Ed25519(1), 5))).Code, 0u);
  pdb->fail_writes = true;
  EXPECT_THROW(papp.DeliverTx(Deliver(MakeValSetChangeTx(Ed25519(2), 5))), errors::Panic);
  EXPECT_THROW(papp.DeliverTx(Deliver(MakeValSetChangeTx(Ed25519(1), 0))), errors::Panic);  // the delete
  // An update is added to the list only after its database write succeeds, which leaves just the
  // first delivery here.
  EXPECT_EQ(papp.ValUpdates().size(), 1u);  // neither failed change is reported
  EXPECT_THROW(papp.DeliverTx(Deliver("a=b")), errors::Panic);
}

TEST(KVStoreFailures, AFailedReadOrABadStateStopsIt) {
  auto db = std::make_shared<FlakyDB>();
  db->fail_reads = true;
  // Construction loads the saved state, so an unreadable database is noticed before any
  // transaction is taken.
  EXPECT_THROW(NewApplication(db), errors::Panic);
  db->fail_reads = false;
  auto app = NewApplication(db);
  db->fail_reads = true;
  EXPECT_THROW(app->Query(Query("a")), errors::Panic);

  auto bad = cv_db::NewMemDB();
  // First a record cut off in the middle, then well-formed JSON with the wrong type for size. Both
  // must stop construction instead of passing for a fresh state.
  ASSERT_FALSE(bad->Set(kStateKey, "{\"size\":"));
  EXPECT_THROW(NewApplication(bad), errors::Panic);
  ASSERT_FALSE(bad->Set(kStateKey, "{\"size\":\"three\"}"));
  EXPECT_THROW(NewApplication(bad), errors::Panic);
}

// ---------------------------------------------------------------- persistent

TEST(PersistentKVStore, RestartKeepsHeightHashAndPairs) {
  TempDir dir;
  Bytes hash;
  {
    // The inner scope destroys the first application before the same directory is opened again,
    // which stands in for a restart.
    auto app = NewPersistentKVStoreApplication(dir.path());
    app->DeliverTx(Deliver("name=satoshi"));
    app->Commit();
    app->DeliverTx(Deliver("other"));
    hash = *app->Commit().Data;
    app->DeliverTx(Deliver("late=1"));  // written at once, counted at the next commit
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/kvstore.db"));
  auto app = NewPersistentKVStoreApplication(dir.path());
  auto info = app->Info({});
  EXPECT_EQ(info.LastBlockHeight, 2);
  EXPECT_EQ(info.LastBlockAppHash, hash);
  // The state record dates from the second commit, when two pairs had been delivered. The third
  // pair was written after it, so it can be queried below although the size does not include it.
  EXPECT_EQ(info.Data, "{\"size\":2}");
  EXPECT_EQ(S(app->Query(Query("name")).Value), "satoshi");
  EXPECT_EQ(S(app->Query(Query("late")).Value), "1");
  EXPECT_EQ(app->Query(Query("name")).Height, 2);
}

TEST(PersistentKVStore, OpenFailureIsFatal) {
  TempDir dir;
  const std::string file = dir.path() + "/file";
  {
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the open is tried. A plain file cannot serve as the database's parent directory.
    std::ofstream(file) << "x";
  }
  EXPECT_THROW(NewPersistentKVStoreApplication(file), errors::Panic);
}

TEST(PersistentKVStore, ValidatorTransactions) {
  TempDir dir;
  auto app = NewPersistentKVStoreApplication(dir.path());
  const auto key = Ed25519(7);
  app->BeginBlock({});
  auto res = app->DeliverTx(Deliver(MakeValSetChangeTx(key, 10)));
  EXPECT_EQ(res.Code, 0u) << res.Log;
  auto end = app->EndBlock({});
  ASSERT_EQ(end.ValidatorUpdates.size(), 1u);
  EXPECT_EQ(end.ValidatorUpdates[0].Power, 10);
  EXPECT_EQ(end.ValidatorUpdates[0].PubKey.Type, "ed25519");
  EXPECT_EQ(end.ValidatorUpdates[0].PubKey.Data, key.Data);
  EXPECT_FALSE(end.ConsensusParamUpdates.has_value());

  // The stored frame, by raw key bytes.
  types::ValidatorUpdate stored;
  stored.PubKey = key;
  stored.Power = 10;
  // The "/val" path takes raw key bytes, not base64: 32 times 0x07 is the key that Ed25519(7)
  // made.
  auto q = app->Query(Query(std::string(32, '\x07'), false, "/val"));
  EXPECT_EQ(q.Value, Frame(stored));
  EXPECT_EQ(q.Key, key.Data);
  EXPECT_EQ(q.Log, "");
  EXPECT_FALSE(app->Query(Query("nobody", false, "/val")).Value.has_value());

  auto vals = app->Validators();
  ASSERT_EQ(vals.size(), 1u);
  EXPECT_TRUE(vals[0].Equal(stored));

  app->BeginBlock({});
  // The new BeginBlock dropped the earlier update, so it is reported for one block only, though
  // the validator stays stored.
  EXPECT_TRUE(app->EndBlock({}).ValidatorUpdates.empty());

  // An empty body still splits into one empty piece, hence "[]". The twenty-digit power consists
  // of valid digits but exceeds the signed 64-bit range. The last case is well formed and gets
  // code 3, because that validator was never stored.
  struct Case {
    std::string tx;
    uint32_t code;
    std::string log;
  } refused[] = {
      {"val:abc", 1, "Expected 'pubkey!power'. Got [abc]"},
      {"val:", 1, "Expected 'pubkey!power'. Got []"},
      {"val:a!b!c", 1, "Expected 'pubkey!power'. Got [a b c]"},
      {"val:***!10", 1, "Pubkey (***) is invalid base64"},
      {"val:AQI=!1x", 1, "Power (1x) is not an int"},
      {"val:AQI=!99999999999999999999", 1, "Power (99999999999999999999) is not an int"},
      {"val:" + encoding::Base64::Std().Encode(std::vector<uint8_t>(32, 9)) + "!0", 3,
       "Cannot remove non-existent validator " + encoding::Base64::Std().Encode(std::vector<uint8_t>(32, 9))},
  };
  for (const auto& c : refused) {
    auto r = app->DeliverTx(Deliver(c.tx));
    EXPECT_EQ(r.Code, c.code) << c.tx;
    EXPECT_EQ(r.Log, c.log) << c.tx;
  }
  // No BeginBlock ran since the last check, so a refused transaction that left an update behind
  // would show up here.
  EXPECT_TRUE(app->EndBlock({}).ValidatorUpdates.empty());
  EXPECT_EQ(app->Info({}).Data, "{\"size\":0}");  // validator transactions are not pairs

  // Removal, reported like any update; a negative power is stored as given.
  EXPECT_EQ(app->DeliverTx(Deliver(MakeValSetChangeTx(key, 0))).Code, 0u);
  EXPECT_EQ(app->DeliverTx(Deliver("val:" + encoding::Base64::Std().Encode(Bytes{1, 2}) + "!-3")).Code, 0u);
  end = app->EndBlock({});
  // Updates keep their delivery order, the removal first. Only the two-byte key remains stored
  // afterwards, since power 0 alone means removal and -3 does not.
  ASSERT_EQ(end.ValidatorUpdates.size(), 2u);
  EXPECT_EQ(end.ValidatorUpdates[0].Power, 0);
  EXPECT_EQ(end.ValidatorUpdates[1].Power, -3);
  vals = app->Validators();
  ASSERT_EQ(vals.size(), 1u);
  EXPECT_EQ(vals[0].PubKey.Data, (Bytes{1, 2}));
  EXPECT_EQ(app->CheckTx({}).GasWanted, 1);
  EXPECT_EQ(app->SetOption({}).Code, 0u);
}

// Keeps error messages only. The line vector is shared with the test and with loggers derived
// through With, so they all write to one place. Items alternate key and value, so a size of 2
// means one pair.
class CaptureLogger final : public log::LoggerImpl {
 public:
  explicit CaptureLogger(std::shared_ptr<std::vector<std::string>> lines) : lines_(std::move(lines)) {}
  void Debug(std::string_view, log::Items) const override {}
  void Info(std::string_view, log::Items) const override {}
  void Error(std::string_view msg, log::Items items) const override {
    lines_->push_back(std::string(msg) + (items.size() == 2 ? " with one pair" : ""));
  }
  log::Logger With(log::Items) const override { return log::Logger(std::make_shared<CaptureLogger>(lines_)); }

 private:
  std::shared_ptr<std::vector<std::string>> lines_;
};

TEST(PersistentKVStore, InitChainStoresButDoesNotReport) {
  auto lines = std::make_shared<std::vector<std::string>>();
  PersistentKVStoreApplication app(cv_db::NewMemDB());
  app.SetLogger(log::Logger(std::make_shared<CaptureLogger>(lines)));
  types::RequestInitChain req;
  types::ValidatorUpdate a, gone, b;
  a.PubKey = Ed25519(1);
  a.Power = 1;
  gone.PubKey = Ed25519(2);  // power 0 for a validator never stored
  b.PubKey = Ed25519(3);
  b.Power = 3;
  req.Validators = {a, gone, b};
  auto res = app.InitChain(req);
  EXPECT_TRUE(res.Validators.empty());
  EXPECT_FALSE(res.ConsensusParams.has_value());
  EXPECT_EQ(*lines, (std::vector<std::string>{"Error updating validators with one pair"}));
  // The refused entry sits between two good ones, so this also shows that the loop goes on after a
  // refusal.
  EXPECT_EQ(app.Validators().size(), 2u);
  // InitChain does leave its updates in the list; it is this call that discards them before
  // EndBlock can report them.
  app.BeginBlock({});
  EXPECT_TRUE(app.EndBlock({}).ValidatorUpdates.empty());
}

TEST(PersistentKVStore, ValidatorAddress) {
  // Shorter keys are padded to 32 bytes, longer ones cut.
  Bytes short_key{1, 2, 3};
  Bytes padded(32, 0);
  std::copy(short_key.begin(), short_key.end(), padded.begin());
  // The address hashes a fixed 32-byte buffer, so {1, 2, 3} and the same bytes followed by 29
  // zeros agree. A 33rd byte never reaches the hash, as the next check shows.
  EXPECT_EQ(ValidatorAddress(short_key), ValidatorAddress(padded));
  Bytes long_key = padded;
  long_key.push_back(9);
  EXPECT_EQ(ValidatorAddress(long_key), ValidatorAddress(padded));
  EXPECT_EQ(ValidatorAddress(padded).size(), 20u);
}

}  // namespace
}  // namespace zyx::abci::example::kvstore
