/*
 * Pins down the rules of CommitStateDB, its state objects and its journal one at a time, reading
 * results through the getters as well as from the stores and internal fields. A change goes from a
 * call on the database to a cached object and leaves a journal entry; a revert undoes entries from
 * the end, and Finalise turns what remains into store writes. Block hashes and blooms skip that
 * path and reach their stores at once. Many checks count journal entries exactly, so a change in
 * what is journaled shows up here.
 */
#include "chain/gateway/ethereum/evm/statedb.h"

#include <gtest/gtest.h>

#include "chain/gateway/ethereum/evm/genesis.h"
#include "chain/gateway/ethereum/evm/keys.h"
#include "chain/gateway/ethereum/evm/log_codec.h"
#include "chain/gateway/ethereum/evm/statedb_test.h"
#include "chain/types/storage.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::gateway::ethereum::evm {
namespace {

using namespace testing_support;  // NOLINT: the fixture's helpers
using sdk::types::Int;
using sdk::types::NewInt;
using ::zyx::testsupport::PanicText;
namespace st = sdk::store::types;

// For amounts too large for NewInt. The parse result is dereferenced unchecked, so s must be a
// valid decimal number.
Int IntText(const char* s) { return *sdk::types::NewIntFromString(s); }

// An account holding 10^40 or more reads as 0, just as an absent one does, so the balance alone
// does not tell a caller whether an account exists.
TEST(CommitStateDBTest, BalanceReadsAndMissingAccounts) {
  struct Case {
    const char* name;
    const char* stored;  // nullptr: no account
    const char* want;
  };
  const Case cases[] = {
      {"exactly 10^40 marks an invalid account", "10000000000000000000000000000000000000000", "0"},
      {"one less reads in full", "9999999999999999999999999999999999999999",
       "9999999999999999999999999999999999999999"},
      {"no account", nullptr, "0"},
  };
  for (const auto& c : cases) {
    StateEnv env;
    if (c.stored != nullptr) env.PutAccount(Addr(1), IntText(c.stored));
    EXPECT_EQ(AmountToInt(env.db->GetBalance(Addr(1))).String(), c.want) << c.name;
  }

  StateEnv env;
  // An absent account reports the hash of empty code, so this value cannot be used to test for
  // existence; Exist is there for that.
  EXPECT_EQ(env.db->GetCodeHash(Addr(9)), EmptyCodeHash()) << "not the zero hash";
  EXPECT_FALSE(env.db->Exist(Addr(9)));
  // A plain miss is recorded as the database's error although nothing failed. Addr(9) is the byte
  // 0x09 twenty times over, which gives the text. The later miss on Addr(8) does not replace it.
  EXPECT_EQ(env.db->Error().Text(), "no account found for address: 0909090909090909090909090909090909090909");
  EXPECT_FALSE(env.db->Exist(Addr(8)));
  EXPECT_EQ(env.db->Error().Text(), "no account found for address: 0909090909090909090909090909090909090909")
      << "the first error is kept";
  EXPECT_EQ(env.db->GetNonce(Addr(9)), 0u);
  EXPECT_TRUE(env.db->GetCode(Addr(9)).empty());
  EXPECT_EQ(env.db->GetCodeSize(Addr(9)), 0u);
  EXPECT_TRUE(env.db->Empty(Addr(9)));
  EXPECT_FALSE(env.db->Suicide(Addr(9)));
  EXPECT_TRUE(env.db->journal.entries.empty()) << "reads journal nothing";
}

TEST(CommitStateDBTest, NamesSubAddressesAndCreateAccount) {
  StateEnv env;
  // On an absent account this call is dropped without a sign, whereas SetAccName below makes the
  // account.
  env.db->SetSubAddr(Addr(1), Addr(2), chain::types::PermValues{{1}});
  EXPECT_TRUE(env.db->stateObjects.empty()) << "SetSubAddr creates nothing";
  EXPECT_EQ(env.Stored(Addr(1)), nullptr);

  env.db->SetAccName(Addr(3), "abcdefghij");
  ASSERT_EQ(env.db->stateObjects.count(Addr(3)), 1u) << "SetAccName creates the object";
  EXPECT_EQ(env.db->GetOrNewStateObject(Addr(3))->GetAccName(), "abcdefghij");
  // The name itself has no entry, so a revert can drop an object created here but cannot give an
  // existing object its old name back.
  EXPECT_EQ(env.db->journal.entries.size(), 1u) << "only the creation is journaled";

  // CreateAccount over an object keeps only the "zyx" balance.
  auto old = env.PutAccount(Addr(4), 500, 9);
  // Gives the stored record a second coin and a name, so that the checks below have something to
  // see disappear.
  old->SetCoinBalance("other", NewInt(3));
  old->Name = "oldname123";
  env.ak.SetAccount(env.ctx, old);
  env.db->SetSubAddr(Addr(4), Addr(5), chain::types::PermValues{{2}});
  // Taken before CreateAccount, which replaces the record and draws a higher number even though
  // the address is the same.
  const uint64_t oldNumber = env.db->GetMainAccount(Addr(4))->GetAccountNumber();
  env.db->CreateAccount(Addr(4));
  auto fresh = env.db->GetMainAccount(Addr(4));
  EXPECT_EQ(fresh->Balance().String(), "500");
  EXPECT_TRUE(fresh->CoinBalance("other").IsZero());
  EXPECT_EQ(fresh->Name, "");
  EXPECT_EQ(fresh->GetSubAddrs(), nullptr);
  EXPECT_EQ(fresh->GetSequence(), 0u);
  EXPECT_GT(fresh->GetAccountNumber(), oldNumber);
  // The entry must be a reset and not a plain creation: undoing it has to put the earlier object
  // back, where undoing a creation just removes the new one.
  EXPECT_NE(dynamic_cast<const resetObjectChange*>(env.db->journal.entries.back().get()), nullptr);
}

TEST(CommitStateDBTest, RefundsAndPreimages) {
  StateEnv env;
  env.db->AddRefund(10);
  EXPECT_EQ(PanicText([&] { env.db->SubRefund(11); }), "refund counter below zero");
  // One entry is AddRefund's, the other belongs to the call that panicked. The counter itself is
  // still 10.
  EXPECT_EQ(env.db->journal.entries.size(), 2u) << "the entry is appended before the panic";
  EXPECT_EQ(env.db->GetRefund(), 10u);
  env.db->SubRefund(4);
  EXPECT_EQ(env.db->GetRefund(), 6u);

  env.db->AddPreimage(H(1), {1, 2});
  env.db->AddPreimage(H(1), {3});
  // Two entries from above, one for SubRefund(4) and one for the first preimage make four. The
  // second call with the same hash changes nothing, so the first bytes stay.
  EXPECT_EQ(env.db->journal.entries.size(), 4u) << "a known hash appends nothing";
  EXPECT_EQ(env.db->Preimages().at(H(1)), (eth::Bytes{1, 2}));
}

TEST(CommitStateDBTest, LogIndexesAfterResetAndPrepare) {
  StateEnv env;
  auto& db = *env.db;
  ASSERT_FALSE(db.Reset({}));
  db.Prepare(H(1), H(9), 0);
  // The 7 is the block number the log brings along. Transaction hash, block hash and transaction
  // index come from the last Prepare, so Prepare has to run before the logs of each transaction.
  for (int i = 0; i < 3; ++i) db.AddLog(LogFrom(Addr(1), 7));
  db.Prepare(H(2), H(9), 1);
  db.AddLog(LogFrom(Addr(1)));
  db.AddLog(LogFrom(Addr(1)));

  auto first = db.GetLogs(H(1));
  ASSERT_FALSE(first.err);
  ASSERT_EQ(first.value.size(), 3u);
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(first.value[i].Index, i);
    EXPECT_EQ(first.value[i].TxHash, H(1));
    EXPECT_EQ(first.value[i].BlockHash, H(9));
    EXPECT_EQ(first.value[i].BlockNumber, 7u);
  }
  // The counter's path: three logs take 0, 1 and 2 and leave it at 3, so the next transaction's
  // first log gets 3. Storing that single log sets the counter to 1, which the second log then
  // gets. Indexes can therefore repeat within a block and go down within a transaction.
  auto second = db.GetLogs(H(2)).value;
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].Index, 3u) << "Prepare leaves the counter at the previous transaction's count";
  EXPECT_EQ(second[1].Index, 1u) << "then SetLogs sets it to this transaction's count";
  EXPECT_EQ(second[0].TxIndex, 1u);

  EXPECT_EQ(db.AllLogs().size(), 5u);
  db.DeleteLogs(H(1));
  EXPECT_EQ(db.AllLogs().size(), 2u);
}

TEST(CommitStateDBTest, AllLogsSkipsKeeperKeysThatStartWithTheLogPrefix) {
  StateEnv env;
  env.db->Prepare(H(1), H(9), 0);
  env.db->AddLog(LogFrom(Addr(1)));
  auto store = env.Store(env.storageKey);
  // A log key is the prefix 0x03 and a 32-byte hash, 33 bytes in all. This key has the same first
  // byte but is one byte short, and length is what tells them apart.
  std::vector<uint8_t> keeperKey(32, 0x03);  // a 32-byte hash pair key
  store->Set(st::ByteView(keeperKey), st::ByteView(std::string_view("not logs")));
  std::vector<uint8_t> shortKey = {0x03, 0x10};  // a bloom mapping key
  store->Set(st::ByteView(shortKey), st::ByteView(std::string_view("x")));
  EXPECT_EQ(env.db->AllLogs().size(), 1u);

  // Has the prefix and the full 33 bytes, so it passes for a log key and its value must decode.
  std::vector<uint8_t> badLogs(33, 0x03);
  store->Set(st::ByteView(badLogs), st::ByteView(std::string_view("\x05garbage")));
  EXPECT_NE(PanicText([&] { env.db->AllLogs(); }), ::zyx::testsupport::kNoPanic)
      << "a 33-byte key that does not decode still aborts";
}

TEST(CommitStateDBTest, SlotsAndBlockData) {
  StateEnv env;
  auto& db = *env.db;
  env.PutAccount(Addr(1), 1);
  auto store = env.Store(env.storageKey);
  // Two stored slots; a stored value longer than 32 bytes reads as its last 32.
  std::vector<uint8_t> longValue(33, 0xAA);
  // Of the 33 bytes the first is dropped, which leaves 31 times 0xAA and the closing 0x01, as
  // spelled out in want.
  longValue[32] = 0x01;
  store->Set(st::ByteView(SlotKey(Addr(1), H(1))), st::ByteView(longValue));
  store->Set(st::ByteView(SlotKey(Addr(1), H(2))), st::ByteView(std::span<const uint8_t>(H(5))));
  eth::Hash want{};
  std::fill(want.begin(), want.end(), 0xAA);
  want[31] = 0x01;
  EXPECT_EQ(db.GetState(Addr(1), H(1)), want);
  EXPECT_EQ(db.GetCommittedState(Addr(1), H(3)), eth::Hash{});

  db.SetState(Addr(1), H(2), H(6));
  db.SetState(Addr(1), H(4), H(7));  // only dirty: not visited
  std::vector<std::pair<eth::Hash, eth::Hash>> seen;
  ASSERT_FALSE(db.ForEachStorage(Addr(1), [&](const eth::Hash& k, const eth::Hash& v) {
    seen.emplace_back(k, v);
    return false;  // not consulted
  }));
  // Both slots arrive although the callback returned false at the first, so a caller cannot stop
  // the walk early. They come in key order.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(H(1), want));
  EXPECT_EQ(seen[1], std::make_pair(H(2), H(6))) << "the dirty value wins";
  // An absent account has nothing to visit, and that is not an error.
  EXPECT_FALSE(db.ForEachStorage(Addr(9), [](const eth::Hash&, const eth::Hash&) { return true; }));

  db.SetHeightHash(12, H(3));
  EXPECT_EQ(db.GetHeightHash(12), H(3));
  EXPECT_EQ(db.GetHeightHash(13), eth::Hash{});
  // The key is one prefix byte and the height as eight big-endian bytes, so 12 sits in the last
  // one and heights sort in numeric order.
  auto hk = store->Get(st::ByteView(std::vector<uint8_t>{0x07, 0, 0, 0, 0, 0, 0, 0, 12}));
  EXPECT_EQ(hk.size(), 32u);

  const std::vector<uint8_t> bloomKey = {0x01, 0, 0, 0, 0, 0, 0, 0, 7};
  EXPECT_EQ(db.GetBlockBloomTransient(), sdk::types::BigInteger(0));
  db.SetBlockBloomTransient(sdk::types::BigInteger(0));
  EXPECT_EQ(env.Store(env.transientKey)->Get(st::ByteView(bloomKey)).size(), 0u) << "0 is stored empty";
  // The highest bit of a 2048-bit bloom, so the stored number fills all 256 bytes. Big-endian,
  // 2^2047 makes byte 0 equal to 0x80, and 0x0102 puts 1 in byte 254 and 2 in byte 255.
  const auto big = sdk::types::BigInteger(1) << 2047;
  db.SetBlockBloomTransient(big + 0x0102);
  auto raw = env.Store(env.transientKey)->Get(st::ByteView(bloomKey));
  ASSERT_EQ(raw.size(), 256u);
  EXPECT_EQ(raw.vec()[0], 0x80);
  EXPECT_EQ(raw.vec()[254], 0x01);
  EXPECT_EQ(db.GetBlockBloomTransient(), big + 0x0102);
  // A smaller number replaces the 256 bytes with just two. Whoever reads the raw value must pad it
  // and not expect a fixed length.
  db.SetBlockBloomTransient(sdk::types::BigInteger(0x0102));
  EXPECT_EQ(env.Store(env.transientKey)->Get(st::ByteView(bloomKey)).vec(), (std::vector<uint8_t>{1, 2}))
      << "no leading zero bytes";
}

TEST(StorageListTest, ValidateStringAndCopy) {
  const auto k1 = eth::HashHex(H(1)), k2 = eth::HashHex(H(2)), zero = eth::HashHex(eth::Hash{});
  struct Case {
    Storage list;
    std::string want;
  };
  // Only keys are compared, so the second list is valid although its values repeat its keys. The 1
  // in the duplicate message is the zero-based position of the later entry.
  const Case cases[] = {
      {{}, ""},
      {{State{k1, k2}, State{k2, k1}}, ""},
      {{State{k1, k2}, State{k1, k1}}, "duplicate state key 1: " + k1},
      {{State{k1, k2}, State{zero, k1}}, "state key hash cannot be empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.list.Validate().Text(), c.want) << c.want;
  const Storage list{State{k1, k2}, State{k2, k1}};
  EXPECT_EQ(list.String(), k1 + ": " + k2 + "\n" + k2 + ": " + k1 + "\n");
  EXPECT_EQ(list.Copy().size(), 2u);
}

// ---- state objects and the journal ----

TEST(StateObjectTest, ZeroAmountsAndTheTouchOfRipemd) {
  struct Case {
    const char* name;
    int64_t balance;
    uint64_t nonce;
    bool add;  // AddBalance(0), else SubBalance(0)
    size_t entries;
  };
  const Case cases[] = {
      {"AddBalance(0) of an empty object touches it", 0, 0, true, 1},
      {"AddBalance(0) of an object with a balance does nothing", 5, 0, true, 0},
      {"AddBalance(0) of an object with a nonce does nothing", 0, 1, true, 0},
      {"SubBalance(0) never touches", 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    StateEnv env;
    env.PutAccount(Addr(1), c.balance, c.nonce);
    // The account is already stored, so this loads it without a journal entry, and the counts
    // below come from the zero amount alone.
    auto obj = env.db->GetOrNewStateObject(Addr(1));
    if (c.add) {
      obj->AddBalance(U(0));
    } else {
      obj->SubBalance(U(0));
    }
    EXPECT_EQ(env.db->journal.entries.size(), c.entries) << c.name;
    EXPECT_EQ(env.db->journal.dirties.count(Addr(1)), c.entries) << c.name;
  }

  StateEnv env;
  const auto ripemd = Precompile3Address();
  env.PutAccount(ripemd);
  const int snap = env.db->Snapshot();
  env.db->AddBalance(ripemd, U(0));
  // The journal entry accounts for one count. The other has no entry, so the revert cannot take it
  // back.
  EXPECT_EQ(env.db->journal.dirties.at(ripemd), 2);
  env.db->RevertToSnapshot(snap);
  EXPECT_EQ(env.db->journal.dirties.at(ripemd), 1) << "stays dirty after the revert";
  // The journal is empty by now; the leftover count is all that leads Finalise to this address.
  env.db->Finalise(true);
  EXPECT_EQ(env.db->stateObjectsDirty.count(ripemd), 1u) << "Finalise still processes it";
  EXPECT_EQ(env.Stored(ripemd), nullptr) << "and removes the empty account";
}

TEST(StateObjectTest, SlotsWrittenByCommitState) {
  StateEnv env;
  env.PutAccount(Addr(1), 1);
  auto store = env.Store(env.storageKey);
  std::vector<uint8_t> raw33(33, 0);
  // The odd length serves as a marker: a write would shorten the value to 32 bytes, so finding 33
  // at the end proves that the slot was left alone.
  raw33[32] = 0x07;  // reads as H(7); a write would store 32 bytes
  store->Set(st::ByteView(SlotKey(Addr(1), H(1))), st::ByteView(raw33));
  auto& db = *env.db;

  db.SetState(Addr(1), H(1), H(7));
  EXPECT_TRUE(db.journal.entries.empty()) << "the visible value again: nothing appended";
  EXPECT_EQ(db.journal.dirties.count(Addr(1)), 0u);

  // Each of these two writes changes the visible value, but the slot ends where it began. Finalise
  // goes by the difference from the original value, not by the number of writes.
  db.SetState(Addr(1), H(1), H(8));
  db.SetState(Addr(1), H(1), H(7));  // changed back
  db.SetState(Addr(1), H(2), H(9));
  db.SetState(Addr(1), H(3), H(4));
  db.Finalise(false);
  // The slot holds H(4) in the store since the first Finalise, so this one has to delete a key
  // that really exists.
  db.SetState(Addr(1), H(3), eth::Hash{});  // set to zero
  db.Finalise(false);

  auto obj = db.getStateObject(Addr(1));
  EXPECT_TRUE(obj->dirtyStorage.slots.empty());
  EXPECT_EQ(store->Get(st::ByteView(SlotKey(Addr(1), H(1)))).size(), 33u) << "a slot changed back is never written";
  const auto nine = H(9);
  EXPECT_EQ(store->Get(st::ByteView(SlotKey(Addr(1), H(2)))).vec(), std::vector<uint8_t>(nine.begin(), nine.end()));
  EXPECT_FALSE(store->Has(st::ByteView(SlotKey(Addr(1), H(3))))) << "a zero slot is deleted, never stored";
  // The cached original has to follow the deletion. If it stayed at H(4), setting the slot to H(4)
  // again would look like a change back and never be stored.
  EXPECT_EQ(obj->originStorage.slots.at(H(3)), eth::Hash{});
}

TEST(StateObjectTest, CodeHashesAndAddresses) {
  StateEnv env;
  env.PutAccount(Addr(1), 1);
  auto obj = env.db->getStateObject(Addr(1));
  EXPECT_TRUE(obj->Code().empty());
  EXPECT_EQ(obj->code, nullptr) << "the empty code hash reads nothing";
  EXPECT_FALSE(obj->dbErr);

  // Reverting a code change whose previous hash was 20 bytes long.
  obj->account->Base->CodeHash.assign(20, 0x11);
  obj->code = std::make_shared<const eth::Bytes>();
  const int snap = env.db->Snapshot();
  env.db->SetCode(Addr(1), {0x60, 0x00});
  EXPECT_EQ(env.db->GetCodeSize(Addr(1)), 2u);
  env.db->RevertToSnapshot(snap);
  // The previous hash goes through a 32-byte form on its way back: 12 zero bytes in front, then
  // the 20 original ones. The revert thus restores the value but not the length.
  std::vector<uint8_t> want(12, 0);
  want.insert(want.end(), 20, 0x11);
  EXPECT_EQ(obj->CodeHash(), want);
  EXPECT_TRUE(obj->dirtyCode) << "a reverted code change leaves the code dirty";

  // Missing code for a non-empty hash: no panic, the object's first error.
  env.PutAccount(Addr(2), 1);
  auto other = env.db->getStateObject(Addr(2));
  other->account->Base->CodeHash.assign(32, 0x22);
  // The failure shows as empty code, so a caller has to look at the object's dbErr to tell it from
  // an account without code.
  EXPECT_TRUE(other->Code().empty());
  EXPECT_EQ(other->dbErr.Text(), "failed to get code hash " + std::string(64, '2') +
                                     " for address: 0202020202020202020202020202020202020202");
  EXPECT_FALSE(env.db->Error()) << "the database's own error is not touched";

  // An account whose address bytes are 32 long.
  auto acc = std::make_shared<chain::types::MainAccount>();
  // Of 32 bytes the last 20 make the address: the twelve 0xEE in front are dropped and twenty 0x33
  // remain.
  std::vector<uint8_t> addr32(12, 0xEE);
  addr32.insert(addr32.end(), 20, 0x33);
  (void)acc->SetAddress(sdk::types::AccAddress(addr32));
  EXPECT_EQ(stateObject::newObject(env.db.get(), acc)->Address(), Addr(0x33));

  auto base = std::make_shared<sdk::auth::types::BaseAccount>();
  // A state object needs a MainAccount; another account type panics at construction and not at
  // some later use.
  EXPECT_EQ(PanicText([&] { stateObject::newObject(env.db.get(), base); }),
            "invalid account type for state object: *types.BaseAccount");
}

TEST(StateObjectTest, JournalRevertRestoresDirtyCounts) {
  StateEnv env;
  env.PutAccount(Addr(1), 10);
  env.PutAccount(Addr(2), 10);
  auto& db = *env.db;
  db.AddBalance(Addr(1), U(1));
  db.SetNonce(Addr(2), 4);
  const auto before = db.journal.dirties;
  // The journal is used directly here, so the mark is a number of entries and not a revision id as
  // RevertToSnapshot takes.
  const size_t n = db.journal.length();
  db.SubBalance(Addr(1), U(2));
  db.SetState(Addr(2), H(1), H(1));
  // Setting a nonce on an absent address creates the object first, and the revert has to undo that
  // as well.
  db.SetNonce(Addr(3), 1);  // a new object
  db.Suicide(Addr(2));
  db.journal.revert(db, n);
  // The whole map is compared, so an address whose count falls back to zero must leave it. Addr(3)
  // may not stay behind with a count of 0, or it would still look dirty.
  EXPECT_EQ(db.journal.dirties, before);
  EXPECT_EQ(db.journal.length(), n);
  EXPECT_EQ(db.stateObjects.count(Addr(3)), 0u) << "the created object is gone";
  EXPECT_EQ(AmountToInt(db.GetBalance(Addr(1))).String(), "11");
  EXPECT_FALSE(db.HasSuicided(Addr(2)));
  EXPECT_EQ(AmountToInt(db.GetBalance(Addr(2))).String(), "10");

  // The limbs run from low to high, so this is 2^255, one more than the amount type can hold. The
  // addition panics and the balance stays at 11.
  EXPECT_EQ(
      PanicText([&] { db.AddBalance(Addr(1), Uint256(0, 0, 0, 1ULL << 63)); }), "NewIntFromBigInt() out of bound");
  // 11 - 12 would be -1. The check is in the coin arithmetic, so callers have to compare with the
  // balance first.
  EXPECT_EQ(PanicText([&] { db.SubBalance(Addr(1), U(12)); }), "negative coin amount");
}

TEST(StateObjectTest, EncodeRLPListsTheAccountFields) {
  StateEnv env;
  env.PutAccount(Addr(1), 5, 2);
  auto obj = env.db->getStateObject(Addr(1));
  auto enc = obj->EncodeRLP();
  ASSERT_FALSE(enc.empty());
  // In RLP a first byte of 0xC0 or more marks a list, while smaller ones start a single string or
  // byte. Only this byte is checked, not the fields inside.
  EXPECT_GE(enc[0], 0xC0) << "a list";
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::evm
