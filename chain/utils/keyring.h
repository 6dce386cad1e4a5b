// The client's keyring, opened from the process configuration.
#pragma once

#include <vector>

#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/crypto/keys/base_keybase.h"
#include "framework/chain-app/crypto/keys/keyring.h"

namespace zyx::chain::utils {

// NewKeyring under the application name "zyx", with the backend of the
// setting "keyring-backend" and the root directory of the setting "home".
errors::Result<sdk::crypto::keys::KeybasePtr> NewKeyringFromHomeFlag(
    sdk::client::input::Reader& in, const std::vector<sdk::crypto::keys::KeybaseOption>& options = {});

}  // namespace zyx::chain::utils
