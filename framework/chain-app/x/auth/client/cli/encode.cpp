/*
 * Turns a transaction document, from a file or standard input, into base64 text of its wire bytes.
 * ReadTxDocumentBytes does the reading and serializing; the handler only encodes the result and
 * hands it to the context for printing.
 */
#include "framework/chain-app/x/auth/client/cli/encode.h"

#include <span>

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/x/auth/client/cli/tx_document.h"
#include "libs/encoding/base64.h"

namespace zyx::sdk::auth::client::cli {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;
namespace flags = ::zyx::sdk::client::flags;

zcli::CommandPtr GetEncodeCommand(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "encode [file]",
      .short_help = "Encode transactions generated offline",
      .long_help =
          "Encode transactions created with the --generate-only flag and signed with the sign command.\n"
          "Read a transaction from <file>, serialize it to the Amino wire protocol, and output it as base64.\n"
          "If you supply a dash (-) argument in place of an input filename, the command reads from standard input.",
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command& cmd, const zcli::Args& args) -> errors::Error {
        auto ctx = context::NewCLIContext().WithCodec(cdc);
        // The command is passed along with the path because a path of "-" means its input stream.
        // An error here returns before anything is printed.
        auto bytes = ReadTxDocumentBytes(cmd, cdc, args[0]);
        if (bytes.err) return bytes.err;
        // Wrapped in the newtype so that PrintOutput writes a bare string; a plain struct would
        // come out as an object with a field.
        TxEncodeRespStr out{encoding::Base64::Std().Encode(std::span<const uint8_t>(bytes.value))};
        return ctx.PrintOutput(out);
      },
  });
  return flags::PostCommands({cmd})[0];
}

}  // namespace zyx::sdk::auth::client::cli
