/*
 * Changes the passphrase of one key in the legacy keybase under the home directory, not in the
 * keyring the other commands open. The current passphrase is read first, and the keybase then
 * obtains the new one through a callback.
 */
#include "framework/chain-app/client/keys/keys.h"
#include "framework/chain-app/client/keys/utils.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::client::keys {

namespace {

errors::Error runUpdateCmd(cli::Command& cmd, const cli::Args& args) {
  input::Reader in(cmd.InOrStdin());
  auto kb = getLazyKeyBaseFromDir(cli::Config().GetString("home"));
  auto old_pass = input::GetPassword("Enter the current passphrase:", in);
  if (old_pass.err) return old_pass.err;
  // Passed as a function so that Update decides when to prompt. It holds the reader by reference,
  // which is valid because the call finishes before this function returns. A failed prompt comes
  // back as an error result.
  auto get_new = [&in]() -> errors::Result<std::string> {
    return input::GetCheckPassword("Enter the new passphrase:", "Repeat the new passphrase:", in);
  };
  if (auto err = kb->Update(args.at(0), old_pass.value, get_new)) return err;
  PrintErr(cmd, "Password successfully updated!\n");
  return {};
}

}  // namespace

cli::CommandPtr UpdateKeyCommand() {
  return cli::NewCommand({
      .use = "update <name>",
      .short_help = "Change the password used to protect private key",
      .deprecated = "it takes no effect with the new keyring\n"
                    "based backend and is provided only for backward compatibility with the\n"
                    "legacy LevelDB based backend.\n"
                    "Refer to your operating system's manual to learn how to change your\n"
                    "keyring's password.\n",
      .args = cli::ExactArgs(1),
      .run = runUpdateCmd,
  });
}

}  // namespace zyx::sdk::client::keys
