/*
 * Builds the slashing command trees for queries and transactions. The query commands read from a
 * node, one from the store by key and the other through the querier, then decode the answer and
 * print it; the unjail command builds a message for the sender's own validator and passes it to
 * the shared transaction pipeline. Work happens when a command runs: building the tree captures
 * just the codec and the store name. Failures are returned as errors to the command framework.
 */
#include "framework/chain-app/x/slashing/client/cli/cli.h"

#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/txbuilder.h"
#include "framework/chain-app/x/slashing/types/keys.h"
#include "framework/chain-app/x/slashing/types/msgs.h"
#include "framework/chain-app/x/slashing/types/params.h"
#include "framework/chain-app/x/slashing/types/signing_info.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::slashing::client::cli {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;
namespace authutils = ::zyx::sdk::auth::client::utils;

namespace {

// Parent command shared by both trees. It has no action of its own: its run function is
// ValidateCmd, and flag parsing is left to the subcommands.
zcli::CommandPtr Group(const char* short_help) {
  return zcli::NewCommand({
      .use = std::string(types::kModuleName),
      .short_help = short_help,
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
}

}  // namespace

zcli::CommandPtr GetQueryCmd(const std::string& query_route, const CodecPtr& cdc) {
  auto cmd = Group("Querying commands for the slashing module");
  // The route doubles as the store name for signing-info, so it must name the store that holds the
  // slashing data. The params command takes no route and uses the module's constant instead.
  for (const auto& c :
       sdk::client::flags::GetCommands({GetCmdQuerySigningInfo(query_route, cdc), GetCmdQueryParams(cdc)})) {
    cmd->AddCommand(c);
  }
  return cmd;
}

zcli::CommandPtr GetTxCmd(const CodecPtr& cdc) {
  auto cmd = Group("Slashing transactions subcommands");
  // Wrapped by PostCommands rather than GetCommands, since this command sends a transaction;
  // unjail later reads its settings from those flags.
  for (const auto& c : sdk::client::flags::PostCommands({GetCmdUnjail(cdc)})) cmd->AddCommand(c);
  return cmd;
}

// Takes the validator's consensus public key, derives the address from it and looks up the signing
// info stored under that address.
zcli::CommandPtr GetCmdQuerySigningInfo(const std::string& store_name, const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "signing-info [validator-conspub]",
      .short_help = "Query a validator's signing information",
      .long_help = format::Sprintf(
          "Use a validators' consensus public key to find the signing-info for that validator:\n\n"
          "Example:\n"
          "$ %s query slashing signing-info "
          "zyxvalconspub1zcjduepqfhvwcmt7p06fvdgexxhmz0l8c7sgswl7ulv7aulk364x4g5xsw7sr0k2g5",
          "zyxcli"),
      .args = zcli::ExactArgs(1),
      .run = [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        // The lambda runs after this function has returned, so it holds its own copies of the
        // store name and of the shared codec pointer. ExactArgs(1) guarantees that args[0] exists.
        auto ctx = context::NewCLIContext().WithCodec(cdc);
        auto pk = sdk::types::GetPubKeyFromBech32(sdk::types::kBech32PubKeyTypeConsPub, args[0]);
        if (pk.err) return pk.err;
        // The store is keyed by consensus address, not by public key, so the key is reduced to its
        // address first.
        const sdk::types::ConsAddress cons(pk.value->Address().Bytes());
        auto res = ctx.QueryStore(types::GetValidatorSigningInfoKey(cons), store_name);
        if (res.err) return res.err;
        // A missing key shows up as an empty value, not as an error. It has to be caught before
        // decoding, where the user would get a decoding failure instead of the validator's
        // address.
        if (res.value.value.empty()) return format::Errorf("validator %s not found in slashing store", cons);
        types::ValidatorSigningInfo info;
        // Stored records are binary with a length prefix, unlike the querier's JSON answer in the
        // params command.
        if (auto err = cdc->UnmarshalBinaryLengthPrefixed(res.value.value, &info)) return err;
        return ctx.PrintOutput(info);
      },
  });
}

zcli::CommandPtr GetCmdQueryParams(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "params",
      .short_help = "Query the current slashing parameters",
      .long_help = format::Sprintf("Query genesis parameters for the slashing module:\n\n"
                                   "Example:\n"
                                   "$ %s query slashing params",
                                   "zyxcli"),
      .args = zcli::NoArgs(),
      .run = [cdc](zcli::Command&, const zcli::Args&) -> errors::Error {
        auto ctx = context::NewCLIContext().WithCodec(cdc);
        // Goes through the module's querier with an empty request body, since the parameters need
        // no key.
        auto res =
            ctx.QueryWithData(format::Sprintf("custom/%s/%s", types::kQuerierRoute, types::kQueryParameters), {});
        if (res.err) return res.err;
        types::Params params;
        // The answer arrives as bytes and the JSON decoder takes text. It is decoded into Params
        // rather than printed raw, so PrintOutput can apply the chosen output format.
        const std::string text(res.value.value.begin(), res.value.value.end());
        if (auto err = amino::json::UnmarshalJSON(*cdc, text, &params)) return err;
        return ctx.PrintOutput(params);
      },
  });
}

// Takes no argument: the validator to unjail follows from the sender.
zcli::CommandPtr GetCmdUnjail(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "unjail",
      .short_help = "unjail validator previously jailed for downtime",
      .long_help = format::Sprintf("unjail a jailed validator:\n\n"
                                   "Example:\n"
                                   "$ %s tx slashing unjail --from mykey",
                                   "zyxcli"),
      .args = zcli::NoArgs(),
      .run = [cdc](zcli::Command& c, const zcli::Args&) -> errors::Error {
        // One reader serves both the transaction builder and the context. Two readers on the same
        // input could each take part of what the user types.
        auto in = std::make_shared<sdk::client::input::Reader>(c.InOrStdin());
        auto b = sdk::auth::types::NewTxBuilderFromCLI(*in);
        if (b.err) return b.err;
        auto txb = b.value.WithTxEncoder(authutils::GetTxEncoder(cdc));
        auto ctx = context::NewCLIContextWithInput(in).WithCodec(cdc);
        // The operator address is the sender's account address with the same bytes under another
        // type, so this command can name no validator but the sender's own.
        auto msg = std::make_shared<types::MsgUnjail>(
            types::NewMsgUnjail(sdk::types::ValAddress(ctx.GetFromAddress().Bytes())));
        return authutils::GenerateOrBroadcastMsgs(ctx, txb, {msg});
      },
  });
}

}  // namespace zyx::sdk::slashing::client::cli
