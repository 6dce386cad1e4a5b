/*
 * Pairs Dec amounts with denominations and does arithmetic on single coins and on lists of them.
 * Single coins compare denominations themselves and throw errors::Panic on a mismatch. Lists hand
 * merging, comparing, printing and parsing to the shared detail templates, while scaling goes
 * through MapMerge, which feeds its results back into Add. An empty list is either absent or
 * present, which decides between JSON null and an array, so the way a result list is constructed
 * matters.
 */
#include "framework/chain-app/types/dec_coin.h"

#include "framework/chain-app/types/coin_list.h"
#include "framework/chain-app/types/patterns.h"
#include "framework/chain-app/types/text.h"
#include "libs/json/json.h"

namespace zyx::sdk::types {

namespace {

[[noreturn]] void CompareMismatch(const std::string& a, const std::string& b) {
  throw errors::Panic("invalid coin denominations; " + a + ", " + b);
}
[[noreturn]] void ArithmeticMismatch(const std::string& a, const std::string& b) {
  throw errors::Panic("coin denom different: " + a + " " + b + "\n");
}

// Applies `op` to every amount and merges the non-zero results one at a
// time, so the result is sorted even when the input is not.
template <class Op>
DecCoins MapMerge(const DecCoins& list, Op op) {
  // Starts absent, so when no result survives the list is written as JSON null. op rounds each
  // entry before merging, and a tiny amount can vanish: 10^-18 times 0.5 truncates to zero and is
  // dropped.
  DecCoins res;
  for (const DecCoin& c : list.items) {
    DecCoin r{c.denom, op(c.amount)};
    if (!r.IsZero()) res = res.Add(DecCoins{r});
  }
  return res;
}

// Called before the mapping so that an empty list with a zero divisor also throws, and with this
// text rather than Quo's "division by zero".
void RequireNonZeroDivisor(const Dec& d) {
  if (d.IsZero()) throw errors::Panic("invalid zero decimal");
}

}  // namespace

// Supplies the decimal-coin specifics to the shared list templates. It has to be declared before
// the first use that would instantiate it.
template <>
struct detail::CoinListTraits<DecCoins> {
  static Dec Zero() { return ZeroDec(); }
  static constexpr std::string_view kGoList = "types.DecCoins";
  static constexpr std::string_view kGoCoin = "types.DecCoin";
  static constexpr std::string_view kParseInvalid = "parsed decimal coins are invalid: ";
  static errors::Result<DecCoin> ParseOne(std::string_view text) { return ParseDecCoin(text); }
};

DecCoin NewDecCoinFromDec(std::string denom, Dec amount) {
  errors::Must(ValidateDenom(denom));
  if (amount.IsNegative()) throw errors::Panic("negative decimal coin amount: " + amount.String() + "\n");
  return DecCoin{std::move(denom), std::move(amount)};
}

DecCoin NewDecCoinFromCoin(const Coin& coin) {
  errors::Must(ValidateCoin(coin.denom, coin.amount));
  return DecCoin{coin.denom, coin.amount.ToDec()};
}

std::string DecCoin::String() const { return amount.String() + denom; }
// IsNil has to come before IsNegative, which throws on an unset amount. Zero is valid for a single
// coin.
bool DecCoin::IsValid() const { return MatchDenom(denom) && !amount.IsNil() && !amount.IsNegative(); }

bool DecCoin::IsGTE(const DecCoin& o) const {
  if (denom != o.denom) CompareMismatch(denom, o.denom);
  return amount.GTE(o.amount);
}
bool DecCoin::IsLT(const DecCoin& o) const {
  if (denom != o.denom) CompareMismatch(denom, o.denom);
  return amount.LT(o.amount);
}
// Different denominations throw here too, rather than comparing as unequal.
bool DecCoin::IsEqual(const DecCoin& o) const {
  if (denom != o.denom) CompareMismatch(denom, o.denom);
  return amount.Equal(o.amount);
}
DecCoin DecCoin::Add(const DecCoin& o) const {
  if (denom != o.denom) ArithmeticMismatch(denom, o.denom);
  return DecCoin{denom, amount.Add(o.amount)};
}
DecCoin DecCoin::Sub(const DecCoin& o) const {
  if (denom != o.denom) ArithmeticMismatch(denom, o.denom);
  DecCoin r{denom, amount.Sub(o.amount)};
  if (r.IsNegative()) throw errors::Panic("negative decimal coin amount");
  return r;
}

// An amount of 2.75 splits into the coin 2 and the change 0.75. The cut is toward zero, so the
// change of a negative amount is never positive: -0.5 leaves -0.5, which NewDecCoinFromDec
// refuses.
std::pair<Coin, DecCoin> DecCoin::TruncateDecimal() const {
  const Int whole = amount.TruncateInt();
  const Dec change = amount.Sub(whole.ToDec());
  Coin c = NewCoin(denom, whole);
  return {std::move(c), NewDecCoinFromDec(denom, change)};
}

DecCoins& DecCoins::Sort() {
  detail::SortByDenom(*this);
  return *this;
}
std::string DecCoins::String() const { return detail::JoinedText(*this); }

std::string DecCoins::MarshalJSON() const {
  // Both tests are needed: a list filled through items alone, as in RemoveZeroDecCoins, holds
  // coins while present is still false.
  if (!present && items.empty()) return "null";
  return detail::ListJSON(*this);
}

errors::Error DecCoins::UnmarshalJSON(std::string_view text) {
  if (json::IsNull(text)) {
    *this = DecCoins();
    return {};
  }
  auto elems = json::ArrayElements(text, "types.DecCoins");
  if (elems.err) return elems.err;
  // The vector constructor marks the list present, so "[]" does not decode to an absent list.
  // Working on a local keeps the old contents when an element fails.
  DecCoins list(std::vector<DecCoin>{});
  list.items.reserve(elems.value.size());
  for (std::string_view e : elems.value) {
    auto members = json::ObjectMembers(e, "types.DecCoin");
    if (members.err) return members.err;
    DecCoin c;
    for (const json::Member& m : members.value) {
      if (m.key == "denom") {
        auto d = json::IsNull(m.raw) ? errors::Result<std::string>(std::string()) : json::ParseString(m.raw);
        if (d.err) return d.err;
        c.denom = std::move(d.value);
      } else if (m.key == "amount") {
        // Dec::UnmarshalJSON would refuse null. A coin left unset this way fails IsValid and
        // throws when its amount is used in arithmetic.
        if (json::IsNull(m.raw)) continue;  // stays unset
        if (auto err = c.amount.UnmarshalJSON(m.raw)) return err;
      }
    }
    list.items.push_back(std::move(c));
  }
  *this = std::move(list);
  return {};
}

std::string DecCoins::GoString() const { return detail::GoDump(*this); }
bool DecCoins::IsValid() const { return detail::ValidList(*this); }

DecCoins DecCoins::Add(const DecCoins& o) const { return detail::MergeAdd(*this, o); }

DecCoins DecCoins::Sub(const DecCoins& o) const {
  auto [diff, negative] = SafeSub(o);
  if (negative) throw errors::Panic("negative coin amount");
  return diff;
}

// Adds the negated list and returns the difference even when an amount fell below zero, which the
// flag reports: 1 minus 3 yields -2 and true.
std::pair<DecCoins, bool> DecCoins::SafeSub(const DecCoins& o) const {
  DecCoins diff = detail::MergeAdd(*this, o.Negative());
  return {diff, diff.IsAnyNegative()};
}

DecCoins DecCoins::Negative() const { return detail::Negated(*this); }

// Builds both lists through Add and skips zero parts: 2.75a and 0.5b give the coins 2a and the
// change 0.75a, 0.5b.
std::pair<Coins, DecCoins> DecCoins::TruncateDecimal() const {
  Coins whole;
  DecCoins change;
  for (const DecCoin& c : items) {
    auto [w, ch] = c.TruncateDecimal();
    if (!w.IsZero()) whole = whole.Add(Coins{w});
    if (!ch.IsZero()) change = change.Add(DecCoins{ch});
  }
  return {std::move(whole), std::move(change)};
}

// Keeps the smaller amount per denomination and drops zeros: 3a, 1b with 2a, 4b gives 2a, 1b.
// Entries stay in this list's order, without sorting or merging.
DecCoins DecCoins::Intersect(const DecCoins& o) const {
  DecCoins res;
  for (const DecCoin& c : items) {
    const Dec other = o.AmountOf(c.denom);
    res.items.push_back(DecCoin{c.denom, c.amount.LT(other) ? c.amount : other});
  }
  return RemoveZeroDecCoins(res);
}

DecCoins DecCoins::MulDec(const Dec& d) const {
  return MapMerge(*this, [&d](const Dec& a) { return a.Mul(d); });
}
DecCoins DecCoins::MulDecTruncate(const Dec& d) const {
  return MapMerge(*this, [&d](const Dec& a) { return a.MulTruncate(d); });
}
DecCoins DecCoins::QuoDec(const Dec& d) const {
  RequireNonZeroDivisor(d);
  return MapMerge(*this, [&d](const Dec& a) { return a.Quo(d); });
}
DecCoins DecCoins::QuoDecTruncate(const Dec& d) const {
  RequireNonZeroDivisor(d);
  return MapMerge(*this, [&d](const Dec& a) { return a.QuoTruncate(d); });
}

Dec DecCoins::AmountOf(std::string_view denom) const { return detail::AmountIn(*this, denom); }

bool DecCoins::IsZero() const { return detail::AllZero(*this); }
bool DecCoins::IsAllPositive() const { return detail::AllPositive(*this); }
bool DecCoins::IsAnyNegative() const { return detail::AnyNegative(*this); }
bool DecCoins::IsEqual(const DecCoins& o) const { return detail::SameCoins(*this, o); }

DecCoins NewDecCoinsFromCoins(std::vector<Coin> coins) {
  const Coins norm = NewCoins(std::move(coins));
  DecCoins res(std::vector<DecCoin>{});
  res.items.reserve(norm.Len());
  for (const Coin& c : norm.items) res.items.push_back(NewDecCoinFromCoin(c));
  return res;
}

// Order and duplicates are kept, but not the present flag: if no coin remains, the result is
// absent, whereas NewDecCoinsFromCoins returns a present list even when empty.
DecCoins RemoveZeroDecCoins(const DecCoins& coins) {
  DecCoins res;
  for (const DecCoin& c : coins.items)
    if (!c.IsZero()) res.items.push_back(c);
  return res;
}

errors::Result<DecCoin> ParseDecCoin(std::string_view text) {
  const std::string_view s = TrimSpace(text);
  std::string amount, denom;
  if (!MatchDecCoin(s, amount, denom)) return errors::Error::New("invalid decimal coin expression: " + std::string(s));
  auto d = NewDecFromStr(amount);
  if (d.err) return errors::Error::NewWithStack("failed to parse decimal coin amount: " + amount + ": " + d.err.Text());
  return DecCoin{std::move(denom), std::move(d.value)};
}

// Passes both kinds of empty list to the shared parser: the first is present and written as a JSON
// array, the second absent and written as null.
errors::Result<DecCoins> ParseDecCoins(std::string_view text) {
  return detail::ParseList(text, DecCoins(std::vector<DecCoin>{}), DecCoins());
}

}  // namespace zyx::sdk::types
