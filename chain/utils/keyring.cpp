/*
 * Opens the keyring with the backend and directory taken from the process-wide settings, which
 * must therefore be loaded before the call.
 */
#include "chain/utils/keyring.h"

#include <string>

#include "framework/chain-app/version/version.h"
#include "libs/cli/registry.h"

namespace zyx::chain::utils {

errors::Result<sdk::crypto::keys::KeybasePtr> NewKeyringFromHomeFlag(
    sdk::client::input::Reader& in, const std::vector<sdk::crypto::keys::KeybaseOption>& options) {
  // "zyx" is used only when the version's name is empty.
  const std::string app = sdk::version::kName[0] != '\0' ? sdk::version::kName : "zyx";
  return sdk::crypto::keys::NewKeyring(
      app, cli::Config().GetString("keyring-backend"), cli::Config().GetString("home"), in, options);
}

}  // namespace zyx::chain::utils
