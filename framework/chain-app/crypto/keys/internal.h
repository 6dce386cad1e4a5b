// Helpers the keybase implementations share (not part of the package's
// interface).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/crypto/keys/info.h"
#include "framework/chain-app/types/address.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::sdk::crypto::keys::detail {

inline errors::Error ErrKeyWithAddressNotFound(const types::AccAddress& address) {
  return errors::Error::New(format::Sprintf("key with address %s not found", address.String()));
}

// The type name the update refusal shows for an entry's kind.
inline std::string KindTypeName(KeyType t) {
  switch (t) {
    case TypeLocal: return "keys.localInfo";
    case TypeLedger: return "keys.ledgerInfo";
    case TypeOffline: return "keys.offlineInfo";
    case TypeMulti: return "keys.multiInfo";
  }
  return "keys.Info";
}

// The bytes of a text (an item key stored as an item's value).
inline std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

inline const localInfo* AsLocal(const InfoPtr& info) { return dynamic_cast<const localInfo*>(info.get()); }

}  // namespace zyx::sdk::crypto::keys::detail
