// Random operation sequences, then a snapshot, more operations and the
// revert: what the journal covers comes back exactly, what it does not
// cover (stored logs and the log counter, account numbers, names and
// sub-addresses, the touch count of 0x03, the first error, loaded code,
// the dirty-code flag of a reverted code change) stays as changed.
#include <gtest/gtest.h>

#include <random>

#include "chain/gateway/ethereum/evm/genesis.h"
#include "chain/gateway/ethereum/evm/statedb.h"
#include "chain/gateway/ethereum/evm/statedb_test.h"

namespace zyx::chain::gateway::ethereum::evm {
namespace {

using namespace testing_support;  // NOLINT: the fixture's helpers
namespace st = sdk::store::types;

// One account as the getters report it. The defaulted comparison takes in each field, so a field
// added here is checked as soon as Capture fills it.
struct ObjView {
  bool exists = false;
  std::string balance;
  uint64_t nonce = 0;
  eth::Bytes code;
  eth::Hash codeHash{};
  // Both hold one value for each entry of kKeys, in that order.
  std::vector<eth::Hash> state, committed;
  bool suicided = false;
  bool operator==(const ObjView&) const = default;
};

struct WorldView {
  std::map<eth::Address, ObjView> objects;
  uint64_t refund = 0;
  std::map<eth::Hash, eth::Bytes> preimages;
  bool operator==(const WorldView&) const = default;
};

// The small sets make random operations meet on the same accounts and slots. Addr(4) and Addr(5)
// are not stored beforehand, so operations on them also cover creation. Address 0x03 is a
// different one from Addr(3), which repeats the byte, and it is not captured.
const uint8_t kAddrs[] = {1, 2, 3, 4, 5};
const uint8_t kKeys[] = {1, 2, 3};

// Reads through the getters, so two views are equal when a caller could not tell the states apart,
// even if the cached objects differ. The reads journal nothing and so do not disturb an open
// snapshot.
WorldView Capture(CommitStateDB& db) {
  WorldView w;
  for (uint8_t a : kAddrs) {
    ObjView o;
    o.exists = db.Exist(Addr(a));
    o.balance = AmountToInt(db.GetBalance(Addr(a))).String();
    o.nonce = db.GetNonce(Addr(a));
    o.code = db.GetCode(Addr(a));
    o.codeHash = db.GetCodeHash(Addr(a));
    for (uint8_t k : kKeys) {
      o.state.push_back(db.GetState(Addr(a), H(k)));
      o.committed.push_back(db.GetCommittedState(Addr(a), H(k)));
    }
    o.suicided = db.HasSuicided(Addr(a));
    w.objects[Addr(a)] = o;
  }
  w.refund = db.GetRefund();
  w.preimages = db.Preimages();
  return w;
}

// One random operation; the nested snapshots revert their own part.
void RandomOp(CommitStateDB& db, std::mt19937& rng, int depth = 0) {
  // n must not be 0, since the remainder would be undefined; this is one reason why the
  // subtracting cases below first test for a positive amount.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const auto addr = Addr(kAddrs[pick(std::size(kAddrs))]);
  const auto key = H(kKeys[pick(std::size(kKeys))]);
  switch (pick(14)) {
    case 0: db.AddBalance(addr, U(pick(3) * 7)); break;
    case 1: {
      const auto bal = db.GetBalance(addr);
      // The amount runs from 1 to the whole balance: with 7, pick gives 0 to 6 and the amount is 1
      // to 7. One more would make SubBalance panic.
      if (bal.Low64() > 0) db.SubBalance(addr, U(1 + pick(bal.Low64())));
      break;
    }
    case 2: db.SetNonce(addr, pick(5)); break;
    case 3: db.SetCode(addr, eth::Bytes(1 + pick(3), static_cast<uint8_t>(pick(256)))); break;
    // With just the values 0, 1 and 2, writes of zero and of the value already there come up
    // often.
    case 4: db.SetState(addr, key, H(static_cast<uint8_t>(pick(3)))); break;
    case 5: db.Suicide(addr); break;
    case 6: db.CreateAccount(addr); break;
    case 7: db.AddRefund(pick(10)); break;
    case 8:
      // Stays within the counter for the same reason: SubRefund panics below zero.
      if (db.GetRefund() > 0) db.SubRefund(1 + pick(db.GetRefund()));
      break;
    case 9: db.AddPreimage(H(static_cast<uint8_t>(pick(4))), eth::Bytes{static_cast<uint8_t>(pick(256))}); break;
    case 10: db.AddLog(LogFrom(addr)); break;
    case 11: db.SetAccName(addr, "name" + std::to_string(pick(1000000))); break;
    case 12: db.AddBalance(Precompile3Address(), U(0)); break;
    default:
      // Reached for 13 only. It opens a nested snapshot with 0 to 3 operations and reverts it
      // about half the time; the depth limit ends the recursion, and at depth 2 this case does
      // nothing.
      if (depth < 2) {
        const int id = db.Snapshot();
        for (size_t i = 0, n = pick(4); i < n; ++i) RandomOp(db, rng, depth + 1);
        if (pick(2) == 0) db.RevertToSnapshot(id);
      }
  }
}

TEST(StateDBPropertyTest, RevertRestoresWhatTheJournalCovers) {
  // The seed alone decides the sequence, so the number in a failure message is enough to replay
  // it.
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    StateEnv env;
    auto& db = *env.db;
    env.PutAccount(Addr(1), 100, 1);
    env.PutAccount(Addr(2), 50);
    env.PutAccount(Precompile3Address());
    // Addr(3) has code in the code store and a stored slot.
    auto withCode = env.PutAccount(Addr(3), 5);
    const eth::Bytes code = {0x60, 0x2A};
    const auto codeHash = eth::Keccak256Hash(code);
    withCode->Base->CodeHash.assign(codeHash.begin(), codeHash.end());
    // PutAccount has already stored the record, so the new code hash needs a second write to reach
    // the store.
    env.ak.SetAccount(env.ctx, withCode);
    env.Store(env.codeKey)->Set(st::ByteView(std::span<const uint8_t>(codeHash)), st::ByteView(code));
    db.setError(errors::Error::New("first"));  // later misses leave it alone
    db.Prepare(H(0xF0), H(0xF1), 0);

    for (int i = 0; i < 10; ++i) RandomOp(db, rng);
    const auto before = Capture(db);
    const auto logsBefore = db.AllLogs().size();
    const auto logSizeBefore = db.logSize;
    const int id = db.Snapshot();

    // A log, taken out again by the revert, with its number.
    db.AddLog(LogFrom(Addr(1)));
    // What the revert does not undo, done once for certain, then at random.
    db.SetAccName(Addr(2), "after12345");
    db.SetSubAddr(Addr(2), Addr(9), chain::types::PermValues{{1}});
    auto ripemdCount = [&] {
      auto it = db.journal.dirties.find(Precompile3Address());
      return it == db.journal.dirties.end() ? 0 : it->second;
    };
    const int ripemdPre = ripemdCount();
    db.AddBalance(Precompile3Address(), U(0));
    // A touch of 0x03 counts twice, once for its journal entry and once more with no entry behind
    // it.
    const bool ripemdTouched = ripemdCount() == ripemdPre + 2;
    (void)db.GetCode(Addr(3));  // loads code when the object has its stored hash
    // The pointer is kept because later operations may put another object at this address; the
    // check at the end holds only for this very object.
    auto obj3 = db.stateObjects.count(Addr(3)) ? db.stateObjects.at(Addr(3)) : nullptr;
    const bool loaded3 = obj3 && obj3->code;
    for (int i = 0; i < 15; ++i) RandomOp(db, rng);

    const auto numbersAfter = env.Store(env.accKey)->Get(st::ByteView(std::string_view("globalAccountNumber")));
    auto namedObj = db.stateObjects.at(Addr(2));
    const auto nameAfter = namedObj->account->Name;
    const auto subsAfter = namedObj->account->GetSubAddrs();
    const auto errAfter = db.Error().Text();

    db.RevertToSnapshot(id);
    ASSERT_EQ(Capture(db), before) << "seed " << seed;

    EXPECT_EQ(db.AllLogs().size(), logsBefore) << "seed " << seed;
    EXPECT_EQ(db.logSize, logSizeBefore) << "seed " << seed;
    EXPECT_EQ(env.Store(env.accKey)->Get(st::ByteView(std::string_view("globalAccountNumber"))), numbersAfter);
    EXPECT_EQ(db.Error().Text(), errAfter);
    EXPECT_EQ(db.Error().Text(), "first");
    // A CreateAccount after the snapshot makes namedObj the replacement, which the revert throws
    // away in favour of the earlier object. Names and sub-addresses can be compared only when the
    // object stayed the same.
    if (db.stateObjects.at(Addr(2)) == namedObj) {
      EXPECT_EQ(namedObj->account->Name, nameAfter) << "seed " << seed;
      EXPECT_EQ(namedObj->account->GetSubAddrs(), subsAfter) << "seed " << seed;
    }
    if (ripemdTouched) {
      // The revert takes back one of the two counts. It is a lower bound because random touches
      // after the snapshot may each leave one more.
      EXPECT_GE(ripemdCount(), ripemdPre + 1) << "the 0x03 touch stays counted, seed " << seed;
    }
    if (loaded3 && db.stateObjects.count(Addr(3)) && db.stateObjects.at(Addr(3)) == obj3) {
      EXPECT_NE(obj3->code, nullptr) << "loaded code stays, seed " << seed;
    }
  }
}

TEST(StateDBPropertyTest, ARevertedCodeChangeStaysDirty) {
  StateEnv env;
  env.PutAccount(Addr(1), 1);
  const int id = env.db->Snapshot();
  env.db->SetCode(Addr(1), {1, 2, 3});
  env.db->RevertToSnapshot(id);
  // Code, hash and flag part ways here: the first two go back while the flag stays set. A dirty
  // object may therefore have no code at all, and whatever reads the flag must cope with a null
  // pointer.
  auto obj = env.db->getStateObject(Addr(1));
  EXPECT_TRUE(obj->dirtyCode);
  EXPECT_EQ(obj->code, nullptr) << "the code from before the change: none";
  EXPECT_EQ(env.db->GetCodeHash(Addr(1)), EmptyCodeHash());
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::evm
