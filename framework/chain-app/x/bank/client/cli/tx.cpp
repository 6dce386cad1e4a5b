/*
 * Builds the bank's transaction commands and turns the three arguments of send into a transfer
 * message. The recipient and the amount are parsed and the finished message checked before
 * anything reaches the shared transaction pipeline, which then generates or broadcasts it. A
 * failure at any earlier step ends the command with that error.
 */
#include "framework/chain-app/x/bank/client/cli/tx.h"

#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/txbuilder.h"
#include "framework/chain-app/x/bank/types/types.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::sdk::bank::client::cli {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;
namespace authutils = ::zyx::sdk::auth::client::utils;

// An address is 20 bytes, written as two digits each.
constexpr size_t kAddressHexDigits = 2 * 20;

errors::Result<sdk::types::AccAddress> ParseHexRecipient(std::string_view text) {
  std::string_view digits = text;
  // Only one prefix is removed. A bare "0x" leaves no digits and then fails the length test below.
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  bool hex = digits.size() == kAddressHexDigits;
  // One bad character turns the flag false for good, so 39 digits followed by a space are refused
  // even though the length is right.
  for (char c : digits) hex = hex && strings::HexDigitValue(c) >= 0;
  if (!hex) {
    return format::Errorf(
        "invalid recipient %q: expected a hexadecimal address of 40 digits, optionally after 0x", text);
  }
  auto bytes = encoding::HexDecode(digits);
  if (bytes.err) return bytes.err;
  return sdk::types::AccAddress(std::move(bytes.value));
}

zcli::CommandPtr GetTxCmd(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = std::string(types::kModuleName),
      .short_help = "Bank transaction subcommands",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
  cmd->AddCommand(SendTxCmd(cdc));
  return cmd;
}

zcli::CommandPtr SendTxCmd(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "send [from_key_or_address] [to_address] [amount]",
      .short_help = "Create and sign a send tx",
      .args = zcli::ExactArgs(3),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        // The builder and the context share one reader, so both take their input from the same
        // place.
        auto in = std::make_shared<sdk::client::input::Reader>(c.InOrStdin());
        auto b = sdk::auth::types::NewTxBuilderFromCLI(*in);
        if (b.err) return b.err;
        auto txb = b.value.WithTxEncoder(authutils::GetTxEncoder(cdc));
        auto ctx = context::NewCLIContextWithInputAndFrom(in, args[0]).WithCodec(cdc);
        auto to = ParseHexRecipient(args[1]);
        if (to.err) return to.err;
        auto coins = sdk::types::ParseCoins(args[2]);
        if (coins.err) return coins.err;
        // The sender comes from the context, which resolved it from the first argument.
        auto msg = std::make_shared<types::MsgSend>(types::NewMsgSend(ctx.GetFromAddress(), to.value, coins.value));
        // Checked here: the pipeline signs what it is given.
        if (auto err = msg->ValidateBasic()) return err;
        return authutils::GenerateOrBroadcastMsgs(ctx, txb, {msg});
      },
  });
  // PostCommands takes and returns a list, and the only entry is send with the transaction flags
  // added.
  return sdk::client::flags::PostCommands({cmd})[0];
}

}  // namespace zyx::sdk::bank::client::cli
