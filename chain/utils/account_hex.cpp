/*
 * Brings account texts and storage keys to one hexadecimal spelling. Accounts are checked strictly
 * before conversion, while keys are padded or cut to 32 bytes without an error.
 */
#include "chain/utils/account_hex.h"

#include "framework/chain-app/types/address.h"
#include "libs/crypto/keccak/keccak.h"
#include "libs/encoding/hex.h"
#include "libs/ethereum/common.h"
#include "libs/format/format.h"

namespace zyx::chain::utils {
namespace {

bool IsHexAddress(std::string_view s) {
  // 42 characters are the prefix and 40 digits, two for each of 20 bytes.
  if (s.size() != 42 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  for (size_t i = 2; i < s.size(); ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

errors::Result<std::string> AccountToHex(std::string_view account) {
  // The prefix alone selects bech32, so a malformed "zyx..." text reports a bech32 error and is
  // not tried as hexadecimal.
  if (account.size() >= 3 && account.substr(0, 3) == "zyx") {
    auto addr = sdk::types::AccAddressFromBech32(account);
    if (addr.err) return errors::WrapPrefix("must provide a valid Bech32 address", addr.err);
    return crypto::keccak::ChecksumHex(ethereum::BytesToAddress(addr.value.Bytes()));
  }
  // Only a lower-case "0x" is recognised; "0X..." gets a second prefix and then fails the length
  // check.
  const std::string text = account.substr(0, 2) == "0x" ? std::string(account) : "0x" + std::string(account);
  if (!IsHexAddress(text)) return format::Errorf("%s is not a valid Ethereum or Halden address", text);
  return crypto::keccak::ChecksumHex(ethereum::HexToAddress(text));
}

std::string FormatKeyToHash(std::string_view key) {
  const std::string text = key.substr(0, 2) == "0x" ? std::string(key) : "0x" + std::string(key);
  return "0x" + encoding::HexEncode(ethereum::HexToHash(text));
}

}  // namespace zyx::chain::utils
