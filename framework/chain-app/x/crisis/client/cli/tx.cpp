/*
 * Builds the crisis command tree and the action that reports a broken invariant. The parent
 * command only groups its child. When run, the child prepares a transaction builder and a client
 * context, wraps its two arguments in a message and hands all three to the shared
 * generate-or-broadcast step.
 */
#include "framework/chain-app/x/crisis/client/cli/tx.h"

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/txbuilder.h"
#include "framework/chain-app/x/crisis/types/types.h"

namespace zyx::sdk::crisis::client::cli {

namespace zcli = ::zyx::cli;
namespace authutils = ::zyx::sdk::auth::client::utils;

zcli::CommandPtr GetTxCmd(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = std::string(types::kModuleName),
      .short_help = "Crisis transactions subcommands",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
  for (const auto& c : sdk::client::flags::PostCommands({GetCmdInvariantBroken(cdc)})) cmd->AddCommand(c);
  return cmd;
}

zcli::CommandPtr GetCmdInvariantBroken(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "invariant-broken [module-name] [invariant-route]",
      .short_help = "submit proof that an invariant broken to halt the chain",
      .args = zcli::ExactArgs(2),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        // The builder and the context share one reader, so both consume the same input in turn.
        auto in = std::make_shared<sdk::client::input::Reader>(c.InOrStdin());
        auto b = sdk::auth::types::NewTxBuilderFromCLI(*in);
        if (b.err) return b.err;
        auto txb = b.value.WithTxEncoder(authutils::GetTxEncoder(cdc));
        auto ctx = sdk::client::context::NewCLIContextWithInput(in).WithCodec(cdc);
        // Indexing is in range because ExactArgs(2) admits exactly two arguments; the sender comes
        // from the context.
        auto msg = std::make_shared<types::MsgVerifyInvariant>(
            types::NewMsgVerifyInvariant(ctx.GetFromAddress(), args[0], args[1]));
        return authutils::GenerateOrBroadcastMsgs(ctx, txb, {msg});
      },
  });
}

}  // namespace zyx::sdk::crisis::client::cli
