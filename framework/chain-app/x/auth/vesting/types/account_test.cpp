/*
 * Tests the vesting arithmetic of the three account kinds, their validation and the text of
 * periods. Most tests build an account through a constructor function, ask for its coins at chosen
 * seconds and compare the printed lists, with times placed on both sides of a boundary. Delegation
 * tests run several steps on one account, so their later expectations depend on the counters left
 * by earlier steps. Failure cases match the exact error or panic text, so rewording a message in
 * the code breaks them.
 */
#include "framework/chain-app/x/auth/vesting/types/account.h"

#include <gtest/gtest.h>

#include <limits>

#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/vesting/types/codec.h"
#include "framework/chain-app/x/auth/vesting/types/coins_test.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/encoding/hex.h"

namespace zyx::sdk::auth::vesting::types {
namespace {

using testing_support::C;

using sdk::types::Coin;
using sdk::types::NewInt64Coin;

time::Time At(int64_t unix_seconds) { return time::FromUnix(unix_seconds, 0); }

// Gives each test a key, the address derived from it and a base account holding chosen coins.
class VestingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs again for every test in the process, so these registrations are repeated;
    // RegisterAuthAccountTypes does its work the first time only, through its once flag.
    crypto::encoding::amino::RegisterCodec();
    authtypes::RegisterModuleCodec();
    RegisterVestingCodec();
    RegisterAuthAccountTypes();
    // A fixed seed gives the same key and address on every run.
    std::array<uint8_t, 32> seed{};
    seed[0] = 7;
    key_ = crypto::ed25519::PrivKeyEd25519(crypto::ed25519::NewKeyFromSeed(seed)).PubKey();
    addr_ = AccAddress(key_->Address().Bytes());
  }

  authtypes::BaseAccount Base(Coins coins) const {
    // The public key stays null, so key and address cannot disagree unless a test sets both, as
    // wrong_key does in Validate.
    return authtypes::BaseAccount(addr_, std::move(coins), nullptr, 3, 4);
  }

  crypto::PubKeyPtr key_;
  AccAddress addr_;
};

TEST_F(VestingTest, ContinuousVestedCoins) {
  auto acc = NewContinuousVestingAccount(Base(C({NewInt64Coin("zyx", 1000)})), 0, 3);
  EXPECT_TRUE(acc.GetVestedCoins(At(0)).Empty());
  EXPECT_EQ(acc.GetVestingCoins(At(0)).String(), "1000zyx");
  // One third of 1000 is 333.33, rounded to 333. The vesting amount is the remainder, 667, and not
  // a second rounding, so the two always add up to the original.
  EXPECT_EQ(acc.GetVestedCoins(At(1)).String(), "333zyx");
  EXPECT_EQ(acc.GetVestingCoins(At(1)).String(), "667zyx");
  EXPECT_EQ(acc.GetVestedCoins(At(3)).String(), "1000zyx");
  EXPECT_EQ(acc.GetVestedCoins(At(100)).String(), "1000zyx");
  EXPECT_TRUE(acc.GetVestingCoins(At(3)).Empty());
  // The block time counts in whole seconds, rounded down.
  EXPECT_EQ(acc.GetVestedCoins(time::FromUnix(1, 999999999)).String(), "333zyx");

  // Half time rounds half to even: 2.5 -> 2, 1.5 -> 2.
  struct Case {
    int64_t amount;
    std::string vested, vesting;
  };
  for (const Case& c : {Case{5, "2zyx", "3zyx"}, Case{3, "2zyx", "1zyx"}}) {
    // Second 101 lies exactly halfway between 100 and 102. Five coins give 2.5, rounded down to 2
    // with 3 left; three give 1.5, rounded up to 2 with 1 left.
    auto half = NewContinuousVestingAccount(Base(C({NewInt64Coin("zyx", c.amount)})), 100, 102);
    EXPECT_EQ(half.GetVestedCoins(At(101)).String(), c.vested) << c.amount;
    EXPECT_EQ(half.GetVestingCoins(At(101)).String(), c.vesting) << c.amount;
  }
}

TEST_F(VestingTest, ContinuousKeepsZeroAmountsAwayFromTheCoinChecks) {
  // 1abc over 3 s is 0 at t=1: the vested list keeps the zero entry, and the
  // arithmetic on it neither fails nor leaks the zero into its results.
  auto acc = NewContinuousVestingAccount(Base(C({NewInt64Coin("abc", 1), NewInt64Coin("zyx", 1000)})), 0, 3);
  const Coins vested = acc.GetVestedCoins(At(1));
  ASSERT_EQ(vested.Len(), 2u);
  EXPECT_TRUE(vested[0].IsZero());
  EXPECT_EQ(acc.GetVestingCoins(At(1)).String(), "1abc,667zyx");
  // The one abc held is still vesting, 1 - 1 = 0, so it is left out; zyx gives 1000 - 667 = 333.
  EXPECT_EQ(acc.SpendableCoins(At(1)).String(), "333zyx");
  // With 1abc vesting and none delegated yet, the whole coin is charged to the vesting counter.
  acc.TrackDelegation(At(1), C({NewInt64Coin("abc", 1)}));
  EXPECT_EQ(acc.GetDelegatedVesting().String(), "1abc");
  // Continuous start and end far apart: no overflow in the ratio.
  auto wide = NewContinuousVestingAccount(
      Base(C({NewInt64Coin("zyx", 1000)})), std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  // Second 0 is the middle of the 64-bit range. The ratio is a hair above one half, and 1000 times
  // it rounds to 500.
  EXPECT_EQ(wide.GetVestedCoins(At(0)).String(), "500zyx");
}

TEST_F(VestingTest, PeriodicAndDelayedBoundaries) {
  Periods periods = {{10, C({NewInt64Coin("zyx", 100)})}, {20, C({NewInt64Coin("zyx", 200)})}};
  // The end time is not passed in: 1000 + 10 + 20 = 1030.
  auto acc = NewPeriodicVestingAccount(Base(C({NewInt64Coin("zyx", 300)})), 1000, periods);
  EXPECT_EQ(acc.GetEndTime(), 1030);
  struct Case {
    int64_t t;
    std::string vested;
  };
  // A period counts from the second it ends: 1009 is one short of the first end and 1010 reaches
  // it. At 1029 the second period has run 19 of its 20 seconds, and 1030 is EndTime, where the
  // original amount is returned whole.
  for (const Case& c : {Case{1000, ""}, Case{1009, ""}, Case{1010, "100zyx"}, Case{1029, "100zyx"},
                        Case{1030, "300zyx"}, Case{5000, "300zyx"}}) {
    EXPECT_EQ(acc.GetVestedCoins(At(c.t)).String(), c.vested) << c.t;
  }
  EXPECT_EQ(acc.GetVestingCoins(At(1010)).String(), "200zyx");
  EXPECT_EQ(acc.GetVestingPeriods().size(), 2u);

  auto delayed = NewDelayedVestingAccount(Base(C({NewInt64Coin("zyx", 50)})), 200);
  EXPECT_EQ(delayed.GetStartTime(), 0);
  EXPECT_TRUE(delayed.GetVestedCoins(At(199)).Empty());
  EXPECT_EQ(delayed.GetVestedCoins(At(200)).String(), "50zyx");
  // At 199 all 50 held are vesting, so the spendable amount is zero and the list comes out empty.
  EXPECT_TRUE(delayed.SpendableCoins(At(199)).Empty());
  EXPECT_EQ(delayed.SpendableCoins(At(200)).String(), "50zyx");
}

TEST_F(VestingTest, DelegationTracking) {
  // 200 held, 100 still vesting at t=1 (delayed until 10).
  auto acc = NewDelayedVestingAccount(Base(C({NewInt64Coin("zyx", 200)})), 10);
  // The constructor locks the whole balance of 200; lowering the original to 100 leaves the other
  // 100 free from the start.
  acc.BaseVesting.OriginalVesting = C({NewInt64Coin("zyx", 100)});
  // The 150 splits into min(100 - 0, 150) = 100 vesting and 50 free.
  acc.TrackDelegation(At(1), C({NewInt64Coin("zyx", 150)}));
  EXPECT_EQ(acc.GetDelegatedVesting().String(), "100zyx");
  EXPECT_EQ(acc.GetDelegatedFree().String(), "50zyx");
  EXPECT_EQ(acc.GetCoins().String(), "200zyx");  // the caller moves the coins

  // The 120 returned first empties the free 50, then takes 70 of the 100 vesting, leaving 30.
  acc.TrackUndelegation(C({NewInt64Coin("zyx", 120)}));
  EXPECT_TRUE(acc.GetDelegatedFree().Empty());
  EXPECT_EQ(acc.GetDelegatedVesting().String(), "30zyx");
  // More than both is returned without being tracked.
  acc.TrackUndelegation(C({NewInt64Coin("zyx", 500)}));
  EXPECT_TRUE(acc.GetDelegatedVesting().Empty());

  const std::string fatal = "delegation attempt with zero coins or insufficient funds";
  // Three ways to fail: one more than the 200 held, a zero amount, and a denomination not held,
  // which counts as a balance of zero. Each throws before a counter changes, so the cases do not
  // affect one another.
  for (const Coins& bad :
       {C({NewInt64Coin("zyx", 201)}), C({Coin{"zyx", sdk::types::ZeroInt()}}), C({NewInt64Coin("abc", 1)})}) {
    try {
      acc.TrackDelegation(At(1), bad);
      // Reached only when the call did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << bad.String();
    } catch (const errors::Panic& p) {
      EXPECT_EQ(std::string(p.what()), fatal);
    }
  }
  try {
    acc.TrackUndelegation(C({Coin{"zyx", sdk::types::ZeroInt()}}));
    ADD_FAILURE();
  } catch (const errors::Panic& p) {
    EXPECT_EQ(std::string(p.what()), "undelegation attempt with zero coins");
  }
}

TEST_F(VestingTest, SpendableCoinsPerHeldDenomination) {
  BaseVestingAccount bva(Base(C({NewInt64Coin("abc", 10), NewInt64Coin("zyx", 200)})), {}, 10);
  // These 40 also test the cap: in the second call below no zyx is vesting, and 200 + 40 is cut
  // back to the 200 held.
  bva.DelegatedVesting = C({NewInt64Coin("zyx", 40)});
  // zyx: min(200 + 40 - 100, 200) = 140; abc: nothing vesting, all 10;
  // def vests but is not held: never spendable.
  const Coins vesting = C({NewInt64Coin("def", 5), NewInt64Coin("zyx", 100)});
  EXPECT_EQ(bva.SpendableCoinsVestingAccount(vesting).String(), "10abc,140zyx");
  // Everything of a denomination vesting: it is left out, not listed as 0.
  EXPECT_EQ(bva.SpendableCoinsVestingAccount(C({NewInt64Coin("abc", 10)})).String(), "200zyx");
  try {
    // With 11 vesting against 10 held and none delegated, the amount is 10 + 0 - 11 = -1, which
    // building the coin refuses.
    bva.SpendableCoinsVestingAccount(C({NewInt64Coin("abc", 11)}));
    ADD_FAILURE();
  } catch (const errors::Panic& p) {
    EXPECT_EQ(std::string(p.what()), "negative coin amount: -1");
  }
}

TEST_F(VestingTest, Validate) {
  const Coins coins = C({NewInt64Coin("zyx", 300)});
  const Periods periods = {{10, C({NewInt64Coin("zyx", 100)})}, {20, C({NewInt64Coin("zyx", 200)})}};
  const std::string start_end = "vesting start time must be before end time";
  const std::string end_mismatch = "vesting end time does not match length of all vesting periods";

  auto continuous = [&](int64_t start, int64_t end) { return NewContinuousVestingAccount(Base(coins), start, end); };
  auto periodic = [&](int64_t start, int64_t end, Periods ps) {
    // Built through the class constructor because NewPeriodicVestingAccount derives the end from
    // the periods and could not produce a mismatch.
    return PeriodicVestingAccount(BaseVestingAccount(Base(coins), coins, end), start, std::move(ps));
  };
  auto over_delegated = NewDelayedVestingAccount(Base(coins), 5);
  over_delegated.BaseVesting.DelegatedVesting = C({NewInt64Coin("zyx", 301)});
  auto bad_denom = NewDelayedVestingAccount(Base(coins), 5);
  // The original list has no such denomination, so its amount reads as zero and 1 > 0 gives the
  // delegated-vesting error.
  bad_denom.BaseVesting.DelegatedVesting = C({Coin{"Z!", sdk::types::NewInt(1)}});
  auto wrong_key = NewDelayedVestingAccount(Base(coins), 5);
  wrong_key.BaseVesting.Base.Address = AccAddress(std::vector<uint8_t>(20, 1));
  wrong_key.BaseVesting.Base.PubKey = key_;
  // The lengths still add up to 1030, so validation gets past the time check and fails on the
  // amounts: 100zyx and 200abc against 300zyx.
  auto other_amounts = periodic(1000, 1030, {{10, C({NewInt64Coin("zyx", 100)})}, {20, C({NewInt64Coin("abc", 200)})}});

  const int64_t max = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string name;
    // A reference, because GenesisAccount is the base class and a copy would lose the kind. The
    // accounts must therefore be named locals that outlive `cases`.
    const authtypes::GenesisAccount& acc;
    std::string want;  // "" passes
  };
  const auto c_equal = continuous(5, 5), c_ok = continuous(4, 5);
  const auto p_ok = periodic(1000, 1030, periods), p_start = periodic(1030, 1030, periods),
             p_end = periodic(1000, 1031, periods);
  // start + 10 + 20 overflows; max + max + 3 wraps round to exactly +1,
  // which wrapping arithmetic would take for a match.
  const auto p_overflow = periodic(max - 5, max, periods);
  // 100 + max + max + 3 is 2^64 + 101, which wraps to the expected end 101. The amounts match too,
  // so the overflow flag is what rejects this account.
  const auto p_wrapped = periodic(100, 101, {{max, C({NewInt64Coin("zyx", 300)})}, {max, {}}, {3, {}}});
  const std::vector<Case> cases = {
      {"continuous start equals end", c_equal, start_end},
      {"continuous start one second before end", c_ok, ""},
      {"periodic ok", p_ok, ""},
      {"periodic start equals end", p_start, start_end},
      {"periodic end mismatch", p_end, end_mismatch},
      {"periodic lengths overflow", p_overflow, end_mismatch},
      {"periodic sum wraps onto end", p_wrapped, end_mismatch},
      {"periodic amounts differ", other_amounts,
       "original vesting coins does not match the sum of all coins in vesting periods"},
      {"delegated vesting above original", over_delegated,
       "delegated vesting amount cannot be greater than original vesting amount"},
      {"malformed delegated denomination", bad_denom,
       "delegated vesting amount cannot be greater than original vesting amount"},
      {"base account check", wrong_key, "pubkey and address pair is invalid"},
  };
  for (const Case& c : cases) {
    auto err = c.acc.Validate();
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.want) << c.name;
    }
  }
}

TEST_F(VestingTest, PeriodicConstructorRefusesAnOverflowingEnd) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  // max - 5 + 10 is past the 64-bit range, so the constructor throws instead of returning an
  // account with a wrapped end time.
  EXPECT_THROW(NewPeriodicVestingAccount(Base({}), max - 5, {{10, {}}}), errors::Panic);
}

TEST_F(VestingTest, PeriodText) {
  EXPECT_EQ(PeriodsString({}), "Vesting Periods:");
  // A period without coins ends right after "Amount:", with no trailing space.
  EXPECT_EQ(PeriodsString({{10, C({NewInt64Coin("zyx", 100)})}, {20, {}}}),
            "Vesting Periods:\n\t\tLength: 10\n\tAmount: 100zyx, Length: 20\n\tAmount:");
}

}  // namespace
}  // namespace zyx::sdk::auth::vesting::types
