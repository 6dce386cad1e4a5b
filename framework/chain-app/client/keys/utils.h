// What every keys command shares: the codec key records print on, the
// printers (records to the command's standard output, in the "output"
// format), opening the keyring and the legacy keybase from the settings,
// the client settings that stand in for built-in passphrases, and the checks
// of multisig thresholds and key names.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/client/keys/output.h"
#include "framework/chain-app/crypto/keys/base_keybase.h"
#include "framework/chain-app/crypto/keys/keybase.h"
#include "libs/amino/amino.h"
#include "libs/cli/command.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::client::keys {

using ::zyx::sdk::crypto::keys::KeybasePtr;

// Registry keys and flag names shared by several commands.
inline constexpr char kFlagIndent[] = "indent";
inline constexpr char kFlagMultisigThreshold[] = "multisig-threshold";
inline constexpr char kFlagDryRun[] = "dry-run";
inline constexpr char kDefaultKeyPassphraseKey[] = "default-key-passphrase";
inline constexpr char kMigrateTransitPassphraseKey[] = "migrate-transit-passphrase";
inline constexpr char kDefaultKeyPassphrase[] = "40718263";
inline constexpr char kMigrateTransitPassphrase[] = "QUIET_TRANSITKY";

// The codec key records are written with: a new codec with the key types,
// sealed, made at first use; the entry point may replace it once at start.
const amino::Codec& KeysCdc();
void SetKeysCdc(std::shared_ptr<const amino::Codec> cdc);

// The printers of the key commands (internal to this package). A builder or
// encoding failure is a broken invariant (errors::Panic). An "output" other
// than "text" and "json" prints nothing.
namespace detail {
void printKeyInfo(cli::Command& cmd, const InfoPtr& info, const KeyOutputBuilder& builder);
void printInfos(cli::Command& cmd, const std::vector<InfoPtr>& infos);
void printTextInfos(cli::Command& cmd, const std::vector<CmdKeyOutput>& list);
void printKeyAddress(cli::Command& cmd, const InfoPtr& info, const KeyOutputBuilder& builder);
void printPubKey(cli::Command& cmd, const InfoPtr& info, const KeyOutputBuilder& builder);
}  // namespace detail

// The JSON text of a value on KeysCdc, indented by two blanks when
// "indent" is set.
template <class T>
errors::Result<std::string> MarshalKeysJSON(const T& v);

// The keyring service name ("zyx" when the application has none).
std::string KeyringServiceName();
// "keyring-backend" from the registry, "os" when unset.
std::string KeyringBackend();
// The keyring from "keyring-backend" and "home", prompting on `in`.
errors::Result<KeybasePtr> OpenKeyring(input::Reader& in);
// The legacy database keybase: "keys" in <root>/keys, opened per call.
KeybasePtr getLazyKeyBaseFromDir(const std::string& root,
                                 const std::vector<::zyx::sdk::crypto::keys::KeybaseOption>& options = {});

// The settings that replace built-in passphrases. An empty value is
// refused: a new key would be stored without a usable private key.
errors::Result<std::string> DefaultKeyPassphrase();
errors::Result<std::string> MigrateTransitPassphrase();

// "threshold must be a positive integer" / "threshold k of n
// multisignature: %d < %d".
errors::Error validateMultisigThreshold(int64_t k, int64_t n);
// Names that are empty or hold "/" or NUL cannot be stored under every
// backend (crypto::keys::ValidateKeyName).
errors::Error ValidateKeyName(std::string_view name);

// The command's own plain line output: standard error.
void PrintErr(cli::Command& cmd, std::string_view text);

}  // namespace zyx::sdk::client::keys

#include "framework/chain-app/client/keys/utils_inl.h"
