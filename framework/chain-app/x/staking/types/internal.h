// Helpers the package's records share (not part of its interface).
#pragma once

#include <string>

#include "framework/chain-app/types/address.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::staking::types::detail {

// The bech32 "conspub" text of the key; "" without a key, which only the
// JSON form refuses.
inline errors::Result<std::string> ConsPubKeyText(const zyx::crypto::PubKeyPtr& key) {
  if (!key) return std::string();
  return sdk::types::Bech32ifyPubKey(sdk::types::kBech32PubKeyTypeConsPub, *key);
}

// The same where an error cannot be returned (text, YAML, the message's
// JSON): a key that has no text is a broken invariant there.
inline std::string MustConsPubKeyText(const zyx::crypto::PubKeyPtr& key) {
  auto r = ConsPubKeyText(key);
  if (r.err) throw errors::Panic(r.err);
  return r.value;
}

}  // namespace zyx::sdk::staking::types::detail
