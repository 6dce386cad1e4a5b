#include "framework/chain-app/types/coin.h"

#include <algorithm>

#include "framework/chain-app/types/patterns.h"
#include "framework/chain-app/types/text.h"
#include "libs/json/json.h"

namespace zyx::sdk::types {

namespace {

[[noreturn]] void DenomMismatch(const std::string& a, const std::string& b) {
  throw errors::Panic("invalid coin denominations; " + a + ", " + b);
}

// Merge of two sorted lists; zero amounts are dropped.
Coins SafeAdd(const Coins& a, const Coins& b) {
  Coins sum;
  size_t i = 0, j = 0;
  auto append_nonzero = [&sum](const Coin& c) {
    if (!c.IsZero()) sum.items.push_back(c);
  };
  while (i < a.Len() && j < b.Len()) {
    const Coin& ca = a[i];
    const Coin& cb = b[j];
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

// A decoded coin may lack its amount; validation then answers "invalid"
// rather than failing on the unset value.
bool Positive(const Coin& c) { return !c.amount.IsNil() && c.IsPositive(); }
bool ValidFirst(const Coin& c) { return MatchDenom(c.denom) && Positive(c); }

}  // namespace

bool LaterDenomOK(std::string_view prev, std::string_view denom) {
  for (char ch : denom)
    if (ch >= 'A' && ch <= 'Z') return false;
  return denom > prev;
}

errors::Error ValidateDenom(std::string_view denom) {
  if (!MatchDenom(denom)) return errors::Error::New("invalid denom: " + std::string(denom));
  return {};
}

errors::Error ValidateCoin(std::string_view denom, const Int& amount) {
  if (auto err = ValidateDenom(denom)) return err;
  if (amount.IsNil()) return errors::Error::New("invalid coin amount: " + amount.String());
  if (amount.IsNegative()) return errors::Error::New("negative coin amount: " + amount.String());
  return {};
}

Coin NewCoin(std::string denom, Int amount) {
  errors::Must(ValidateCoin(denom, amount));
  return Coin{std::move(denom), std::move(amount)};
}

Coin NewInt64Coin(std::string denom, int64_t amount) { return NewCoin(std::move(denom), NewInt(amount)); }

std::string Coin::String() const { return amount.String() + denom; }
bool Coin::IsValid() const { return !ValidateCoin(denom, amount); }

bool Coin::IsGTE(const Coin& o) const {
  if (denom != o.denom) DenomMismatch(denom, o.denom);
  return amount.GTE(o.amount);
}
bool Coin::IsLT(const Coin& o) const {
  if (denom != o.denom) DenomMismatch(denom, o.denom);
  return amount.LT(o.amount);
}
bool Coin::IsEqual(const Coin& o) const {
  if (denom != o.denom) DenomMismatch(denom, o.denom);
  return amount.Equal(o.amount);
}
Coin Coin::Add(const Coin& o) const {
  if (denom != o.denom) DenomMismatch(denom, o.denom);
  return Coin{denom, amount.Add(o.amount)};
}
Coin Coin::Sub(const Coin& o) const {
  if (denom != o.denom) DenomMismatch(denom, o.denom);
  Coin r{denom, amount.Sub(o.amount)};
  if (r.IsNegative()) throw errors::Panic("negative coin amount");
  return r;
}

Coins& Coins::Sort() {
  std::stable_sort(items.begin(), items.end(), [](const Coin& a, const Coin& b) { return a.denom < b.denom; });
  return *this;
}

std::string Coins::String() const {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i].String();
  }
  return out;
}

std::string Coins::MarshalJSON() const {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += "{\"denom\":" + json::Quote(items[i].denom) + ",\"amount\":" + items[i].amount.MarshalJSON() + "}";
  }
  out += ']';
  return out;
}

std::string Coins::GoString() const {
  std::string out = "types.Coins{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += "types.Coin{Denom:" + format::Quote(items[i].denom) + ", Amount:" + items[i].amount.String() + "}";
  }
  out += '}';
  return out;
}

bool Coins::IsValid() const {
  if (items.empty()) return true;
  if (!ValidFirst(items[0])) return false;
  for (size_t i = 1; i < items.size(); ++i) {
    if (!LaterDenomOK(items[i - 1].denom, items[i].denom) || !Positive(items[i])) return false;
  }
  return true;
}

Coins Coins::Add(const Coins& o) const { return SafeAdd(*this, o); }

Coins Coins::Sub(const Coins& o) const {
  auto [diff, negative] = SafeSub(o);
  if (negative) throw errors::Panic("negative coin amount");
  return diff;
}

std::pair<Coins, bool> Coins::SafeSub(const Coins& o) const {
  Coins diff = SafeAdd(*this, o.Negative());
  return {diff, diff.IsAnyNegative()};
}

Coins Coins::Negative() const {
  Coins r;
  r.items.reserve(items.size());
  for (const Coin& c : items) r.items.push_back(Coin{c.denom, c.amount.Neg()});
  return r;
}

Int Coins::AmountOf(std::string_view denom) const {
  errors::Must(ValidateDenom(denom));
  size_t lo = 0, hi = items.size();
  for (;;) {
    const size_t n = hi - lo;
    if (n == 0) return ZeroInt();
    if (n == 1) return items[lo].denom == denom ? items[lo].amount : ZeroInt();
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

bool Coins::DenomsSubsetOf(const Coins& o) const {
  if (Len() > o.Len()) return false;
  for (const Coin& c : items)
    if (o.AmountOf(c.denom).IsZero()) return false;
  return true;
}

bool Coins::IsAllGT(const Coins& o) const {
  if (Empty()) return false;
  if (o.Empty()) return true;
  if (!o.DenomsSubsetOf(*this)) return false;
  for (const Coin& c : o.items)
    if (!AmountOf(c.denom).GT(c.amount)) return false;
  return true;
}

bool Coins::IsAllGTE(const Coins& o) const {
  if (o.Empty()) return true;
  if (Empty()) return false;
  for (const Coin& c : o.items)
    if (c.amount.GT(AmountOf(c.denom))) return false;
  return true;
}

bool Coins::IsAllLT(const Coins& o) const { return o.IsAllGT(*this); }
bool Coins::IsAllLTE(const Coins& o) const { return o.IsAllGTE(*this); }

bool Coins::IsAnyGT(const Coins& o) const {
  if (o.Empty()) return false;
  for (const Coin& c : items) {
    const Int amt = o.AmountOf(c.denom);
    if (c.amount.GT(amt) && !amt.IsZero()) return true;
  }
  return false;
}

bool Coins::IsAnyGTE(const Coins& o) const {
  if (o.Empty()) return false;
  for (const Coin& c : items) {
    const Int amt = o.AmountOf(c.denom);
    if (c.amount.GTE(amt) && !amt.IsZero()) return true;
  }
  return false;
}

bool Coins::IsZero() const {
  return std::all_of(items.begin(), items.end(), [](const Coin& c) { return c.IsZero(); });
}
bool Coins::IsAllPositive() const {
  return !items.empty() && std::all_of(items.begin(), items.end(), [](const Coin& c) { return c.IsPositive(); });
}
bool Coins::IsAnyNegative() const {
  return std::any_of(items.begin(), items.end(), [](const Coin& c) { return c.IsNegative(); });
}

bool Coins::IsEqual(const Coins& o) const {
  if (Len() != o.Len()) return false;
  // Compare sorted copies: the callers' lists stay as they are, and lists of
  // different denominations are simply unequal.
  Coins a = *this, b = o;
  a.Sort();
  b.Sort();
  for (size_t i = 0; i < a.Len(); ++i) {
    if (a[i].denom != b[i].denom || !a[i].amount.Equal(b[i].amount)) return false;
  }
  return true;
}

Coins NewCoins(std::vector<Coin> coins) {
  Coins list;
  for (Coin& c : coins)
    if (!c.IsZero()) list.items.push_back(std::move(c));
  if (list.Empty()) return list;
  list.Sort();
  if (const long dup = FindDup(list); dup >= 0)
    throw errors::Panic("find duplicate denom: " + list[static_cast<size_t>(dup)].String());
  if (!list.IsValid()) throw errors::Panic("invalid coin set: " + list.String());
  return list;
}

errors::Result<Coin> ParseCoin(std::string_view text) {
  const std::string_view s = TrimSpace(text);
  std::string digits, denom;
  if (!MatchCoin(s, digits, denom)) return errors::Error::New("invalid coin expression: " + std::string(s));
  // Base 10 only: a typed "010zyx" is ten, not an octal eight.
  auto v = ParseDecimalDigits(digits, kMaxIntBits);
  if (!v || BitLen(*v) > kMaxIntBits) return errors::Error::New("failed to parse coin amount: " + digits);
  return Coin{std::move(denom), NewIntFromBigInt(*v)};
}

errors::Result<Coins> ParseCoins(std::string_view text) {
  const std::string_view s = TrimSpace(text);
  if (s.empty()) return Coins{};
  Coins list;
  for (size_t start = 0;;) {
    const size_t comma = s.find(',', start);
    auto coin = ParseCoin(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (coin.err) return coin.err;
    list.items.push_back(std::move(coin.value));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  list.Sort();
  if (!list.IsValid()) return errors::Error::New("parseCoins invalid: " + list.GoString());
  return list;
}

}  // namespace zyx::sdk::types
