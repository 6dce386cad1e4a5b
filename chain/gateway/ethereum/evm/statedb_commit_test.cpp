/*
 * Checks what each stage of a CommitStateDB's life leaves behind: snapshots and reverts, then
 * Finalise, then Commit, and beside them UpdateAccounts and Copy. The tests seed accounts through
 * the fixture, change them through the database and then look into the stores and the cached
 * objects separately, so a value that is only cached cannot pass for a stored one. Finalise writes
 * accounts and slots and empties the journal; code waits for Commit, which in turn writes no
 * slots.
 */
#include <gtest/gtest.h>

#include "chain/gateway/ethereum/evm/genesis.h"
#include "chain/gateway/ethereum/evm/keys.h"
#include "chain/gateway/ethereum/evm/statedb.h"
#include "chain/gateway/ethereum/evm/statedb_test.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::gateway::ethereum::evm {
namespace {

using namespace testing_support;  // NOLINT: the fixture's helpers
using ::zyx::testsupport::PanicText;
namespace st = sdk::store::types;

TEST(SnapshotTest, RevisionsAndIds) {
  StateEnv env;
  auto& db = *env.db;
  env.PutAccount(Addr(1), 10);
  const int a = db.Snapshot();
  db.AddBalance(Addr(1), U(1));
  const int b = db.Snapshot();
  db.AddBalance(Addr(1), U(1));
  // The ids here are a = 0 and b = 1. Going back to 0 undoes both additions (12 to 10) and takes
  // id 1 with it, so b can no longer be used.
  db.RevertToSnapshot(a);
  EXPECT_TRUE(db.validRevisions.empty()) << "the reverted revision and every later one are dropped";
  EXPECT_EQ(PanicText([&] { db.RevertToSnapshot(b); }), "revision ID 1 cannot be reverted");
  EXPECT_EQ(PanicText([&] { db.RevertToSnapshot(42); }), "revision ID 42 cannot be reverted");
  EXPECT_EQ(AmountToInt(db.GetBalance(Addr(1))).String(), "10");

  db.Finalise(true);
  EXPECT_EQ(db.Snapshot(), 2) << "ids keep rising across Finalise";
  db.setError(errors::Error::New("kept"));
  ASSERT_FALSE(db.Reset({}));
  EXPECT_EQ(db.Snapshot(), 3) << "Reset keeps the next revision id";
  EXPECT_EQ(db.Error().Text(), "kept");
}

TEST(FinaliseTest, WritesAccountsAndSlotsButNoCode) {
  StateEnv env;
  auto& db = *env.db;
  env.PutAccount(Addr(1), 10);
  env.PutAccount(Addr(2));  // empty, only touched below
  db.AddBalance(Addr(1), U(5));
  db.SetState(Addr(1), H(1), H(2));
  db.SetCode(Addr(1), {0x60, 0x01});
  // Adding zero to an empty account still counts as a touch. Without it Addr(2) would not be dirty
  // and Finalise would have no reason to look at it and remove it.
  db.AddBalance(Addr(2), U(0));
  db.Finalise(true);

  EXPECT_EQ(env.Stored(Addr(1))->Balance().String(), "15");
  EXPECT_EQ(env.Store(env.storageKey)->Get(st::ByteView(SlotKey(Addr(1), H(1)))).size(), 32u);
  EXPECT_EQ(env.Stored(Addr(2)), nullptr) << "an empty touched account is removed";
  EXPECT_TRUE(db.getStateObject(Addr(2)) == nullptr) << "and treated as absent";
  EXPECT_EQ(db.stateObjects.count(Addr(2)), 1u) << "while it stays cached";
  const auto codeHash = eth::Keccak256Hash(eth::Bytes{0x60, 0x01});
  EXPECT_FALSE(env.Store(env.codeKey)->Has(st::ByteView(std::span<const uint8_t>(codeHash)))) << "no code yet";
  EXPECT_TRUE(db.journal.entries.empty());
  EXPECT_EQ(db.GetRefund(), 0u);
}

TEST(CommitTest, CodeOnceAccountsAndSelfDestructs) {
  StateEnv env;
  auto& db = *env.db;
  env.PutAccount(Addr(1), 10);
  env.PutAccount(Addr(2), 3);
  db.SetCode(Addr(1), {0x60, 0x01});
  db.Finalise(true);
  // No Finalise follows this write, so the slot is still in dirtyStorage when Commit runs and
  // stays there afterwards. A caller that wants its slots stored has to finalise first.
  db.SetState(Addr(1), H(1), H(2));  // after the last Finalise
  ASSERT_FALSE(db.Commit(true).err);

  const auto codeHash = eth::Keccak256Hash(eth::Bytes{0x60, 0x01});
  const st::ByteView hashKey{std::span<const uint8_t>(codeHash)};
  EXPECT_EQ(env.Store(env.codeKey)->Get(hashKey).vec(), (std::vector<uint8_t>{0x60, 0x01}));
  EXPECT_EQ(env.Stored(Addr(1))->GetCodeHash(), std::vector<uint8_t>(codeHash.begin(), codeHash.end()));
  EXPECT_FALSE(env.Store(env.storageKey)->Has(st::ByteView(SlotKey(Addr(1), H(1))))) << "Commit writes no slots";
  EXPECT_EQ(db.getStateObject(Addr(1))->dirtyStorage.slots.size(), 1u);
  EXPECT_TRUE(db.stateObjectsDirty.empty());

  // Deleting the stored code by hand makes a second write visible: if Commit stored the code again
  // along with the balance change, the key would be back.
  env.Store(env.codeKey)->Delete(hashKey);
  db.AddBalance(Addr(1), U(1));
  ASSERT_FALSE(db.Commit(true).err);
  EXPECT_FALSE(env.Store(env.codeKey)->Has(hashKey)) << "the code is written once";
  EXPECT_EQ(env.Stored(Addr(1))->Balance().String(), "11");

  // A self-destructed object goes even when its address is not dirty.
  db.getStateObject(Addr(2))->suicided = true;
  // With no dirty address left, only the suicided flag on the cached object can bring Addr(2) to
  // Commit's attention.
  ASSERT_TRUE(db.journal.dirties.empty());
  ASSERT_FALSE(db.Commit(false).err);
  EXPECT_EQ(env.Stored(Addr(2)), nullptr);
}

TEST(CommitTest, AFailingAccountWriteStillLeavesAFreshJournal) {
  StateEnv env;
  auto& db = *env.db;
  env.PutAccount(Addr(1), 10);
  db.AddBalance(Addr(1), U(1));
  db.AddRefund(5);
  db.Snapshot();
  amino::Codec bare;  // knows no account type: the write cannot encode
  db.ak.cdc = &bare;
  // The panic comes in the middle of Commit, so the journal, the dirty counts, the revisions and
  // the refund must be cleared on the way out too. Otherwise the next transaction would start with
  // what this one left.
  EXPECT_NE(PanicText([&] { (void)db.Commit(true); }), ::zyx::testsupport::kNoPanic);
  EXPECT_TRUE(db.journal.entries.empty());
  EXPECT_TRUE(db.journal.dirties.empty());
  EXPECT_TRUE(db.validRevisions.empty());
  EXPECT_EQ(db.GetRefund(), 0u);
}

TEST(UpdateAccountsTest, TakesBalanceAndSequenceButNotOtherFields) {
  struct Case {
    const char* name;
    void (*change)(chain::types::MainAccount&);
    bool taken;
  };
  const Case cases[] = {
      {"sequence", [](chain::types::MainAccount& a) { (void)a.SetSequence(9); }, true},
      {"balance", [](chain::types::MainAccount& a) { a.SetBalance(sdk::types::NewInt(99)); }, true},
      {"name", [](chain::types::MainAccount& a) { a.Name = "othername1"; }, false},
      {"code hash", [](chain::types::MainAccount& a) { a.Base->CodeHash.assign(32, 1); }, false},
  };
  for (const auto& c : cases) {
    StateEnv env;
    env.PutAccount(Addr(1), 10, 1);
    auto cached = env.db->GetMainAccount(Addr(1));
    auto stored = env.Stored(Addr(1));
    // The change goes to the store alone, behind the database's back, while the record loaded
    // above stays in its cache.
    c.change(*stored);
    env.ak.SetAccount(env.ctx, stored);
    env.db->UpdateAccounts();
    // The pointers are compared, not the contents: a different one means UpdateAccounts replaced
    // the cached record, the same one means it found balance and sequence equal and kept it.
    EXPECT_EQ(env.db->GetMainAccount(Addr(1)) != cached, c.taken) << c.name;
  }
}

TEST(CopyTest, CopiesDirtyObjectsOnly) {
  StateEnv env;
  auto& db = *env.db;
  env.PutAccount(Addr(1), 10);
  env.PutAccount(Addr(2), 10);
  auto empty = db.Copy();
  EXPECT_TRUE(empty->stateObjects.empty());
  EXPECT_EQ(empty->Snapshot(), 0);

  db.GetBalance(Addr(2));  // cached, not dirty
  db.AddBalance(Addr(1), U(1));
  db.SetState(Addr(1), H(1), H(3));
  db.AddRefund(4);
  db.Snapshot();
  auto c = db.Copy();
  ASSERT_EQ(c->stateObjects.size(), 1u);
  auto copied = c->stateObjects.at(Addr(1));
  // Only the pointer is copied, so a change made in place on this record would show in both
  // databases.
  EXPECT_EQ(copied->account, db.stateObjects.at(Addr(1))->account) << "the account record is shared";
  // A state object journals through its stateDB. Were this still the original, changes to the copy
  // would land in the original's journal.
  EXPECT_EQ(copied->stateDB, c.get());
  EXPECT_EQ(c->GetRefund(), 4u);
  EXPECT_TRUE(c->journal.entries.empty());
  EXPECT_EQ(c->Snapshot(), 0);
  c->SetState(Addr(1), H(1), H(4));
  EXPECT_EQ(db.GetState(Addr(1), H(1)), H(3)) << "slots are the copy's own";
  EXPECT_EQ(c->stateObjectsDirty.count(Addr(1)), 1u);
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::evm
