/*
 * Defines the command-line flags of query, transaction and REST server commands. Each set is built
 * in the same order: flags are added to the command, some of them are bound to the configuration
 * registry, and the error stream is pinned. The commands are shared pointers, so the caller's own
 * objects are changed and the returned list holds the same ones. The REST set is the query set
 * with server flags added after it. The gas flag differs in that its value is kept in the shared
 * setting of gas.h.
 */
#include "framework/chain-app/client/flags/flags.h"

#include <string>

#include "framework/chain-app/client/flags/gas.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"

namespace zyx::sdk::client::flags {

namespace {

// Call it only after the flag is added to cmd. From then on the registry gives the flag's default
// under its own name, and the given value once the command line is parsed.
void Bind(cli::Command& cmd, const char* name) {
  // The flag was added just before, so the lookup cannot fail.
  errors::Must(cli::Config().BindFlag(name, cmd.Flags().Lookup(name)));
}

// Error output stays where it is now, standard error unless set before.
void PinErrorOutput(cli::Command& cmd) { cmd.SetErr(&cmd.ErrOrStderr()); }

}  // namespace

std::vector<cli::CommandPtr> GetCommands(std::vector<cli::CommandPtr> cmds) {
  for (const auto& c : cmds) {
    cli::FlagSet& f = c->Flags();
    f.Bool(kFlagIndent, false, "Add indent to JSON response");
    f.Bool(kFlagTrustNode, false, "Trust connected full node (don't verify proofs for responses)");
    f.Bool(kFlagUseLedger, false, "Use a connected Ledger device");
    f.String(kFlagNode, kDefaultNode, "<host>:<port> to Corvane RPC interface for this chain");
    f.String(kFlagBackupRpcServer, std::string(kBackupRpcServer), "http://<host>:<port> ");
    f.String(kFlagExternLogsServer, std::string(kExtendLogsServer), "http://<host>:<port> ");
    f.String(kFlagGuardNode, kDefaultNode, "guard node addr");
    f.String(kFlagGrpcNode, kDefaultGrpcNode, "grpc addr");
    f.Int64(kFlagHeight, 0, "Use a specific height to query state at (this can error if the node is pruning state)");

    // Names listed here must also be added above, since Bind stops on a failed lookup. The others,
    // such as height and indent, stay unknown to the registry until the running command's flags
    // are bound.
    for (const char* name : {kFlagTrustNode, kFlagUseLedger, kFlagNode, kFlagGuardNode, kFlagGrpcNode}) {
      Bind(*c, name);
    }
    // Once pinned, the command no longer follows an error stream that a parent sets later.
    PinErrorOutput(*c);
  }
  return cmds;
}

std::vector<cli::CommandPtr> PostCommands(std::vector<cli::CommandPtr> cmds) {
  for (const auto& c : cmds) {
    cli::FlagSet& f = c->Flags();
    f.Bool(kFlagIndent, false, "Add indent to JSON response");
    f.String(kFlagFrom, "", "Name or address of private key with which to sign");
    f.Uint64P(kFlagAccountNumber, "a", 0, "The account number of the signing account (offline mode only)");
    f.Uint64P(kFlagSequence, "s", 0, "The sequence number of the signing account (offline mode only)");
    f.String(kFlagMemo, "", "Memo to send along with transaction");
    f.String(kFlagFees, "", "Fees to pay along with transaction; eg: 10uzent");
    f.String(kFlagGasPrices, "", "Gas prices to determine the transaction fee (e.g. 10uzent)");
    f.String(kFlagNode, kDefaultNode, "<host>:<port> to corvane rpc interface for this chain");
    f.String(kFlagGuardNode, kDefaultNode, "guard node addr");
    f.String(kFlagGrpcNode, kDefaultGrpcNode, "grpc addr");
    f.Bool(kFlagUseLedger, false, "Use a connected Ledger device");
    f.Float64(kFlagGasAdjustment, kDefaultGasAdjustment,
              "adjustment factor to be multiplied against the estimate returned by the tx simulation; if the gas "
              "limit is set manually this flag is ignored ");
    f.StringP(kFlagBroadcastMode, "b", kBroadcastSync, "Transaction broadcasting mode (sync|async|block)");
    // On by default here, whereas GetCommands adds the same flag turned off.
    f.Bool(kFlagTrustNode, true, "Trust connected full node (don't verify proofs for responses)");
    f.Bool(
        kFlagDryRun, false, "ignore the --gas flag and perform a simulation of a transaction, but don't broadcast it");
    f.Bool(kFlagGenerateOnly, false,
           "Build an unsigned transaction and write it to STDOUT (when enabled, the local Keybase is not "
           "accessible and the node operates offline)");
    f.BoolP(kFlagSkipConfirmation, "y", false, "Skip tx broadcasting prompt confirmation");
    f.String(kFlagKeyringBackend, kDefaultKeyringBackend, "Select keyring's backend (os|file|test)");
    // Each command gets its own flag value object, but all of them read and write the one
    // GasFlagVar(), so a gas limit parsed for one command shows in the others. The help text takes
    // its default from kDefaultGasLimit and shows 200000.
    f.Var(NewGasFlagValue(), kFlagGas,
          format::Sprintf("gas limit to set per-transaction; set to %q to calculate required gas automatically "
                          "(default %d)",
                          kGasFlagAuto, kDefaultGasLimit));

    // These are the names GetCommands binds, with keyring-backend added, a flag the query set does
    // not have.
    for (const char* name :
         {kFlagTrustNode, kFlagUseLedger, kFlagNode, kFlagGuardNode, kFlagGrpcNode, kFlagKeyringBackend}) {
      Bind(*c, name);
    }
    PinErrorOutput(*c);
  }
  return cmds;
}

cli::CommandPtr RegisterRestServerFlags(cli::CommandPtr cmd) {
  // The one-element list gives back the same command, now with the query flags, so the server
  // flags below come after them in the flag order.
  cmd = GetCommands({cmd})[0];
  cli::FlagSet& f = cmd->Flags();
  f.String(kFlagListenAddr, kDefaultListenAddr, "The address for the server to listen on");
  f.Uint(kFlagMaxOpenConnections, 1000, "The number of maximum open connections");
  f.Uint(kFlagRPCReadTimeout, 10, "The RPC read timeout (in seconds)");
  f.Uint(kFlagRPCWriteTimeout, 10, "The RPC write timeout (in seconds)");
  f.Bool(kFlagUnsafeCORS, false,
         "Allows CORS requests from all domains. For development purposes only, use it at your own risk.");
  return cmd;
}

}  // namespace zyx::sdk::client::flags
