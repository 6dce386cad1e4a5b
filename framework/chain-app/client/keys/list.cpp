#include "framework/chain-app/client/keys/keys.h"
#include "framework/chain-app/client/keys/utils.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::client::keys {

namespace {

constexpr char kFlagListNames[] = "list-names";

errors::Error runListCmd(cli::Command& cmd, const cli::Args&) {
  input::Reader in(cmd.InOrStdin());
  auto kb = OpenKeyring(in);
  if (kb.err) return kb.err;
  auto infos = kb.value->List();
  if (infos.err) return infos.err;
  if (cli::Config().GetBool(kFlagListNames)) {
    for (const auto& info : infos.value) cmd.OutOrStdout() << info->GetName() << "\n";
    cmd.OutOrStdout().flush();
    return {};
  }
  detail::printInfos(cmd, infos.value);
  return {};
}

}  // namespace

cli::CommandPtr ListKeysCmd() {
  auto cmd = cli::NewCommand({
      .use = "list",
      .short_help = "List all keys",
      .long_help = "Return a list of all public keys stored by this key manager\n"
                   "along with their associated name and address.",
      .args = cli::ArbitraryArgs(),
      .run = runListCmd,
  });
  cmd->Flags().Bool(kFlagIndent, false, "Add indent to JSON response");
  cmd->Flags().BoolP(kFlagListNames, "n", false, "List names only");
  return cmd;
}

}  // namespace zyx::sdk::client::keys
