/*
 * Validates, prints, parses, adds and compares single coins and coin lists. Single-coin operations
 * are written out here, while most list operations forward to the shared templates in detail,
 * which take the zero amount, dump names and coin parser from the CoinListTraits specialisation.
 * NewCoins and ParseCoins establish the order that merging and AmountOf later rely on without
 * checking it. Malformed text comes back as an error, whereas a broken precondition throws
 * errors::Panic.
 */
#include "framework/chain-app/types/coin.h"

#include "framework/chain-app/types/coin_list.h"
#include "framework/chain-app/types/patterns.h"
#include "framework/chain-app/types/sort_json.h"
#include "framework/chain-app/types/text.h"

namespace zyx::sdk::types {

namespace {

// Never returns, so the code after each call can take the denominations to be equal.
[[noreturn]] void DenomMismatch(const std::string& a, const std::string& b) {
  throw errors::Panic("invalid coin denominations; " + a + ", " + b);
}

}  // namespace

// Has to stand before the list functions below, because their templates use it as soon as they are
// instantiated.
template <>
struct detail::CoinListTraits<Coins> {
  static Int Zero() { return ZeroInt(); }
  static constexpr std::string_view kGoList = "types.Coins";
  static constexpr std::string_view kGoCoin = "types.Coin";
  static constexpr std::string_view kParseInvalid = "parseCoins invalid: ";
  static errors::Result<Coin> ParseOne(std::string_view text) { return ParseCoin(text); }
};

// The strict comparison refuses repeats as well as disorder: after "abc", another "abc" fails and
// "abd" passes. Only capitals are looked for, so the full pattern is not checked here.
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
  // Tested before the sign, so a decoded coin without an amount gives an error and its sign is
  // never asked for.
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
  // The sum is not validated. SafeSub depends on this, since it adds negated coins through here
  // and must see a negative result.
  return Coin{denom, amount.Add(o.amount)};
}
Coin Coin::Sub(const Coin& o) const {
  if (denom != o.denom) DenomMismatch(denom, o.denom);
  Coin r{denom, amount.Sub(o.amount)};
  // 10zyx minus 12zyx gives -2 and throws, while an exact zero is returned as a coin.
  if (r.IsNegative()) throw errors::Panic("negative coin amount");
  return r;
}

Coins& Coins::Sort() {
  detail::SortByDenom(*this);
  return *this;
}
std::string Coins::String() const { return detail::JoinedText(*this); }
std::string Coins::MarshalJSON() const { return detail::ListJSON(*this); }

// Writes the keys in alphabetical order, amount first, where MarshalJSON puts denom first. The two
// layouts must stay in step if a field is added.
void Coins::AppendSortedJSON(std::string& out) const {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    // The amount is a quoted decimal integer: nothing in it to escape.
    out += R"({"amount":)";
    out += items[i].amount.MarshalJSON();
    out += R"(,"denom":)";
    // A Coin can be filled in directly with any text as its denomination, so this goes through the
    // string writer.
    AppendSortedString(out, items[i].denom);
    out += '}';
  }
  out += ']';
}
std::string Coins::GoString() const { return detail::GoDump(*this); }
bool Coins::IsValid() const { return detail::ValidList(*this); }

Coins Coins::Add(const Coins& o) const { return detail::MergeAdd(*this, o); }

Coins Coins::Sub(const Coins& o) const {
  auto [diff, negative] = SafeSub(o);
  if (negative) throw errors::Panic("negative coin amount");
  return diff;
}

std::pair<Coins, bool> Coins::SafeSub(const Coins& o) const {
  // Subtracts by merging with the negated list: 5abc minus 7abc,1zyx gives -2abc,-1zyx and true.
  // Amounts that cancel to zero drop out.
  Coins diff = detail::MergeAdd(*this, o.Negative());
  return {diff, diff.IsAnyNegative()};
}

Coins Coins::Negative() const { return detail::Negated(*this); }

Int Coins::AmountOf(std::string_view denom) const { return detail::AmountIn(*this, denom); }

bool Coins::DenomsSubsetOf(const Coins& o) const {
  // A quick exit that holds because each denomination occurs once in a list. Below it, a zero
  // amount in the other list counts as absent.
  if (Len() > o.Len()) return false;
  for (const Coin& c : items)
    if (o.AmountOf(c.denom).IsZero()) return false;
  return true;
}

// Extra denominations on this side do no harm: 5abc,1zyx is greater than 3abc. The order of the
// first two tests makes an empty list greater than nothing, not even another empty one.
bool Coins::IsAllGT(const Coins& o) const {
  if (Empty()) return false;
  if (o.Empty()) return true;
  if (!o.DenomsSubsetOf(*this)) return false;
  for (const Coin& c : o.items)
    if (!AmountOf(c.denom).GT(c.amount)) return false;
  return true;
}

// Tests the other list for emptiness first, the reverse of IsAllGT, so two empty lists give true.
// A denomination missing here counts as zero.
bool Coins::IsAllGTE(const Coins& o) const {
  if (o.Empty()) return true;
  if (Empty()) return false;
  for (const Coin& c : o.items)
    if (c.amount.GT(AmountOf(c.denom))) return false;
  return true;
}

// Not the opposite of IsAllGTE: for 5abc against 1zyx, both are false.
bool Coins::IsAllLT(const Coins& o) const { return o.IsAllGT(*this); }
bool Coins::IsAllLTE(const Coins& o) const { return o.IsAllGTE(*this); }

bool Coins::IsAnyGT(const Coins& o) const {
  if (o.Empty()) return false;
  for (const Coin& c : items) {
    const Int amt = o.AmountOf(c.denom);
    // Only denominations with an amount in both lists count, so 5abc against 3zyx is false
    // although the other list has no abc.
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

// An empty list counts as zero here, yet it is not all positive in the next method.
bool Coins::IsZero() const { return detail::AllZero(*this); }
bool Coins::IsAllPositive() const { return detail::AllPositive(*this); }
bool Coins::IsAnyNegative() const { return detail::AnyNegative(*this); }
bool Coins::IsEqual(const Coins& o) const { return detail::SameCoins(*this, o); }

Coins NewCoins(std::vector<Coin> coins) {
  Coins list;
  // Zeros go before the search for repeats, so 0abc together with 5abc gives 5abc and no panic.
  for (Coin& c : coins)
    if (!c.IsZero()) list.items.push_back(std::move(c));
  if (list.Empty()) return list;
  list.Sort();
  // Compares neighbours only and so needs the sort above. It runs before IsValid, which would also
  // refuse a repeat but could not name the coin.
  if (const long dup = FindDup(list); dup >= 0)
    throw errors::Panic("find duplicate denom: " + list[static_cast<size_t>(dup)].String());
  if (!list.IsValid()) throw errors::Panic("invalid coin set: " + list.String());
  return list;
}

errors::Result<Coin> ParseCoin(std::string_view text) {
  // Trimming here also allows blanks around commas in a list, since ParseCoins passes each piece
  // through this function.
  const std::string_view s = TrimSpace(text);
  std::string digits, denom;
  if (!MatchCoin(s, digits, denom)) return errors::Error::New("invalid coin expression: " + std::string(s));
  // Base 10 only: a typed "010zyx" is ten, not an octal eight.
  auto v = ParseDecimalDigits(digits, kMaxIntBits);
  // Checks the width before the Int is made, so an amount that is too wide comes back as a parse
  // error.
  if (!v || BitLen(*v) > kMaxIntBits) return errors::Error::New("failed to parse coin amount: " + digits);
  return Coin{std::move(denom), NewIntFromBigInt(*v)};
}

// Blank text gives an empty list. A coin of zero amount makes the list invalid here, whereas
// NewCoins drops it.
errors::Result<Coins> ParseCoins(std::string_view text) { return detail::ParseList(text, Coins(), Coins()); }

}  // namespace zyx::sdk::types
