/*
 * Prints storage slots in ascending key order and answers whether hexadecimal texts amount to
 * zero.
 */
#include "chain/types/storage.h"

#include "libs/encoding/hex.h"

namespace zyx::chain::types {

std::string Storage::String() const {
  std::string out;
  for (const auto& [k, v] : slots) {
    out += encoding::HexEncodeUpper(k) + " : " + encoding::HexEncodeUpper(v) + "\n";
  }
  return out;
}

const sdk::types::Int& InvalidAccountBalance() {
  // Parsed from text because 10^40 fits no built-in integer; built once, on first use.
  static const sdk::types::Int v = *sdk::types::NewIntFromString("10000000000000000000000000000000000000000");
  return v;
}

bool IsEmptyHash(std::string_view text) { return ethereum::HexToHash(text) == ethereum::Hash{}; }

bool IsZeroAddress(std::string_view text) { return ethereum::HexToAddress(text) == ethereum::Address{}; }

}  // namespace zyx::chain::types
