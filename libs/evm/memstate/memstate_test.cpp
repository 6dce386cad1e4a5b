/*
 * Drives the in-memory state through its undo, clean-up and hashing paths. The tests change
 * accounts both through the state's methods and by writing the account map directly, which sets up
 * balances, slots or code without going through those methods. Snapshots are taken between changes
 * and reverted from the inside out, then balances, storage, logs, refund, touched marks and the
 * root are compared with what held before. The remaining tests check which accounts survive
 * finalisation and that the root, logs hash and code hash follow the contents.
 */
#include "libs/evm/memstate/memstate.h"

#include <gtest/gtest.h>

#include "libs/crypto/keccak/keccak.h"
#include "libs/ethereum/trie.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::evm::memstate {
namespace {

Address A(uint8_t b) {
  Address a{};
  a[19] = b;
  return a;
}
Hash H(uint8_t b) {
  Hash h{};
  h[31] = b;
  return h;
}

// Every kind of change made after a snapshot is undone by reverting to
// it, nested snapshots included; changes before it stay.
TEST(MemState, RevertUndoesEveryChangeSinceTheSnapshot) {
  MemState st;
  st.accounts[A(1)].Balance = 100;
  st.accounts[A(1)].Storage[H(1)] = H(7);
  st.SetNonce(A(1), 3);
  // A full copy serves as the reference, so the last checks can compare storage, touched marks and
  // root, not just single fields.
  const MemState before = st;

  int outer = st.Snapshot();
  st.SubBalance(A(1), 40);
  st.AddBalance(A(2), 40);  // a new account
  st.SetState(A(1), H(1), H(8));
  st.SetState(A(1), H(2), H(9));  // a new slot
  st.SetCode(A(2), {0x60, 0x00});
  st.AddRefund(15000);
  st.AddLog({});
  int inner = st.Snapshot();
  // The balance carried over is 100 - 40 = 60, while slot 1 reads as zero until the inner revert
  // brings back its value 8.
  st.CreateAccount(A(1));  // replaced: only the balance stays
  EXPECT_EQ(st.GetBalance(A(1)), Uint256(60));
  EXPECT_EQ(st.GetState(A(1), H(1)), Hash{});
  st.SubRefund(5000);
  EXPECT_TRUE(st.Suicide(A(2)));
  EXPECT_FALSE(st.Suicide(A(9)));
  st.RevertToSnapshot(inner);
  EXPECT_EQ(st.GetState(A(1), H(1)), H(8));
  EXPECT_EQ(st.GetNonce(A(1)), 3u);
  EXPECT_EQ(st.GetBalance(A(2)), Uint256(40));
  EXPECT_FALSE(st.HasSuicided(A(2)));
  EXPECT_EQ(st.GetRefund(), 15000u);
  EXPECT_EQ(st.logs.size(), 1u);

  st.RevertToSnapshot(outer);
  // Size and Exist are checked before accounts[...] is indexed, since indexing a missing key would
  // insert an account.
  EXPECT_EQ(st.accounts.size(), 1u);
  EXPECT_FALSE(st.Exist(A(2)));
  EXPECT_EQ(st.accounts[A(1)].Storage, before.accounts.at(A(1)).Storage);
  EXPECT_EQ(st.GetBalance(A(1)), Uint256(100));
  EXPECT_EQ(st.GetRefund(), 0u);
  EXPECT_TRUE(st.logs.empty());
  EXPECT_EQ(st.touched, before.touched);
  EXPECT_EQ(st.Root(), before.Root());
  // Reverting to an id uses it up, so a second revert to outer must panic. The refund counter is
  // back at 0 here, so taking even 1 is refused.
  EXPECT_TRUE(testsupport::PanicsWith([&] { st.RevertToSnapshot(outer); }, "no such snapshot"));
  EXPECT_TRUE(testsupport::PanicsWith([&] { st.SubRefund(1); }, "refund counter below zero"));
}

// Adding zero is enough to touch an account. Address 3 is the RIPEMD-160 precompile, whose touched
// mark survives the revert although its account does not; address 4 goes through the same steps as
// the ordinary case and loses both.
TEST(MemState, RevertedTouchOfTheRipemdPrecompileStays) {
  MemState st;
  int s = st.Snapshot();
  st.AddBalance(A(3), 0);
  st.AddBalance(A(4), 0);
  st.RevertToSnapshot(s);
  EXPECT_EQ(st.touched.count(A(3)), 1u);
  EXPECT_EQ(st.touched.count(A(4)), 0u);
  EXPECT_FALSE(st.Exist(A(3)));
}

// Touched empty accounts go only under the state-clearing rules;
// suicided ones always; zero slots leave the storage and the rest becomes
// the committed state.
TEST(MemState, FinaliseClearsByTheRules) {
  for (bool deleteEmpty : {false, true}) {
    SCOPED_TRACE(deleteEmpty);
    MemState st;
    st.accounts[A(1)].Balance = 5;
    (void)st.accounts[A(5)];  // empty but untouched
    // Adding zero creates account 2 as empty and touched, so it survives with deleteEmpty false
    // and goes with true. Account 5 is just as empty but has no touched mark, so it stays in both
    // runs.
    st.AddBalance(A(2), 0);
    st.SetState(A(1), H(1), H(2));
    st.SetState(A(1), H(3), Hash{});
    st.accounts[A(6)].Balance = 1;
    st.Suicide(A(6));
    st.Finalise(deleteEmpty);
    EXPECT_EQ(st.Exist(A(2)), !deleteEmpty);
    EXPECT_TRUE(st.Exist(A(5)));
    EXPECT_FALSE(st.Exist(A(6)));
    EXPECT_EQ(st.accounts[A(1)].Storage.size(), 1u);
    EXPECT_EQ(st.GetCommittedState(A(1), H(1)), H(2));
    EXPECT_TRUE(st.touched.empty());
  }
}

TEST(MemState, RootAndLogsHashOfKnownValues) {
  MemState st;
  EXPECT_EQ(st.Root(), ethereum::EmptyRootHash());
  // Keccak-256 of the RLP of the empty list.
  const uint8_t emptyList[] = {0xc0};
  auto want = crypto::keccak::Keccak256(std::span<const uint8_t>(emptyList));
  EXPECT_EQ(testsupport::Hex(st.LogsHash()), testsupport::Hex(want));
  st.accounts[A(1)].Balance = 1;
  Hash one = st.Root();
  EXPECT_NE(one, ethereum::EmptyRootHash());
  st.accounts[A(1)].Storage[H(1)] = Hash{};  // a zero slot is no entry
  EXPECT_EQ(st.Root(), one);
}

// Code assigned straight to the account bypasses SetCode, so a hash remembered from an earlier
// read would show up here as stale. 0x00 and 0x01 have the same length, so a change of size alone
// cannot reveal the new code.
TEST(MemState, CodeHashFollowsCodeSetDirectly) {
  MemState st;
  auto keccak = [](const Bytes& b) {
    auto h = crypto::keccak::Keccak256(std::span<const uint8_t>(b));
    return testsupport::Hex(h);
  };
  EXPECT_EQ(testsupport::Hex(st.GetCodeHash(A(1))), keccak({}));
  st.accounts[A(1)].Code = {0x00};
  EXPECT_EQ(testsupport::Hex(st.GetCodeHash(A(1))), keccak({0x00}));
  st.accounts[A(1)].Code = {0x01};
  EXPECT_EQ(testsupport::Hex(st.GetCodeHash(A(1))), keccak({0x01}));
  st.SetCode(A(1), {0x02, 0x03});
  EXPECT_EQ(testsupport::Hex(st.GetCodeHash(A(1))), keccak({0x02, 0x03}));
  EXPECT_EQ(st.GetCodeSize(A(1)), 2u);
}

}  // namespace
}  // namespace zyx::evm::memstate
