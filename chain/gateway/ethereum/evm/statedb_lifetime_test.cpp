// What does not outlive its owner: an account's slots after the account
// went away, and a reverted call's logs.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "chain/gateway/ethereum/evm/keys.h"
#include "chain/gateway/ethereum/evm/statedb.h"
#include "chain/gateway/ethereum/evm/statedb_test.h"

namespace zyx::chain::gateway::ethereum::evm {
namespace {

using namespace testing_support;  // NOLINT: the fixture's helpers
namespace st = sdk::store::types;

// A second database over the same stores: what the next block reads.
std::shared_ptr<CommitStateDB> Reopen(StateEnv& env) {
  return std::make_shared<CommitStateDB>(env.ctx, &sdk::auth::types::ModuleCdc(), env.ak, env.storageKey,
                                         env.transientKey, env.codeKey, CommitStateDB::ExtraConfig{});
}

std::map<eth::Hash, eth::Hash> Slots(CommitStateDB& db, const eth::Address& a) {
  std::map<eth::Hash, eth::Hash> out;
  EXPECT_FALSE(db.ForEachStorage(a, [&](const eth::Hash& k, const eth::Hash& v) {
    out[k] = v;
    return true;
  }));
  return out;
}

// An account with slot H(1) = H(7) stored, then taken away in the ways a
// contract can go, then made again at the same address: the new account
// starts with empty storage, through every read, in this block and the
// next.
TEST(StorageLifetimeTest, ANewAccountAtAnAddressStartsWithEmptyStorage) {
  struct Case {
    const char* name;
    bool across_blocks;  // the removal committed before the new account is made
    std::function<void(CommitStateDB&)> remove;
  };
  const std::vector<Case> cases = {
      {"self-destruct, redeploy in a later block", true,
       [](CommitStateDB& db) {
         db.Suicide(Addr(1));
         db.Finalise(true);
         ASSERT_FALSE(db.Commit(true).err);
       }},
      {"self-destruct, redeploy in a later transaction", false,
       [](CommitStateDB& db) {
         db.Suicide(Addr(1));
         db.Finalise(true);
       }},
      {"a new account over the live one (creation onto a funded address)", false, [](CommitStateDB&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateEnv env;
    env.PutAccount(Addr(1), 5, 1);
    env.db->SetState(Addr(1), H(1), H(7));
    env.db->SetState(Addr(1), H(2), H(8));
    env.db->Finalise(true);
    ASSERT_TRUE(env.Store(env.storageKey)->Has(st::ByteView(SlotKey(Addr(1), H(1)))))
        << "an account that never went away keeps the old slot keys";

    c.remove(*env.db);
    auto db = c.across_blocks ? Reopen(env) : env.db;
    db->CreateAccount(Addr(1));
    db->SetNonce(Addr(1), 1);
    EXPECT_EQ(db->GetState(Addr(1), H(1)), eth::Hash{});
    EXPECT_EQ(db->GetCommittedState(Addr(1), H(1)), eth::Hash{});
    db->SetState(Addr(1), H(2), H(9));
    EXPECT_EQ(db->GetCommittedState(Addr(1), H(2)), eth::Hash{});
    db->Finalise(true);
    ASSERT_FALSE(db->Commit(true).err);

    auto next = Reopen(env);
    EXPECT_EQ(next->GetState(Addr(1), H(1)), eth::Hash{});
    EXPECT_EQ(next->GetCommittedState(Addr(1), H(1)), eth::Hash{});
    EXPECT_EQ(next->GetState(Addr(1), H(2)), H(9));
    EXPECT_EQ(Slots(*next, Addr(1)), (std::map<eth::Hash, eth::Hash>{{H(2), H(9)}}));
  }
}

TEST(StorageLifetimeTest, ARevertedCreationKeepsTheLiveAccountsStorage) {
  StateEnv env;
  env.PutAccount(Addr(1), 5, 1);
  env.db->SetState(Addr(1), H(1), H(7));
  env.db->Finalise(true);
  const int id = env.db->Snapshot();
  env.db->CreateAccount(Addr(1));
  env.db->SetState(Addr(1), H(3), H(3));
  EXPECT_EQ(env.db->GetState(Addr(1), H(1)), eth::Hash{});
  env.db->RevertToSnapshot(id);
  EXPECT_EQ(env.db->GetState(Addr(1), H(1)), H(7));
  env.db->SetNonce(Addr(1), 2);
  env.db->Finalise(true);
  ASSERT_FALSE(env.db->Commit(true).err);
  auto next = Reopen(env);
  EXPECT_EQ(Slots(*next, Addr(1)), (std::map<eth::Hash, eth::Hash>{{H(1), H(7)}}));
  EXPECT_FALSE(env.Store(env.storageKey)->Has(st::ByteView(StorageGenerationKey(Addr(1)))))
      << "nothing moved the address on";
}

// Removing an account costs one write however many slots it holds, and
// none for an account that held no slots.
TEST(StorageLifetimeTest, RemovalWritesOneRecordAtMost) {
  for (int slots : {0, 1, 200}) {
    SCOPED_TRACE(slots);
    StateEnv env;
    env.PutAccount(Addr(1), 5, 1);
    for (int i = 0; i < slots; ++i) env.db->SetState(Addr(1), H(static_cast<uint8_t>(i)), H(1));
    env.db->Finalise(true);
    auto store = env.Store(env.storageKey);
    auto count = [&] {
      size_t n = 0;
      ForEachPrefixed(*store, {}, [&](const st::Bytes&, const st::Bytes&) { ++n; });
      return n;
    };
    const size_t before = count();
    env.db->Suicide(Addr(1));
    env.db->Finalise(true);
    ASSERT_FALSE(env.db->Commit(true).err);
    EXPECT_EQ(count(), before + (slots == 0 ? 0 : 1));
    EXPECT_EQ(store->Has(st::ByteView(StorageGenerationKey(Addr(1)))), slots != 0);
  }
}

// Logs of a reverted frame leave the stored list; the numbering and the
// list go on as if they had never been added.
TEST(RevertedLogsTest, AReversalTakesTheFramesLogsOutOfTheStore) {
  StateEnv env;
  auto& db = *env.db;
  db.Prepare(H(1), H(9), 0);
  db.AddLog(LogFrom(Addr(1)));
  const int outer = db.Snapshot();
  db.AddLog(LogFrom(Addr(2)));
  const int inner = db.Snapshot();
  db.AddLog(LogFrom(Addr(3)));
  db.RevertToSnapshot(inner);
  ASSERT_EQ(db.GetLogs(H(1)).value.size(), 2u);
  db.RevertToSnapshot(outer);
  db.AddLog(LogFrom(Addr(4)));
  auto logs = db.GetLogs(H(1)).value;
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].Address, Addr(1));
  EXPECT_EQ(logs[1].Address, Addr(4));
  EXPECT_EQ(logs[1].Index, 1u) << "the number the first reverted log had";

  // A transaction whose only logs were reverted leaves no list at all.
  db.Prepare(H(2), H(9), 1);
  const int all = db.Snapshot();
  db.AddLog(LogFrom(Addr(5)));
  db.RevertToSnapshot(all);
  EXPECT_TRUE(db.GetLogs(H(2)).value.empty());
  EXPECT_EQ(db.AllLogs().size(), 2u);
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::evm
