/*
 * Pins the commission rules at their boundaries: which rates are valid together, when a rate may
 * change and by how much, and what equality and the printed form mean. Errors are mostly compared
 * by identity with Is, so the tests fix which check answers first and not merely that one fails.
 */
#include "framework/chain-app/x/staking/types/commission.h"

#include <gtest/gtest.h>

#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/x/staking/types/errors.h"

namespace zyx::sdk::staking::types {
namespace {

namespace sdkerrors = ::zyx::sdk::types::errors;
using sdk::types::MustNewDecFromStr;

Dec D(const char* s) { return MustNewDecFromStr(s); }

TEST(CommissionRates, ValidateChecksInOrder) {
  struct Case {
    const char* rate;
    const char* max;
    const char* change;
    // A function and not an error value, so the table stores plain pointers and the error is made
    // only when a row is compared.
    errors::Error (*want)();  // null: passes
  };
  // The rows sit on the limits: all zeros pass, since each comparison is strict, and
  // 1.000000000000000001 is one unit in the 18th decimal above the ceiling of 1.
  const Case cases[] = {
      {"0.1", "1", "0.01", nullptr},
      {"0", "0", "0", nullptr},
      {"0.1", "1.000000000000000001", "0.01", ErrCommissionHuge},
      {"0.1", "-0.1", "0.01", ErrCommissionNegative},
      {"-0.1", "0.2", "0.01", ErrCommissionNegative},
      {"0.3", "0.2", "0.01", ErrCommissionGTMaxRate},
      {"0.2", "0.2", "0.2", nullptr},  // change rate equal to the max rate
      {"0.1", "0.2", "-0.01", ErrCommissionChangeRateNegative},
      {"0.1", "0.2", "0.3", ErrCommissionChangeRateGTMaxRate},
      // The order decides when several checks fail: the max rate first.
      {"-5", "2", "-1", ErrCommissionHuge},
  };
  for (const auto& c : cases) {
    const auto rates = NewCommissionRates(D(c.rate), D(c.max), D(c.change));
    const errors::Error err = rates.Validate();
    const std::string label = std::string(c.rate) + " " + c.max + " " + c.change;
    if (c.want == nullptr) {
      EXPECT_FALSE(err) << label << ": " << err.Text();
    } else {
      EXPECT_TRUE(err.Is(c.want())) << label << ": " << err.Text();
    }
    // Commission checks its embedded rates the same way.
    EXPECT_EQ(static_cast<bool>(NewCommission(D(c.rate), D(c.max), D(c.change)).Validate()), c.want != nullptr);
  }
}

// Covers no rates set and two of three set. Both get the same refusal, although Empty is true only
// for the first.
TEST(CommissionRates, UnsetRatesAreRefusedNotDereferenced) {
  const CommissionRates none;
  EXPECT_TRUE(none.Empty());
  CommissionRates partly;
  partly.Rate = D("0.1");
  partly.MaxRate = D("0.2");
  EXPECT_FALSE(partly.Empty());
  for (const auto& rates : {none, partly}) {
    const errors::Error err = rates.Validate();
    EXPECT_TRUE(err.Is(sdkerrors::ErrInvalidRequest()));
    EXPECT_EQ(err.Text(), "invalid request: empty commission");
  }
}

class NewRate : public ::testing::Test {
 protected:
  // The shared time of the last change; the tests derive their block times from it by adding
  // durations.
  const time::Time last = time::FromCivil(2021, 3, 4, 5, 6, 7);
  static constexpr int64_t kHour = 3600LL * 1000000000;
};

TEST_F(NewRate, TwentyFourHoursMustPass) {
  const Commission c = NewCommissionWithTime(D("0.10"), D("0.5"), D("0.01"), last);
  // 23 hours 59 minutes, one minute short of the limit; the next check uses exactly 24 hours,
  // which passes.
  const auto early = last.Add(time::Duration(23 * kHour + 59 * 60 * 1000000000LL));
  EXPECT_TRUE(c.ValidateNewRate(D("0.10"), early).Is(ErrCommissionUpdateTime()));
  EXPECT_FALSE(c.ValidateNewRate(D("0.10"), last.Add(time::Duration(24 * kHour))));
  // The time check comes before the rate checks.
  EXPECT_TRUE(c.ValidateNewRate(D("-1"), early).Is(ErrCommissionUpdateTime()));
  // A block time far from the last change cannot overflow the difference.
  EXPECT_FALSE(
      NewCommissionWithTime(D("0.10"), D("0.5"), D("0.01"), time::ZeroTime()).ValidateNewRate(D("0.10"), last));
}

TEST_F(NewRate, RateChecksAfterADay) {
  // The shortest wait that is accepted, so the time check passes and the rate checks decide.
  const auto day_later = last.Add(time::Duration(24 * kHour));
  const Commission high = NewCommissionWithTime(D("0.20"), D("0.5"), D("0.01"), last);
  EXPECT_FALSE(high.ValidateNewRate(D("0.01"), day_later));  // a decrease of any size
  const Commission low = NewCommissionWithTime(D("0.10"), D("0.5"), D("0.01"), last);
  // From 0.10 to 0.12 is a rise of 0.02, above the allowed 0.01. The next line rises by exactly
  // 0.01 and passes.
  EXPECT_TRUE(low.ValidateNewRate(D("0.12"), day_later).Is(ErrCommissionGTMaxChangeRate()));
  EXPECT_FALSE(low.ValidateNewRate(D("0.11"), day_later));
  EXPECT_TRUE(low.ValidateNewRate(D("-0.01"), day_later).Is(ErrCommissionNegative()));
  // 0.51 breaks two rules, as it exceeds the 0.5 maximum and rises by 0.41. The maximum is
  // compared first, so its error is expected.
  EXPECT_TRUE(low.ValidateNewRate(D("0.51"), day_later).Is(ErrCommissionGTMaxRate()));
}

TEST(Commission, EqualAndString) {
  const auto t = time::FromCivil(2021, 3, 4, 5, 6, 7, 500000000);
  const Commission a = NewCommissionWithTime(D("0.1"), D("0.2"), D("0.01"), t);
  // The same instant in another zone is the same update time.
  EXPECT_TRUE(a.Equal(NewCommissionWithTime(D("0.1"), D("0.2"), D("0.01"), t.In(7200))));
  EXPECT_FALSE(a.Equal(NewCommissionWithTime(D("0.1"), D("0.2"), D("0.02"), t)));
  // A single nanosecond makes the update times differ, so equality is exact.
  EXPECT_FALSE(a.Equal(NewCommissionWithTime(D("0.1"), D("0.2"), D("0.01"), t.Add(time::Duration(1)))));
  // Rates print with all 18 decimals, while the half second prints as .5 without trailing zeros.
  EXPECT_EQ(a.String(),
            "rate: 0.100000000000000000, maxRate: 0.200000000000000000, maxChangeRate: 0.010000000000000000, "
            "updateTime: 2021-03-04 05:06:07.5 +0000 UTC");
  EXPECT_EQ(NewCommission(D("0"), D("0"), D("0")).UpdateTime, time::FromUnix(0, 0));
}

}  // namespace
}  // namespace zyx::sdk::staking::types
