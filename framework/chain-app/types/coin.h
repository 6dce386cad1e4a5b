// `Coin` (an `Int` amount of one denomination) and `Coins` (a list kept
// sorted by denomination, each denomination once, only positive amounts).
//
// Text forms: "10zyx" and "5abc,10zyx". ParseCoin/ParseCoins read them back
// (amounts in base 10 only). The list operations merge sorted lists; they
// assume both operands are sorted and do not check. Broken invariants (an
// invalid denomination given to NewCoin, operations across denominations, a
// negative result of Sub) throw errors::Panic with the texts below.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/chain-app/types/int.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/record/record.h"

namespace zyx::sdk::types {

// Success when the whole text is a denomination, else "invalid denom: %s".
zyx::errors::Error ValidateDenom(std::string_view denom);
// ValidateDenom, then "negative coin amount: %v" for a negative amount.
zyx::errors::Error ValidateCoin(std::string_view denom, const Int& amount);

struct Coin {
  std::string denom;
  Int amount;

  std::string String() const;  // "10zyx"
  bool IsValid() const;        // zero is a valid amount for one coin
  bool IsZero() const { return amount.IsZero(); }
  bool IsPositive() const { return amount.IsPositive(); }
  bool IsNegative() const { return amount.IsNegative(); }

  // These require equal denominations: "invalid coin denominations; %s, %s".
  bool IsGTE(const Coin& o) const;
  bool IsLT(const Coin& o) const;
  bool IsEqual(const Coin& o) const;
  Coin Add(const Coin& o) const;
  Coin Sub(const Coin& o) const;  // a negative result: "negative coin amount"

  ZYX_RECORD(Coin, "types.Coin", F(&Coin::denom, "Denom", "denom"), F(&Coin::amount, "Amount", "amount"));
};

// Fatal on an invalid denomination or a negative amount.
Coin NewCoin(std::string denom, Int amount);
Coin NewInt64Coin(std::string denom, int64_t amount);

struct Coins {
  std::vector<Coin> items;

  Coins() = default;
  explicit Coins(std::vector<Coin> c) : items(std::move(c)) {}
  Coins(std::initializer_list<Coin> c) : items(c) {}

  size_t Len() const { return items.size(); }
  bool Empty() const { return items.empty(); }
  const Coin& operator[](size_t i) const { return items[i]; }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
  const std::string& GetDenomByIndex(size_t i) const { return items.at(i).denom; }
  bool Less(size_t i, size_t j) const { return items[i].denom < items[j].denom; }
  void Swap(size_t i, size_t j) { std::swap(items[i], items[j]); }
  // Sorts in place by denomination (byte order) and returns the list.
  Coins& Sort();

  std::string String() const;  // "5abc,10zyx"
  // JSON array of {"denom","amount"} objects; an absent list is [].
  std::string MarshalJSON() const;
  // That JSON as SortJSON writes it, appended: [{"amount":"5","denom":"abc"}].
  void AppendSortedJSON(std::string& out) const;
  // Unambiguous debugging dump (the %#v form).
  std::string GoString() const;

  bool IsValid() const;
  Coins Add(const Coins& o) const;
  Coins Sub(const Coins& o) const;  // fatal "negative coin amount"
  // This list merged with the negation of `o`, and whether any amount ended
  // negative.
  std::pair<Coins, bool> SafeSub(const Coins& o) const;
  Coins Negative() const;
  Int AmountOf(std::string_view denom) const;  // fatal on an invalid denom
  bool DenomsSubsetOf(const Coins& o) const;

  bool IsAllGT(const Coins& o) const;
  bool IsAllGTE(const Coins& o) const;
  bool IsAllLT(const Coins& o) const;
  bool IsAllLTE(const Coins& o) const;
  bool IsAnyGT(const Coins& o) const;
  bool IsAnyGTE(const Coins& o) const;
  bool IsZero() const;
  bool IsAllPositive() const;
  bool IsAnyNegative() const;
  // Same coins, in any order; neither list is reordered.
  bool IsEqual(const Coins& o) const;

  // The codecs see the plain list (never null: an absent list is []).
  ZYX_NEWTYPE(Coins, "types.Coins", &Coins::items);
};

// Drops zero coins, sorts, then is fatal on a repeated denomination ("find
// duplicate denom: %s") or an invalid list ("invalid coin set: %s").
Coins NewCoins(std::vector<Coin> coins);

zyx::errors::Result<Coin> ParseCoin(std::string_view text);
zyx::errors::Result<Coins> ParseCoins(std::string_view text);

// The first position whose denomination repeats its predecessor's, or -1.
template <class List>
long FindDup(const List& list) {
  for (size_t i = 1; i < list.Len(); ++i)
    if (list.GetDenomByIndex(i) == list.GetDenomByIndex(i - 1)) return static_cast<long>(i);
  return -1;
}

// Shared by Coins and DecCoins: whether a later denomination of a list is
// acceptable (its own lower-case form, above its predecessor).
bool LaterDenomOK(std::string_view prev, std::string_view denom);

}  // namespace zyx::sdk::types

template <>
struct zyx::format::Formatter<zyx::sdk::types::Coin> {
  static void Format(std::string& out, const Spec&, const zyx::sdk::types::Coin& v) { out += v.String(); }
  static std::string TypeName() { return std::string(zyx::record::Descriptor<zyx::sdk::types::Coin>::Name()); }
};
template <>
struct zyx::format::Formatter<zyx::sdk::types::Coins> {
  static void Format(std::string& out, const Spec& spec, const zyx::sdk::types::Coins& v) {
    out += spec.sharp ? v.GoString() : v.String();
  }
  static std::string TypeName() { return std::string(zyx::record::Descriptor<zyx::sdk::types::Coins>::Name()); }
};
