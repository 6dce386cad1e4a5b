/*
 * Builds the command tree of the command-line client and prepares the settings its commands run
 * with. RootCmd assembles the tree from a shared codec, while the query and tx groups put off
 * making their children until they are entered or listed. Before a command runs, the root's
 * pre-run chain loads the config file and binds flags in InitConfig, then ApplyNodeTimeouts turns
 * the resulting settings into default timeouts for node calls. The two steps share the registry
 * from cli::Config(), so their order matters: timeouts read first would miss values from the file.
 * An error from either is returned to the caller.
 */
#include "chain/cmd/zyxcli/root.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "chain/app/app.h"
#include "chain/cmd/zyxcli/cron.h"
#include "chain/rpc/rest_server.h"
#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"
#include "framework/chain-app/client/completion.h"
#include "framework/chain-app/client/config/config.h"
#include "framework/chain-app/client/line_break.h"
#include "framework/chain-app/client/rpc/rpc.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/x/auth/client/cli/broadcast.h"
#include "framework/chain-app/x/auth/client/cli/decode.h"
#include "framework/chain-app/x/auth/client/cli/encode.h"
#include "framework/chain-app/x/auth/client/cli/multisign.h"
#include "framework/chain-app/x/auth/client/cli/query.h"
#include "framework/chain-app/x/auth/client/cli/sign.h"
#include "framework/chain-app/x/bank/client/cli/tx.h"
#include "libs/cli/parse.h"
#include "libs/cli/registry.h"
#include "libs/cli/setup.h"
#include "libs/format/format.h"

namespace zyx::zyxcli {

namespace authcli = sdk::auth::client::cli;
namespace app = chain::app;

// The lazy closure runs after this function has returned, so it captures the codec pointer by
// value. It reaches the group through its `self` argument: capturing `cmd` would make the command
// own a closure that owns the command, and neither would be freed.
cli::CommandPtr QueryCmd(const CodecPtr& cdc) {
  auto cmd = cli::NewCommand({
      .use = "query",
      .aliases = {"q"},
      .short_help = "Querying subcommands",
      .long_help = "Querying subcommands\n\n"
                   "Unless --trust-node is set, answers are checked against block headers certified by the\n"
                   "light client, whose trusted store lives in <home>/<chain-id>/.lite_verifier. Its first\n"
                   "contact with a chain trusts the node's block 1 on first use (checked for its own\n"
                   "consistency and its validators' signatures): make that first contact with a node you trust.",
  });
  // Made when the group is entered (or listed): most runs never need them.
  cmd->SetLazyCommands([cdc](cli::Command& self) {
    self.AddCommands(authcli::GetAccountCmd(cdc), sdk::client::LineBreak(), authcli::QueryTxsByEventsCmd(cdc),
                     authcli::QueryTxCmd(cdc), sdk::client::LineBreak());
    // Modules attach their query commands to this same group, after the auth commands and
    // separators added above.
    app::ModuleBasics().AddQueryCommands(self.shared_from_this(), cdc);
  });
  return cmd;
}

// Child creation is deferred as in QueryCmd, with one more step: the module commands are added
// first and duplicates removed afterwards, because the groups to drop exist only once the modules
// have added them.
cli::CommandPtr TxCmd(const CodecPtr& cdc) {
  auto cmd = cli::NewCommand({
      .use = "tx",
      .short_help = "Transactions subcommands",
  });
  // Made when the group is entered (or listed): most runs never need them.
  cmd->SetLazyCommands([cdc](cli::Command& self) {
    self.AddCommands(sdk::bank::client::cli::SendTxCmd(cdc), sdk::client::LineBreak(), authcli::GetSignCommand(cdc),
                     authcli::GetMultiSignCommand(cdc), sdk::client::LineBreak(), authcli::GetBroadcastCommand(cdc),
                     authcli::GetEncodeCommand(cdc), authcli::GetDecodeCommand(cdc), sdk::client::LineBreak());
    app::ModuleBasics().AddTxCommands(self.shared_from_this(), cdc);
    // The auth and bank groups hold commands that already sit directly under
    // `tx`; drop them so each exists once.
    for (bool removed = true; removed;) {
      // Removing a child changes the list being walked, so each removal leaves the inner loop and
      // the search starts over. With both an auth and a bank group present that takes three
      // passes: two that remove one each and a last one that finds nothing and ends the loop.
      removed = false;
      for (const auto& child : self.Commands()) {
        if (child->Name() == "auth" || child->Name() == "bank") {
          self.RemoveCommand(child.get());
          removed = true;
          break;
        }
      }
    }
  });
  return cmd;
}

namespace {

// A duration setting ("10s", "1m30s"); absent or empty keeps `def`.
errors::Result<std::chrono::milliseconds> DurationSetting(const char* key, std::chrono::milliseconds def) {
  // Read as text so that an unset key can be told from a bad value: empty gives `def`, while "0s",
  // a negative duration or unparsable text gives an error naming the key. "1m30s" comes back as
  // 90000 milliseconds.
  std::string text = cli::Config().GetString(key);
  if (text.empty()) return def;
  auto d = cli::ParseDuration(text);
  if (d.err) return format::Errorf("invalid setting %q: %v", key, d.err);
  if (d.value.count() <= 0) return format::Errorf("invalid setting %q: %s is not a positive duration", key, text);
  return std::chrono::duration_cast<std::chrono::milliseconds>(d.value);
}

}  // namespace

// Both settings are checked before either is applied, so a bad one leaves the client's defaults as
// they were. An absent setting falls back to the matching field of a default-constructed
// CallTimeouts.
errors::Error ApplyNodeTimeouts(cli::Command& cmd, const cli::Args&) {
  // `config` mends bad settings, these included.
  if (cmd.skip_setting_checks) return {};
  namespace rpcclient = vestragraph::rpc::lib::client;
  const rpcclient::CallTimeouts defaults;
  auto connect = DurationSetting(kNodeConnectTimeoutKey, defaults.connect);
  if (connect.err) return connect.err;
  auto call = DurationSetting(kNodeTimeoutKey, defaults.call);
  if (call.err) return call.err;
  // This changes the default for the whole process rather than for one client, so it has to happen
  // before the command makes its node calls.
  rpcclient::SetDefaultCallTimeouts({connect.value, call.value});
  return {};
}

// A missing config file is not an error, but one that exists and cannot be read stops the command.
// The flags are looked up on the root, not on `cmd`, because `cmd` may be a subcommand and these
// are persistent flags of the root.
errors::Error InitConfig(cli::Command& cmd, const cli::Args&) {
  cli::Command& root = cmd.Root();
  cli::Registry& cfg = cli::Config();
  // The home in effect: the command-line root has fixed it in the registry
  // from the flag, the environment or the flag's default.
  const std::string home = cfg.GetString(cli::kHomeFlag);
  const std::string file = home + "/config/config.toml";
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing; such a path is then treated like
  // an absent file.
  if (std::filesystem::exists(file, ec)) {
    cfg.SetConfigFile(file);
    if (errors::Error err = cfg.ReadInConfig()) return err;
  }
  for (const char* key : {"chain-id", cli::kEncodingFlag, cli::kOutputFlag}) {
    if (errors::Error err = cfg.BindFlag(key, root.PersistentFlags().Lookup(key))) return err;
  }
  return {};
}

cli::CommandPtr CronCommands(const CodecPtr& cdc) {
  auto group = cli::NewCommand({
      .use = "cron",
      .short_help = "Start a cron to monitor local validator",
      .long_help = "Periodically monitor the local validator status. \n\nif the validator is kicked off the validators "
                   "list, try to\nsend the staking delegate transaction to make it valid again.",
      .run = sdk::client::ValidateCmd,
  });
  group->AddCommand(ExecutedCron(cdc));
  return group;
}

cli::CommandPtr RootCmd(const CodecPtr& cdc) {
  auto root = cli::NewCommand({
      .use = "zyxcli",
      .short_help = "Command line interface for interacting with zyx node",
      .persistent_pre_run = cli::ConcatCmdFuncs({InitConfig, ApplyNodeTimeouts}),
  });
  // InitConfig looks this flag up by name on the root, so the name here and the key there must
  // stay the same.
  root->PersistentFlags().String("chain-id", "", "Chain ID of Velmor node");
  // Built in this order, attached in the listing order: version and its
  // separator sit before cron.
  auto status = sdk::client::rpc::StatusCommand();
  auto config = sdk::client::config::ConfigCmd(app::DefaultCLIHome());
  auto query = QueryCmd(cdc);
  auto tx = TxCmd(cdc);
  auto rest = chain::rpc::VelmorServeCmd(cdc);
  auto keys = KeyCommands();
  auto cron = CronCommands(cdc);
  root->AddCommands(status, config, query, tx, rest, keys, sdk::client::LineBreak(), VersionCmd(), cron);
  // Added last because it is handed the root itself, which by then holds the other commands.
  root->AddCommand(sdk::client::NewCompletionCmd(root, true));
  return root;
}

}  // namespace zyx::zyxcli
