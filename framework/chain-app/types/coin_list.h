// The list logic Coins and DecCoins share, written once over the list type.
// Only coin.cpp and dec_coin.cpp include it; each instantiates it for its
// own list. What differs between the two lists (the zero amount, the names
// of the %#v dump, the texts of a failed parse) comes from
// CoinListTraits<List>, which each of those files specialises.
//
// A list L has `items`, a vector of coins with `denom` and `amount`; the
// operations that merge assume sorted operands, as the list types do.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/patterns.h"
#include "framework/chain-app/types/text.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::sdk::types::detail {

// Specialised per list type:
//   static auto Zero();                       // the zero amount
//   static constexpr std::string_view kGoList, kGoCoin;   // "types.Coins", "types.Coin"
//   static constexpr std::string_view kParseInvalid;       // prefix of "invalid list" errors
//   static errors::Result<Coin> ParseOne(std::string_view);
template <class L>
struct CoinListTraits;

template <class L>
using CoinOf = typename decltype(L::items)::value_type;

// Merge of two sorted lists; zero amounts are dropped. The result is a
// default-made list with the merged coins (absent while nothing is merged
// in, for lists that know absence).
template <class L>
L MergeAdd(const L& a, const L& b) {
  L sum;
  size_t i = 0, j = 0;
  auto append_nonzero = [&sum](const CoinOf<L>& c) {
    if (!c.IsZero()) sum.items.push_back(c);
  };
  while (i < a.items.size() && j < b.items.size()) {
    const auto& ca = a.items[i];
    const auto& cb = b.items[j];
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
  for (; i < a.items.size(); ++i) append_nonzero(a.items[i]);
  for (; j < b.items.size(); ++j) append_nonzero(b.items[j]);
  return sum;
}

template <class L>
void SortByDenom(L& list) {
  std::stable_sort(
      list.items.begin(), list.items.end(), [](const auto& a, const auto& b) { return a.denom < b.denom; });
}

// "5abc,10zyx".
template <class L>
std::string JoinedText(const L& list) {
  std::string out;
  for (size_t i = 0; i < list.items.size(); ++i) {
    if (i) out += ',';
    out += list.items[i].String();
  }
  return out;
}

// [{"denom":"abc","amount":"5"},...]
template <class L>
std::string ListJSON(const L& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.items.size(); ++i) {
    if (i) out += ',';
    out += "{\"denom\":" + json::Quote(list.items[i].denom) + ",\"amount\":" + list.items[i].amount.MarshalJSON() + "}";
  }
  out += ']';
  return out;
}

// types.Coins{types.Coin{Denom:"abc", Amount:5}, ...}
template <class L>
std::string GoDump(const L& list) {
  using T = CoinListTraits<L>;
  std::string out = std::string(T::kGoList) + "{";
  for (size_t i = 0; i < list.items.size(); ++i) {
    if (i) out += ", ";
    out += std::string(T::kGoCoin) + "{Denom:" + format::Quote(list.items[i].denom) +
           ", Amount:" + list.items[i].amount.String() + "}";
  }
  out += '}';
  return out;
}

// Sorted, each later denomination lower case and above its predecessor,
// every amount positive. A decoded coin may lack its amount: invalid, not a
// failure.
template <class L>
bool ValidList(const L& list) {
  auto positive = [](const auto& c) { return !c.amount.IsNil() && c.IsPositive(); };
  const auto& items = list.items;
  if (items.empty()) return true;
  if (!MatchDenom(items[0].denom) || !positive(items[0])) return false;
  for (size_t i = 1; i < items.size(); ++i) {
    if (!LaterDenomOK(items[i - 1].denom, items[i].denom) || !positive(items[i])) return false;
  }
  return true;
}

// Every amount negated; the list keeps its other state (presence).
template <class L>
L Negated(const L& list) {
  L r = list;
  for (auto& c : r.items) c.amount = c.amount.Neg();
  return r;
}

// The amount of a denomination in a sorted list (binary search), zero when
// absent; fatal on an invalid denomination.
template <class L>
auto AmountIn(const L& list, std::string_view denom) -> decltype(CoinListTraits<L>::Zero()) {
  errors::Must(ValidateDenom(denom));
  const auto& items = list.items;
  size_t lo = 0, hi = items.size();
  for (;;) {
    const size_t n = hi - lo;
    if (n == 0) return CoinListTraits<L>::Zero();
    if (n == 1) return items[lo].denom == denom ? items[lo].amount : CoinListTraits<L>::Zero();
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

template <class L>
bool AllZero(const L& list) {
  return std::all_of(list.items.begin(), list.items.end(), [](const auto& c) { return c.IsZero(); });
}
template <class L>
bool AllPositive(const L& list) {
  return !list.items.empty() &&
         std::all_of(list.items.begin(), list.items.end(), [](const auto& c) { return c.IsPositive(); });
}
template <class L>
bool AnyNegative(const L& list) {
  return std::any_of(list.items.begin(), list.items.end(), [](const auto& c) { return c.IsNegative(); });
}

// Same coins in any order. Compares sorted copies: the callers' lists stay
// as they are, and lists of different denominations are simply unequal.
template <class L>
bool SameCoins(const L& x, const L& y) {
  if (x.items.size() != y.items.size()) return false;
  L a = x, b = y;
  SortByDenom(a);
  SortByDenom(b);
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (a.items[i].denom != b.items[i].denom || !a.items[i].amount.Equal(b.items[i].amount)) return false;
  }
  return true;
}

// "5abc, 10zyx" -> the sorted list; `empty` for a blank text; fails on a bad
// coin (its own error) or an invalid list (kParseInvalid + the %#v dump).
template <class L>
errors::Result<L> ParseList(std::string_view text, L list, L empty) {
  using T = CoinListTraits<L>;
  const std::string_view s = TrimSpace(text);
  if (s.empty()) return empty;
  for (size_t start = 0;;) {
    const size_t comma = s.find(',', start);
    auto coin = T::ParseOne(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (coin.err) return coin.err;
    list.items.push_back(std::move(coin.value));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  SortByDenom(list);
  if (!ValidList(list)) return errors::Error::New(std::string(T::kParseInvalid) + GoDump(list));
  return list;
}

}  // namespace zyx::sdk::types::detail
