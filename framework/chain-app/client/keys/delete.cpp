#include "framework/chain-app/client/keys/keys.h"
#include "framework/chain-app/client/keys/utils.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::client::keys {

namespace ck = ::zyx::sdk::crypto::keys;

namespace {

constexpr char kFlagYes[] = "yes";
constexpr char kFlagForce[] = "force";

errors::Error confirmDeletion(input::Reader& in) {
  auto ok = input::GetConfirmation("Key reference will be deleted. Continue?", in);
  if (ok.err) return ok.err;
  if (!ok.value) return errors::Error::New("aborted");
  return {};
}

errors::Error runDeleteCmd(cli::Command& cmd, const cli::Args& args) {
  input::Reader in(cmd.InOrStdin());
  auto kb = OpenKeyring(in);
  if (kb.err) return kb.err;
  bool yes = cli::Config().GetBool(kFlagYes);
  // Every name is handled in turn, key references included: stopping after
  // the first reference would report success with later names left behind.
  for (const auto& name : args) {
    auto info = kb.value->Get(name);
    if (info.err) return info.err;
    auto type = info.value->GetType();
    if (type == ck::TypeLedger || type == ck::TypeOffline) {
      if (!yes) {
        if (auto err = confirmDeletion(in)) return err;
      }
      if (auto err = kb.value->Delete(name, "", true)) return err;
      PrintErr(cmd, "Public key reference deleted\n");
      continue;
    }
    if (auto err = kb.value->Delete(name, "", true)) return err;
    PrintErr(cmd, "Key deleted forever (uh oh!)\n");
  }
  return {};
}

}  // namespace

cli::CommandPtr DeleteKeyCommand() {
  auto cmd = cli::NewCommand({
      .use = "delete <name>...",
      .short_help = "Delete the given keys",
      .long_help = "Delete keys from the Keybase backend.\n\n"
                   "Note that removing offline or ledger keys will remove\n"
                   "only the public key references stored locally, i.e.\n"
                   "private keys stored in a ledger device cannot be deleted with the CLI.\n",
      .args = cli::MinimumNArgs(1),
      .run = runDeleteCmd,
  });
  cmd->Flags().BoolP(kFlagYes, "y", false, "Skip confirmation prompt when deleting offline or ledger key references");
  cmd->Flags().BoolP(
      kFlagForce, "f", false, "Remove the key unconditionally without asking for the passphrase. Deprecated.");
  return cmd;
}

}  // namespace zyx::sdk::client::keys
