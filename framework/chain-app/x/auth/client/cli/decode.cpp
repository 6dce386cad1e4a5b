/*
 * Turns one argument, base64 or hexadecimal text, back into a transaction and prints it. The
 * command's run handler passes the text through DecodeTxText to get raw bytes, has the codec read
 * them as a length-prefixed StdTx, and leaves the choice of output format to the CLI context.
 */
#include "framework/chain-app/x/auth/client/cli/decode.h"

#include <span>

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/cli/registry.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"

namespace zyx::sdk::auth::client::cli {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;
namespace flags = ::zyx::sdk::client::flags;

errors::Result<std::vector<uint8_t>> DecodeTxText(std::string_view text, bool hex) {
  if (hex) return encoding::HexDecode(text);
  return encoding::Base64::Std().Decode(text);
}

zcli::CommandPtr GetDecodeCommand(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "decode [amino-byte-string]",
      .short_help = "Decode an amino-encoded transaction string.",
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command& cmd, const zcli::Args& args) -> errors::Error {
        auto ctx = context::NewCLIContext().WithCodec(cdc).WithOutput(&cmd.OutOrStdout());
        // Checked before the argument is looked at, because the unmarshal step below calls through
        // this pointer.
        if (!cdc) return errors::Error::New("no codec set to decode transactions");
        auto bytes = DecodeTxText(args[0], zcli::Config().GetBool(kFlagHex));
        if (bytes.err) return bytes.err;
        auth::types::StdTx tx;
        if (auto err = cdc->UnmarshalBinaryLengthPrefixed(std::span<const uint8_t>(bytes.value), &tx)) return err;
        return ctx.PrintOutput(tx);
      },
  });
  cmd->Flags().BoolP(kFlagHex, "x", false, "Treat input as hexadecimal instead of base64");
  // PostCommands takes and returns a list, so the single command goes in as a list of one and
  // comes out at index 0.
  return flags::PostCommands({cmd})[0];
}

}  // namespace zyx::sdk::auth::client::cli
