#include "framework/chain-app/types/dec_coin.h"

#include <algorithm>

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

DecCoins SafeAdd(const DecCoins& a, const DecCoins& b) {
  DecCoins sum;  // absent unless something is merged in
  size_t i = 0, j = 0;
  auto append_nonzero = [&sum](const DecCoin& c) {
    if (!c.IsZero()) sum.items.push_back(c);
  };
  while (i < a.Len() && j < b.Len()) {
    const DecCoin& ca = a[i];
    const DecCoin& cb = b[j];
    if (ca.denom < cb.denom) {
      append_nonzero(ca);
      ++i;
    } else if (ca.denom == cb.denom) {
      append_nonzero(ca.Add(cb));
      ++i, ++j;
    } else {
      append_nonzero(cb);
      ++j;
    }
  }
  for (; i < a.Len(); ++i) append_nonzero(a[i]);
  for (; j < b.Len(); ++j) append_nonzero(b[j]);
  return sum;
}

// Applies `op` to every amount and merges the non-zero results one at a
// time, so the result is sorted even when the input is not.
template <class Op>
DecCoins MapMerge(const DecCoins& list, Op op) {
  DecCoins res;
  for (const DecCoin& c : list.items) {
    DecCoin r{c.denom, op(c.amount)};
    if (!r.IsZero()) res = res.Add(DecCoins{r});
  }
  return res;
}

void RequireNonZeroDivisor(const Dec& d) {
  if (d.IsZero()) throw errors::Panic("invalid zero decimal");
}

}  // namespace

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
bool DecCoin::IsValid() const { return MatchDenom(denom) && !amount.IsNil() && !amount.IsNegative(); }

bool DecCoin::IsGTE(const DecCoin& o) const {
  if (denom != o.denom) CompareMismatch(denom, o.denom);
  return amount.GTE(o.amount);
}
bool DecCoin::IsLT(const DecCoin& o) const {
  if (denom != o.denom) CompareMismatch(denom, o.denom);
  return amount.LT(o.amount);
}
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

std::pair<Coin, DecCoin> DecCoin::TruncateDecimal() const {
  const Int whole = amount.TruncateInt();
  const Dec change = amount.Sub(whole.ToDec());
  Coin c = NewCoin(denom, whole);
  return {std::move(c), NewDecCoinFromDec(denom, change)};
}

DecCoins& DecCoins::Sort() {
  std::stable_sort(items.begin(), items.end(), [](const DecCoin& a, const DecCoin& b) { return a.denom < b.denom; });
  return *this;
}

std::string DecCoins::String() const {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i].String();
  }
  return out;
}

std::string DecCoins::MarshalJSON() const {
  if (!present && items.empty()) return "null";
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += "{\"denom\":" + json::Quote(items[i].denom) + ",\"amount\":" + items[i].amount.MarshalJSON() + "}";
  }
  out += ']';
  return out;
}

errors::Error DecCoins::UnmarshalJSON(std::string_view text) {
  if (json::IsNull(text)) {
    *this = DecCoins();
    return {};
  }
  auto elems = json::ArrayElements(text, "types.DecCoins");
  if (elems.err) return elems.err;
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
        if (json::IsNull(m.raw)) continue;  // stays unset
        if (auto err = c.amount.UnmarshalJSON(m.raw)) return err;
      }
    }
    list.items.push_back(std::move(c));
  }
  *this = std::move(list);
  return {};
}

std::string DecCoins::GoString() const {
  std::string out = "types.DecCoins{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += "types.DecCoin{Denom:" + format::Quote(items[i].denom) + ", Amount:" + items[i].amount.String() + "}";
  }
  out += '}';
  return out;
}

bool DecCoins::IsValid() const {
  if (items.empty()) return true;
  // A decoded coin may lack its amount: invalid, not a failure.
  auto positive = [](const DecCoin& c) { return !c.amount.IsNil() && c.IsPositive(); };
  if (!MatchDenom(items[0].denom) || !positive(items[0])) return false;
  for (size_t i = 1; i < items.size(); ++i) {
    if (!LaterDenomOK(items[i - 1].denom, items[i].denom) || !positive(items[i])) return false;
  }
  return true;
}

DecCoins DecCoins::Add(const DecCoins& o) const { return SafeAdd(*this, o); }

DecCoins DecCoins::Sub(const DecCoins& o) const {
  auto [diff, negative] = SafeSub(o);
  if (negative) throw errors::Panic("negative coin amount");
  return diff;
}

std::pair<DecCoins, bool> DecCoins::SafeSub(const DecCoins& o) const {
  DecCoins diff = SafeAdd(*this, o.Negative());
  return {diff, diff.IsAnyNegative()};
}

DecCoins DecCoins::Negative() const {
  DecCoins r;
  r.present = present;
  r.items.reserve(items.size());
  for (const DecCoin& c : items) r.items.push_back(DecCoin{c.denom, c.amount.Neg()});
  return r;
}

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

Dec DecCoins::AmountOf(std::string_view denom) const {
  errors::Must(ValidateDenom(denom));
  size_t lo = 0, hi = items.size();
  for (;;) {
    const size_t n = hi - lo;
    if (n == 0) return ZeroDec();
    if (n == 1) return items[lo].denom == denom ? items[lo].amount : ZeroDec();
    const size_t mid = lo + n / 2;
    const std::string& d = items[mid].denom;
    if (denom < d) {
      hi = mid;
    } else if (denom == d) {
      return items[mid].amount;
    } else {
      lo = mid + 1;
    }
  }
}

bool DecCoins::IsZero() const {
  return std::all_of(items.begin(), items.end(), [](const DecCoin& c) { return c.IsZero(); });
}
bool DecCoins::IsAllPositive() const {
  return !items.empty() && std::all_of(items.begin(), items.end(), [](const DecCoin& c) { return c.IsPositive(); });
}
bool DecCoins::IsAnyNegative() const {
  return std::any_of(items.begin(), items.end(), [](const DecCoin& c) { return c.IsNegative(); });
}

bool DecCoins::IsEqual(const DecCoins& o) const {
  if (Len() != o.Len()) return false;
  // Sorted copies: callers' lists stay untouched, different denominations
  // are simply unequal.
  DecCoins a = *this, b = o;
  a.Sort();
  b.Sort();
  for (size_t i = 0; i < a.Len(); ++i) {
    if (a[i].denom != b[i].denom || !a[i].amount.Equal(b[i].amount)) return false;
  }
  return true;
}

DecCoins NewDecCoinsFromCoins(std::vector<Coin> coins) {
  const Coins norm = NewCoins(std::move(coins));
  DecCoins res(std::vector<DecCoin>{});
  res.items.reserve(norm.Len());
  for (const Coin& c : norm.items) res.items.push_back(NewDecCoinFromCoin(c));
  return res;
}

DecCoins RemoveZeroDecCoins(const DecCoins& coins) {
  DecCoins res;
  for (const DecCoin& c : coins.items)
    if (!c.IsZero()) res.items.push_back(c);
  return res;
}

errors::Result<DecCoin> ParseDecCoin(std::string_view text) {
  const std::string_view s = TrimSpace(text);
  std::string amount, denom;
  if (!MatchDecCoin(s, amount, denom))
    return errors::Error::New("invalid decimal coin expression: " + std::string(s));
  auto d = NewDecFromStr(amount);
  if (d.err)
    return errors::Error::NewWithStack("failed to parse decimal coin amount: " + amount + ": " + d.err.Text());
  return DecCoin{std::move(denom), std::move(d.value)};
}

errors::Result<DecCoins> ParseDecCoins(std::string_view text) {
  const std::string_view s = TrimSpace(text);
  if (s.empty()) return DecCoins{};
  DecCoins list(std::vector<DecCoin>{});
  for (size_t start = 0;;) {
    const size_t comma = s.find(',', start);
    auto coin =
        ParseDecCoin(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (coin.err) return coin.err;
    list.items.push_back(std::move(coin.value));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  list.Sort();
  if (!list.IsValid()) return errors::Error::New("parsed decimal coins are invalid: " + list.GoString());
  return list;
}

}  // namespace zyx::sdk::types
