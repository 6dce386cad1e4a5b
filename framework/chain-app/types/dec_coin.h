// `DecCoin` (a `Dec` amount of one denomination) and `DecCoins` (a list with
// the invariants of `Coins`: sorted by denomination, each once, positive
// amounts). Lists convert to and from coin lists and are multiplied and
// divided by decimals; results are merged, so they come out sorted with zero
// amounts dropped.
//
// Unlike a coin list, an absent decimal coin list (default-constructed, or
// a merge that produced nothing) is written as JSON null; a list built
// explicitly, even empty, as an array.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/record/record.h"

namespace zyx::sdk::types {

struct DecCoin {
  std::string denom;
  Dec amount;

  std::string String() const;  // "1.500000000000000000zyx"
  bool IsValid() const;        // pattern denomination, amount not negative
  bool IsZero() const { return amount.IsZero(); }
  bool IsPositive() const { return amount.IsPositive(); }
  bool IsNegative() const { return amount.IsNegative(); }

  // Different denominations: fatal "invalid coin denominations; %s, %s".
  bool IsGTE(const DecCoin& o) const;
  bool IsLT(const DecCoin& o) const;
  bool IsEqual(const DecCoin& o) const;
  // Different denominations: fatal "coin denom different: %v %v\n".
  DecCoin Add(const DecCoin& o) const;
  DecCoin Sub(const DecCoin& o) const;  // negative: "negative decimal coin amount"
  // The whole part as a coin and the change as a decimal coin; fatal when
  // the coin is negative.
  std::pair<Coin, DecCoin> TruncateDecimal() const;

  ZYX_RECORD(DecCoin, "types.DecCoin", F(&DecCoin::denom, "Denom", "denom"), F(&DecCoin::amount, "Amount", "amount"));
};

// Fatal on an invalid denomination or a negative amount ("negative decimal
// coin amount: %v\n").
DecCoin NewDecCoinFromDec(std::string denom, Dec amount);
// Fatal when the coin is invalid.
DecCoin NewDecCoinFromCoin(const Coin& coin);

struct DecCoins {
  std::vector<DecCoin> items;
  bool present = false;  // false: absent (JSON null) while empty

  DecCoins() = default;
  explicit DecCoins(std::vector<DecCoin> c) : items(std::move(c)), present(true) {}
  DecCoins(std::initializer_list<DecCoin> c) : items(c), present(true) {}

  size_t Len() const { return items.size(); }
  bool Empty() const { return items.empty(); }
  const DecCoin& operator[](size_t i) const { return items[i]; }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
  const std::string& GetDenomByIndex(size_t i) const { return items.at(i).denom; }
  bool Less(size_t i, size_t j) const { return items[i].denom < items[j].denom; }
  void Swap(size_t i, size_t j) { std::swap(items[i], items[j]); }
  DecCoins& Sort();

  std::string String() const;
  std::string MarshalJSON() const;  // null when absent
  // null gives an absent list; otherwise an array of {"denom","amount"}
  // objects (other members are ignored). Decoded lists are not checked.
  zyx::errors::Error UnmarshalJSON(std::string_view json);
  std::string GoString() const;  // the %#v dump

  bool IsValid() const;
  DecCoins Add(const DecCoins& o) const;
  DecCoins Sub(const DecCoins& o) const;  // fatal "negative coin amount"
  std::pair<DecCoins, bool> SafeSub(const DecCoins& o) const;
  DecCoins Negative() const;
  // Whole parts as coins and the change as decimal coins.
  std::pair<Coins, DecCoins> TruncateDecimal() const;
  DecCoins Intersect(const DecCoins& o) const;
  DecCoins MulDec(const Dec& d) const;
  DecCoins MulDecTruncate(const Dec& d) const;
  DecCoins QuoDec(const Dec& d) const;          // fatal "invalid zero decimal"
  DecCoins QuoDecTruncate(const Dec& d) const;  // fatal "invalid zero decimal"
  Dec AmountOf(std::string_view denom) const;   // fatal on an invalid denom

  bool IsZero() const;
  bool IsAllPositive() const;
  bool IsAnyNegative() const;
  // Same coins, in any order; neither list is reordered.
  bool IsEqual(const DecCoins& o) const;

  // Binary form: the plain list. The JSON form is the list's own (above).
  ZYX_NEWTYPE(DecCoins, "types.DecCoins", &DecCoins::items);
};

DecCoins NewDecCoinsFromCoins(std::vector<Coin> coins);
DecCoins RemoveZeroDecCoins(const DecCoins& coins);

zyx::errors::Result<DecCoin> ParseDecCoin(std::string_view text);
zyx::errors::Result<DecCoins> ParseDecCoins(std::string_view text);

}  // namespace zyx::sdk::types

template <>
struct zyx::format::Formatter<zyx::sdk::types::DecCoin> {
  static void Format(std::string& out, const Spec&, const zyx::sdk::types::DecCoin& v) { out += v.String(); }
  static std::string TypeName() { return std::string(zyx::record::Descriptor<zyx::sdk::types::DecCoin>::Name()); }
};
template <>
struct zyx::format::Formatter<zyx::sdk::types::DecCoins> {
  static void Format(std::string& out, const Spec& spec, const zyx::sdk::types::DecCoins& v) {
    out += spec.sharp ? v.GoString() : v.String();
  }
  static std::string TypeName() { return std::string(zyx::record::Descriptor<zyx::sdk::types::DecCoins>::Name()); }
};
