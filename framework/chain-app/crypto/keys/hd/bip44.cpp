/*
 * Converts a five-level key path to text or to numbers exactly as stored, with no range check; the
 * two builders only fill in the record.
 */
#include "framework/chain-app/crypto/keys/hd/bip44.h"

namespace zyx::sdk::crypto::keys::hd {

std::string BIP44Params::String() const {
  return std::to_string(Purpose) + "'/" + std::to_string(CoinType) + "'/" + std::to_string(Account) + "'/" +
         (Change ? "1" : "0") + "/" + std::to_string(AddressIndex);
}

std::vector<uint32_t> BIP44Params::DerivationPath() const {
  return {Purpose, CoinType, Account, Change ? 1u : 0u, AddressIndex};
}

BIP44Params NewParams(uint32_t purpose, uint32_t coin_type, uint32_t account, bool change, uint32_t address_index) {
  return BIP44Params{purpose, coin_type, account, change, address_index};
}

BIP44Params NewFundraiserParams(uint32_t account, uint32_t coin_type, uint32_t address_index) {
  // Account comes first in this function but after the coin type in NewParams. Both are uint32_t,
  // so swapped arguments would still compile.
  return NewParams(44, coin_type, account, false, address_index);
}

}  // namespace zyx::sdk::crypto::keys::hd
