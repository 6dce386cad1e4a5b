/*
 * Builds the command that reads a transaction document, gets its wire bytes from
 * ReadTxDocumentBytes and hands them to the client context to send. A document that cannot be read
 * ends the run before anything is sent or printed.
 */
#include "framework/chain-app/x/auth/client/cli/broadcast.h"

#include <string>

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/x/auth/client/cli/tx_document.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::auth::client::cli {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;
namespace flags = ::zyx::sdk::client::flags;

// The run function outlives this call, so it holds its own copy of the codec pointer rather than a
// reference to the parameter.
zcli::CommandPtr GetBroadcastCommand(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "broadcast [file_path]",
      .short_help = "Broadcast transactions generated offline",
      .long_help = std::string(strings::TrimSpace(
          "Broadcast transactions created with the --generate-only\n"
          "flag and signed with the sign command. Read a transaction from [file_path] and\n"
          "broadcast it to a node. If you supply a dash (-) argument in place of an input\n"
          "filename, the command reads from standard input.\n\n"
          "$ <appcli> tx broadcast ./mytxn.json\n")),
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command& cmd, const zcli::Args& args) -> errors::Error {
        auto ctx = context::NewCLIContext().WithCodec(cdc);
        auto bytes = ReadTxDocumentBytes(cmd, cdc, args[0]);
        if (bytes.err) return bytes.err;
        auto res = ctx.BroadcastTx(bytes.value);
        // The response (empty when the broadcast failed) is shown first; a
        // failure to print it does not hide the broadcast's own outcome.
        (void)ctx.PrintOutput(res.value);
        // Returned only after printing, so a failed broadcast still leaves a response on the
        // output.
        return res.err;
      },
  });
  // PostCommands takes and returns a list; the single command passed in is taken back out as its
  // first element.
  return flags::PostCommands({cmd})[0];
}

}  // namespace zyx::sdk::auth::client::cli
