// Vesting accounts: accounts whose coins unlock over time.
//
// BaseVestingAccount holds what every kind shares (the auth BaseAccount, the
// coins locked at the start, the delegation tracking and the end time); the
// three kinds hold a BaseVestingAccount and add their schedule:
//   ContinuousVestingAccount  linear unlocking from StartTime to EndTime
//   DelayedVestingAccount     everything unlocks at EndTime
//   PeriodicVestingAccount    amounts unlock at the end of successive periods
// Times are whole Unix seconds; a block time is rounded down to them.
//
// All four types write one flat JSON record (plain JSON: 64-bit numbers are
// bare) and the same keys as YAML (String); inside codec JSON each is
// wrapped as {"type": its registered name, "value": that record}.
//
// Broken invariants throw errors::Panic: delegating zero coins or more than
// the account holds, undelegating zero coins, a negative result of the coin
// arithmetic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/x/auth/types/account.h"
#include "framework/chain-app/x/auth/vesting/types/period.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"

namespace zyx::sdk::auth::vesting::types {

using sdk::types::AccAddress;
using sdk::types::Coins;
namespace authtypes = ::zyx::sdk::auth::types;

// The interface of the three kinds. It extends the genesis account (every
// kind validates as one).
class VestingAccount : public authtypes::GenesisAccount {
 public:
  ZYX_INTERFACE(VestingAccount, "exported.VestingAccount");

  virtual Coins GetDelegatedFree() const = 0;
  virtual Coins GetDelegatedVesting() const = 0;
  virtual int64_t GetEndTime() const = 0;
  virtual Coins GetOriginalVesting() const = 0;
  virtual int64_t GetStartTime() const = 0;
  // The coins unlocked at `block_time`. The continuous kind keeps one entry
  // per original denomination, zero amounts included, so the result is not
  // always a valid coin list: combine it only through Coins::Add/Sub.
  virtual Coins GetVestedCoins(const time::Time& block_time) const = 0;
  // OriginalVesting minus the vested coins.
  virtual Coins GetVestingCoins(const time::Time& block_time) const = 0;
  virtual void TrackDelegation(const time::Time& block_time, const Coins& amount) = 0;
  virtual void TrackUndelegation(const Coins& amount) = 0;
};

using VestingAccountPtr = std::shared_ptr<VestingAccount>;

class BaseVestingAccount : public authtypes::GenesisAccount {
 public:
  authtypes::BaseAccount Base;
  Coins OriginalVesting;
  Coins DelegatedFree;
  Coins DelegatedVesting;
  int64_t EndTime = 0;

  BaseVestingAccount() = default;
  BaseVestingAccount(authtypes::BaseAccount base, Coins original_vesting, int64_t end_time);

  // The account record's operations, answered by Base.
  uint64_t GetAccountNumber() const override { return Base.GetAccountNumber(); }
  AccAddress GetAddress() const override { return Base.GetAddress(); }
  std::vector<uint8_t> GetCodeHash() const override { return Base.GetCodeHash(); }
  Coins GetCoins() const override { return Base.GetCoins(); }
  zyx::crypto::PubKeyPtr GetPubKey() const override { return Base.GetPubKey(); }
  uint64_t GetSequence() const override { return Base.GetSequence(); }
  errors::Error SetAccountNumber(uint64_t n) override { return Base.SetAccountNumber(n); }
  errors::Error SetAddress(AccAddress addr) override { return Base.SetAddress(std::move(addr)); }
  errors::Error SetCoins(Coins coins) override { return Base.SetCoins(std::move(coins)); }
  void SetInitCodeHash() override { Base.SetInitCodeHash(); }
  errors::Error SetPubKey(zyx::crypto::PubKeyPtr key) override { return Base.SetPubKey(std::move(key)); }
  errors::Error SetSequence(uint64_t seq) override { return Base.SetSequence(seq); }
  // The base alone has no schedule: the whole balance, as for BaseAccount.
  Coins SpendableCoins(const time::Time& at) const override { return Base.SpendableCoins(at); }

  Coins GetOriginalVesting() const { return OriginalVesting; }
  Coins GetDelegatedFree() const { return DelegatedFree; }
  Coins GetDelegatedVesting() const { return DelegatedVesting; }
  int64_t GetEndTime() const { return EndTime; }

  // Per held denomination: min(held + delegated vesting - vesting, held);
  // zero amounts are left out, denominations not held are never spendable.
  Coins SpendableCoinsVestingAccount(const Coins& vesting) const;
  // Splits `amount` into the part paid from still-vesting coins (up to the
  // vesting coins not yet delegated) and the free rest. The coins
  // themselves are moved by the caller.
  void TrackDelegation(const Coins& vesting, const Coins& amount);
  // Returns free delegations first, then vesting ones; whatever exceeds
  // both is not tracked.
  void TrackUndelegation(const Coins& amount);

  // "delegated vesting amount cannot be greater than original vesting
  // amount", then the account record's checks.
  errors::Error Validate() const override;
  std::string String() const override;
  errors::Result<std::string> MarshalJSON() const;
  errors::Error UnmarshalJSON(std::string_view text);
  errors::Result<std::string> MarshalYAML() const;

  ZYX_RECORD(BaseVestingAccount, "types.BaseVestingAccount",
             F(&BaseVestingAccount::Base, "BaseAccount", "base_account"), ZYX_F(OriginalVesting, "original_vesting"),
             ZYX_F(DelegatedFree, "delegated_free"), ZYX_F(DelegatedVesting, "delegated_vesting"),
             ZYX_F(EndTime, "end_time"))
};

// What the three kinds share: the account and base operations answered by
// the kind's BaseVesting member, and the vesting operations built on the
// kind's GetVestedCoins.
template <class Self>
class VestingKind : public VestingAccount {
 public:
  uint64_t GetAccountNumber() const override { return B().GetAccountNumber(); }
  AccAddress GetAddress() const override { return B().GetAddress(); }
  std::vector<uint8_t> GetCodeHash() const override { return B().GetCodeHash(); }
  Coins GetCoins() const override { return B().GetCoins(); }
  zyx::crypto::PubKeyPtr GetPubKey() const override { return B().GetPubKey(); }
  uint64_t GetSequence() const override { return B().GetSequence(); }
  errors::Error SetAccountNumber(uint64_t n) override { return B().SetAccountNumber(n); }
  errors::Error SetAddress(AccAddress addr) override { return B().SetAddress(std::move(addr)); }
  errors::Error SetCoins(Coins coins) override { return B().SetCoins(std::move(coins)); }
  void SetInitCodeHash() override { B().SetInitCodeHash(); }
  errors::Error SetPubKey(zyx::crypto::PubKeyPtr key) override { return B().SetPubKey(std::move(key)); }
  errors::Error SetSequence(uint64_t seq) override { return B().SetSequence(seq); }

  Coins GetDelegatedFree() const override { return B().DelegatedFree; }
  Coins GetDelegatedVesting() const override { return B().DelegatedVesting; }
  int64_t GetEndTime() const override { return B().EndTime; }
  Coins GetOriginalVesting() const override { return B().OriginalVesting; }

  // A negative result is fatal: "negative coin amount".
  Coins GetVestingCoins(const time::Time& block_time) const override {
    return B().OriginalVesting.Sub(this->GetVestedCoins(block_time));
  }
  Coins SpendableCoins(const time::Time& block_time) const override {
    return B().SpendableCoinsVestingAccount(GetVestingCoins(block_time));
  }
  void TrackDelegation(const time::Time& block_time, const Coins& amount) override {
    B().TrackDelegation(GetVestingCoins(block_time), amount);
  }
  void TrackUndelegation(const Coins& amount) override { B().TrackUndelegation(amount); }

 private:
  const BaseVestingAccount& B() const { return static_cast<const Self&>(*this).BaseVesting; }
  BaseVestingAccount& B() { return static_cast<Self&>(*this).BaseVesting; }
};

class ContinuousVestingAccount : public VestingKind<ContinuousVestingAccount> {
 public:
  BaseVestingAccount BaseVesting;
  int64_t StartTime = 0;

  ContinuousVestingAccount() = default;
  ContinuousVestingAccount(BaseVestingAccount base, int64_t start_time);

  int64_t GetStartTime() const override { return StartTime; }
  // Nothing up to StartTime, everything from EndTime; in between each
  // original coin times (t - start) / (end - start), rounded half to even.
  Coins GetVestedCoins(const time::Time& block_time) const override;
  // The start time must lie before the end time; then the base checks.
  errors::Error Validate() const override;
  std::string String() const override;
  errors::Result<std::string> MarshalJSON() const;
  errors::Error UnmarshalJSON(std::string_view text);
  errors::Result<std::string> MarshalYAML() const;

  ZYX_RECORD(ContinuousVestingAccount, "types.ContinuousVestingAccount",
             F(&ContinuousVestingAccount::BaseVesting, "BaseVestingAccount", "base_vesting_account"),
             ZYX_F(StartTime, "start_time"))
};

class DelayedVestingAccount : public VestingKind<DelayedVestingAccount> {
 public:
  BaseVestingAccount BaseVesting;

  DelayedVestingAccount() = default;
  explicit DelayedVestingAccount(BaseVestingAccount base);

  int64_t GetStartTime() const override { return 0; }
  // Everything from EndTime, nothing before.
  Coins GetVestedCoins(const time::Time& block_time) const override;
  errors::Error Validate() const override;
  std::string String() const override;
  errors::Result<std::string> MarshalJSON() const;
  errors::Error UnmarshalJSON(std::string_view text);
  errors::Result<std::string> MarshalYAML() const;

  ZYX_RECORD(DelayedVestingAccount, "types.DelayedVestingAccount",
             F(&DelayedVestingAccount::BaseVesting, "BaseVestingAccount", "base_vesting_account"))
};

class PeriodicVestingAccount : public VestingKind<PeriodicVestingAccount> {
 public:
  BaseVestingAccount BaseVesting;
  int64_t StartTime = 0;
  Periods VestingPeriods;

  PeriodicVestingAccount() = default;
  PeriodicVestingAccount(BaseVestingAccount base, int64_t start_time, Periods periods);

  int64_t GetStartTime() const override { return StartTime; }
  const Periods& GetVestingPeriods() const { return VestingPeriods; }
  // Nothing up to StartTime, everything from EndTime; in between the
  // amounts of every period that has ended.
  Coins GetVestedCoins(const time::Time& block_time) const override;
  // Start before end; StartTime plus all period lengths equal to EndTime
  // (an overflowing sum never matches); the period amounts adding up to
  // OriginalVesting; then the base checks.
  errors::Error Validate() const override;
  std::string String() const override;
  errors::Result<std::string> MarshalJSON() const;
  errors::Error UnmarshalJSON(std::string_view text);
  errors::Result<std::string> MarshalYAML() const;

  ZYX_RECORD(PeriodicVestingAccount, "types.PeriodicVestingAccount",
             F(&PeriodicVestingAccount::BaseVesting, "BaseVestingAccount", "base_vesting_account"),
             ZYX_F(StartTime, "start_time"), ZYX_F(VestingPeriods, "vesting_periods"))
};

// Constructors over an account whose coins are all locked at the start
// (OriginalVesting is the account's coins).
ContinuousVestingAccount NewContinuousVestingAccount(authtypes::BaseAccount base, int64_t start_time, int64_t end_time);
DelayedVestingAccount NewDelayedVestingAccount(authtypes::BaseAccount base, int64_t end_time);
// EndTime is StartTime plus every period's length (fatal "vesting end time
// overflows" when that leaves the 64-bit range).
PeriodicVestingAccount NewPeriodicVestingAccount(authtypes::BaseAccount base, int64_t start_time, Periods periods);

}  // namespace zyx::sdk::auth::vesting::types
