/*
 * Assembles the keys command from the subcommands built by the other functions of this package. It
 * holds no key logic of its own.
 */
#include "framework/chain-app/client/keys/keys.h"
#include "framework/chain-app/client/line_break.h"
#include "framework/chain-app/client/validate_cmd.h"

namespace zyx::sdk::client::keys {

cli::CommandPtr Commands() {
  auto cmd = cli::NewCommand({
      .use = "keys",
      .short_help = "Add or view local private keys",
      .long_help = "Keys allows you to manage your local keystore for corvane.\n\n"
                   "    These keys may be in any supported format and can be used by light\n"
                   "    clients, full nodes, or any other application that needs to sign\n"
                   "    with a private key.",
      .run = ValidateCmd,
  });
  // A new subcommand has to be added to this list to be reachable under keys. LineBreak() is
  // called twice so that two separate spacer entries are added, one between groups and one at the
  // end.
  cmd->AddCommands(
      MnemonicKeyCommand(), AddKeyCommand(), ExportKeyCommand(), ImportKeyCommand(), ListKeysCmd(), ShowKeysCmd(),
      LineBreak(), DeleteKeyCommand(), UpdateKeyCommand(), ParseKeyStringCommand(), MigrateCommand(), LineBreak());
  return cmd;
}

}  // namespace zyx::sdk::client::keys
