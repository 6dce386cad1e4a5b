/*
 * Works out how much of an account's balance is unlocked, spendable or delegated. Each kind turns
 * a block time into vested coins; the header's VestingKind subtracts them from OriginalVesting and
 * hands the still-vesting rest to BaseVestingAccount, which does the arithmetic per denomination.
 * Tracking changes the counters DelegatedFree and DelegatedVesting but not the balance, so a
 * delegation has to be tracked before the caller takes its coins out of Base. Validate returns a
 * bad schedule as an error, while bad delegation amounts throw Panic.
 */
#include "framework/chain-app/x/auth/vesting/types/account.h"

#include "framework/chain-app/types/dec.h"

namespace zyx::sdk::auth::vesting::types {

using sdk::types::Coin;
using sdk::types::Int;

namespace {

// The amount of `denom` in `list`, zero when absent. A plain lookup: the
// lists met here may hold zero amounts (continuous vested coins) and come
// from genesis input, so no denomination check may throw on them.
Int AmountIn(const Coins& list, std::string_view denom) {
  // The first entry of a denomination wins; a second one further down is not added to it.
  for (const Coin& c : list.items)
    if (c.denom == denom) return c.amount.IsNil() ? sdk::types::ZeroInt() : c.amount;
  return sdk::types::ZeroInt();
}

Coins One(const std::string& denom, const Int& amount) { return Coins{sdk::types::NewCoin(denom, amount)}; }

errors::Error StartBeforeEnd(int64_t start, int64_t end) {
  if (start >= end) return errors::Error::New("vesting start time must be before end time");
  return {};
}

}  // namespace

BaseVestingAccount::BaseVestingAccount(authtypes::BaseAccount base, Coins original_vesting, int64_t end_time)
    : Base(std::move(base)), OriginalVesting(std::move(original_vesting)), EndTime(end_time) {}

Coins BaseVestingAccount::SpendableCoinsVestingAccount(const Coins& vesting) const {
  Coins spendable;
  // The walk goes over the balance, not over `vesting`, so a denomination that vests but is not
  // held adds nothing.
  for (const Coin& coin : Base.Coins.items) {
    const Int held = coin.amount.IsNil() ? sdk::types::ZeroInt() : coin.amount;
    const Int dv = AmountIn(DelegatedVesting, coin.denom);
    const Int v = AmountIn(vesting, coin.denom);
    // Coins delegated while vesting have left the balance but still count towards the locked
    // amount, so they are added back first: 200 held, 40 delegated, 100 vesting gives 200 + 40 -
    // 100 = 140. The cap matters once dv exceeds v: with 10 vesting the sum is 230, cut to the 200
    // held.
    const Int amount = sdk::types::MinInt(held.Add(dv).Sub(v), held);
    Coin c = sdk::types::NewCoin(coin.denom, amount);  // fatal when negative
    if (!c.IsZero()) spendable = spendable.Add(Coins{std::move(c)});
  }
  return spendable;
}

void BaseVestingAccount::TrackDelegation(const Coins& vesting, const Coins& amount) {
  for (const Coin& coin : amount.items) {
    const Int held = AmountIn(Base.Coins, coin.denom);
    // The nil test comes first so that the later two comparisons do not read an absent amount. A
    // denomination that is not held reads as zero and fails the last one.
    if (coin.amount.IsNil() || coin.IsZero() || held.LT(coin.amount)) {
      throw errors::Panic("delegation attempt with zero coins or insufficient funds");
    }
    const Int v = AmountIn(vesting, coin.denom);
    const Int dv = AmountIn(DelegatedVesting, coin.denom);
    // The vesting coins still open to delegation are v - dv. With v = 100, dv = 0 and 150
    // delegated, x is 100 and y is 50. If coins have vested since, say v = 60 and dv = 100, the
    // difference is -40; the floor makes x zero and the whole delegation counts as free.
    const Int x = sdk::types::MinInt(sdk::types::MaxInt(v.Sub(dv), sdk::types::ZeroInt()), coin.amount);
    const Int y = coin.amount.Sub(x);
    if (!x.IsZero()) DelegatedVesting = DelegatedVesting.Add(One(coin.denom, x));
    if (!y.IsZero()) DelegatedFree = DelegatedFree.Add(One(coin.denom, y));
  }
}

void BaseVestingAccount::TrackUndelegation(const Coins& amount) {
  for (const Coin& coin : amount.items) {
    if (coin.amount.IsNil() || coin.IsZero()) throw errors::Panic("undelegation attempt with zero coins");
    const Int df = AmountIn(DelegatedFree, coin.denom);
    const Int dv = AmountIn(DelegatedVesting, coin.denom);
    const Int x = sdk::types::MinInt(df, coin.amount);
    // Both parts are capped by their own counter, so the subtractions below cannot go negative.
    // With df = 50, dv = 100 and 120 returned, x is 50 and y is 70, which leaves dv at 30.
    const Int y = sdk::types::MinInt(dv, coin.amount.Sub(x));
    if (!x.IsZero()) DelegatedFree = DelegatedFree.Sub(One(coin.denom, x));
    if (!y.IsZero()) DelegatedVesting = DelegatedVesting.Sub(One(coin.denom, y));
  }
}

errors::Error BaseVestingAccount::Validate() const {
  // Every delegated-vesting amount at most the original vesting one of its
  // denomination (IsAllGTE), compared with plain lookups: genesis input may
  // hold malformed denominations or absent amounts, which must give this
  // error rather than a crash.
  bool over = OriginalVesting.Empty() && !DelegatedVesting.Empty();
  // The empty-list test above also catches zero amounts held against an empty original, which this
  // loop alone would pass because 0 > 0 is false.
  for (const Coin& c : DelegatedVesting.items) {
    const Int dv = c.amount.IsNil() ? sdk::types::ZeroInt() : c.amount;
    over = over || dv.GT(AmountIn(OriginalVesting, c.denom));
  }
  if (over) return errors::Error::New("delegated vesting amount cannot be greater than original vesting amount");
  return Base.Validate();
}

// ---- continuous ----

ContinuousVestingAccount::ContinuousVestingAccount(BaseVestingAccount base, int64_t start_time)
    : BaseVesting(std::move(base)), StartTime(start_time) {}

Coins ContinuousVestingAccount::GetVestedCoins(const time::Time& block_time) const {
  const int64_t t = block_time.Unix();
  // These two tests also protect the division: if StartTime is at or after EndTime, one of them
  // holds for every t, so the divisor below is at least 1.
  if (t <= StartTime) return {};
  if (t >= BaseVesting.EndTime) return BaseVesting.OriginalVesting;
  // Differences as decimals: start and end may lie far apart.
  const auto start = sdk::types::NewDec(StartTime);
  const auto s = sdk::types::NewDec(t).Sub(start).Quo(sdk::types::NewDec(BaseVesting.EndTime).Sub(start));
  Coins vested;
  for (const Coin& ovc : BaseVesting.OriginalVesting.items) {
    // For 1000 coins from second 0 to 3, t = 1 gives 333.33 and so 333. Each denomination is
    // rounded by itself.
    const Int amount = ovc.amount.ToDec().Mul(s).RoundInt();
    vested.items.push_back(sdk::types::NewCoin(ovc.denom, amount));  // zero amounts stay
  }
  return vested;
}

errors::Error ContinuousVestingAccount::Validate() const {
  if (auto err = StartBeforeEnd(StartTime, BaseVesting.EndTime)) return err;
  return BaseVesting.Validate();
}

// ---- delayed ----

DelayedVestingAccount::DelayedVestingAccount(BaseVestingAccount base) : BaseVesting(std::move(base)) {}

Coins DelayedVestingAccount::GetVestedCoins(const time::Time& block_time) const {
  if (block_time.Unix() >= BaseVesting.EndTime) return BaseVesting.OriginalVesting;
  return {};
}

errors::Error DelayedVestingAccount::Validate() const { return BaseVesting.Validate(); }

// ---- periodic ----

PeriodicVestingAccount::PeriodicVestingAccount(BaseVestingAccount base, int64_t start_time, Periods periods)
    : BaseVesting(std::move(base)), StartTime(start_time), VestingPeriods(std::move(periods)) {}

Coins PeriodicVestingAccount::GetVestedCoins(const time::Time& block_time) const {
  const int64_t t = block_time.Unix();
  if (t <= StartTime) return {};
  if (t >= BaseVesting.EndTime) return BaseVesting.OriginalVesting;
  // 128-bit running start: period lengths of an unvalidated account may
  // carry it past the 64-bit range.
  Coins vested;
  __int128 period_start = StartTime;
  for (const Period& p : VestingPeriods) {
    // Each period starts where the one before it ended, so the first unfinished one ends the walk.
    // With start 1000 and lengths 10 and 20, t = 1010 already counts the first period, as 10 < 10
    // is false; at t = 1029 the second has run 19 of 20 and does not count.
    if (static_cast<__int128>(t) - period_start < p.Length) break;
    vested = vested.Add(p.Amount);
    period_start += p.Length;
  }
  return vested;
}

errors::Error PeriodicVestingAccount::Validate() const {
  if (auto err = StartBeforeEnd(StartTime, BaseVesting.EndTime)) return err;
  int64_t end = StartTime;
  bool overflow = false;
  Coins original;
  for (const Period& p : VestingPeriods) {
    // The flag stays set once raised, and the || then skips further additions. The wrapped value
    // left in `end` could equal EndTime, so the flag is tested before it.
    overflow = overflow || __builtin_add_overflow(end, p.Length, &end);
    original = original.Add(p.Amount);
  }
  if (overflow || end != BaseVesting.EndTime) {
    return errors::Error::New("vesting end time does not match length of all vesting periods");
  }
  if (!original.IsEqual(BaseVesting.OriginalVesting)) {
    return errors::Error::New("original vesting coins does not match the sum of all coins in vesting periods");
  }
  return BaseVesting.Validate();
}

// ---- constructors ----

ContinuousVestingAccount NewContinuousVestingAccount(authtypes::BaseAccount base, int64_t start_time,
                                                     int64_t end_time) {
  // Copied in a statement of its own: inside the call below, the order of the copy and the move of
  // `base` would be unspecified, and the coins could be read after they had been moved out.
  Coins original = base.Coins;
  return ContinuousVestingAccount(BaseVestingAccount(std::move(base), std::move(original), end_time), start_time);
}

DelayedVestingAccount NewDelayedVestingAccount(authtypes::BaseAccount base, int64_t end_time) {
  Coins original = base.Coins;
  return DelayedVestingAccount(BaseVestingAccount(std::move(base), std::move(original), end_time));
}

PeriodicVestingAccount NewPeriodicVestingAccount(authtypes::BaseAccount base, int64_t start_time, Periods periods) {
  // The end is derived from the periods, so the end-time check in Validate holds for the result.
  // The period amounts are not compared with the balance here; Validate does that.
  int64_t end = start_time;
  for (const Period& p : periods)
    if (__builtin_add_overflow(end, p.Length, &end)) throw errors::Panic("vesting end time overflows");
  Coins original = base.Coins;
  return PeriodicVestingAccount(
      BaseVestingAccount(std::move(base), std::move(original), end), start_time, std::move(periods));
}

}  // namespace zyx::sdk::auth::vesting::types

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::sdk::auth::vesting::types::BaseVestingAccount)
ZYX_RECORD_DEFINE(zyx::sdk::auth::vesting::types::ContinuousVestingAccount)
ZYX_RECORD_DEFINE(zyx::sdk::auth::vesting::types::DelayedVestingAccount)
ZYX_RECORD_DEFINE(zyx::sdk::auth::vesting::types::PeriodicVestingAccount)
