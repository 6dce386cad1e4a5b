// A contract's storage slots and code, the balance marker of invalid
// accounts, and two checks of hexadecimal texts.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "framework/chain-app/types/int.h"
#include "libs/ethereum/common.h"

namespace zyx::chain::types {

// 32-byte slot key to 32-byte value.
struct Storage {
  std::map<ethereum::Hash, ethereum::Hash> slots;

  Storage Copy() const { return *this; }
  // "%X : %X\n" per entry: 64 upper-case hexadecimal digits each.
  std::string String() const;
};

struct Code {
  ethereum::Bytes bytes;
  // The bytes taken as text.
  std::string String() const { return std::string(bytes.begin(), bytes.end()); }
};

// 10^40: a balance at or above it marks an invalid account.
const sdk::types::Int& InvalidAccountBalance();

// The text read leniently as a 32-byte hash (20-byte address) is all zeros.
bool IsEmptyHash(std::string_view text);
bool IsZeroAddress(std::string_view text);

}  // namespace zyx::chain::types
