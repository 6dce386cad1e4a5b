// BIP-44 key paths: the five-level path record `BIP44Params` with its text
// form ("44'/118'/0'/0/0") and its numeric form for hardware wallets.
//
//   auto p = hd::NewFundraiserParams(0, 118, 0);
//   p.String();          // "44'/118'/0'/0/0"
//   p.DerivationPath();  // {44, 118, 0, 0, 0}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/record/record.h"

namespace zyx::sdk::crypto::keys::hd {

struct BIP44Params {
  uint32_t Purpose = 0;       // first level, hardened (44 in every path we build)
  uint32_t CoinType = 0;      // second level, hardened
  uint32_t Account = 0;       // third level, hardened
  bool Change = false;        // fourth level: 1 when true, 0 when false
  uint32_t AddressIndex = 0;  // fifth level

  // "purpose'/coinType'/account'/change/addressIndex".
  std::string String() const;
  // The five levels as stored, without the hardened bit: what a hardware
  // wallet is handed.
  std::vector<uint32_t> DerivationPath() const;

  bool operator==(const BIP44Params&) const = default;

  ZYX_RECORD(BIP44Params, "hd.BIP44Params", ZYX_F(Purpose, "purpose"), ZYX_F(CoinType, "coinType"),
             ZYX_F(Account, "account"), ZYX_F(Change, "change"), ZYX_F(AddressIndex, "addressIndex"));
};

BIP44Params NewParams(uint32_t purpose, uint32_t coin_type, uint32_t account, bool change, uint32_t address_index);

// 44'/coinType'/account'/0/addressIndex.
BIP44Params NewFundraiserParams(uint32_t account, uint32_t coin_type, uint32_t address_index);

}  // namespace zyx::sdk::crypto::keys::hd
