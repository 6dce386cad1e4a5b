/*
 * Builds the commands that query accounts and transactions from a node. Each handler checks its
 * input where it can, creates a context with the codec, asks the node through a helper and prints
 * the answer. ParseEvents turns the user's event filter into query conditions for the paginated
 * search. The account command hangs under the auth group, while the two transaction commands are
 * returned on their own for the caller to attach.
 */
#include "framework/chain-app/x/auth/client/cli/query.h"

#include <iostream>

#include "framework/chain-app/client/context/node_querier.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/version/version.h"
#include "framework/chain-app/x/auth/client/utils/query.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"
#include "libs/strings/ascii.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::auth::client::cli {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;
namespace flags = ::zyx::sdk::client::flags;

namespace {

// --node and --trust-node, bound to their registry keys.
void AddNodeFlags(zcli::Command& cmd) {
  cmd.Flags().StringP(flags::kFlagNode, "n", "tcp://localhost:26657", "Node to connect to");
  cmd.Flags().Bool(flags::kFlagTrustNode, false, "Trust connected full node (don't verify proofs for responses)");
  // The flags must be defined before this point, as Lookup finds them by name. Binding makes the
  // values visible through the registry, which is where settings are read from.
  errors::Must(zcli::Config().BindFlag(flags::kFlagNode, cmd.Flags().Lookup(flags::kFlagNode)));
  errors::Must(zcli::Config().BindFlag(flags::kFlagTrustNode, cmd.Flags().Lookup(flags::kFlagTrustNode)));
}

}  // namespace

// Splits a filter such as 'message.action=send&tx.height=5' into the conditions
// message.action='send' and tx.height=5. Single quotes around the whole text are stripped first,
// in case the shell left them in. One malformed piece fails the whole call, and the order of the
// pieces is kept.
errors::Result<std::vector<std::string>> ParseEvents(std::string_view events) {
  while (!events.empty() && events.front() == '\'') events.remove_prefix(1);
  while (!events.empty() && events.back() == '\'') events.remove_suffix(1);
  std::vector<std::string> pieces;
  if (events.find('&') == std::string_view::npos) {
    // Empty input also ends up here as one empty piece, which the check below refuses for lack of
    // an '='.
    pieces.emplace_back(events);
  } else {
    size_t start = 0;
    for (;;) {
      size_t amp = events.find('&', start);
      // On the last piece amp is npos, and the resulting oversized length is cut by substr to the
      // end of the text. A trailing '&' yields an empty last piece, which is refused below.
      pieces.emplace_back(events.substr(start, amp - start));
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  std::vector<std::string> conditions;
  for (const auto& event : pieces) {
    size_t eq = event.find('=');
    // Exactly one '=' is required: both "a" and "a=b=c" are refused, so a value cannot contain the
    // sign.
    if (eq == std::string::npos || event.find('=', eq + 1) != std::string::npos) {
      return {{}, format::Errorf("invalid event; event %s should be of the format: %s", event, kEventFormat)};
    }
    std::string key = event.substr(0, eq);
    std::string value = event.substr(eq + 1);
    // The height is left bare so that it reads as a number in the query; other values are quoted
    // as strings.
    conditions.push_back(
        key == "tx.height" ? format::Sprintf("%s=%s", key, value) : format::Sprintf("%s='%s'", key, value));
  }
  return {std::move(conditions), {}};
}

// With flag parsing disabled, the group passes its arguments unparsed to ValidateCmd, which
// handles calls that name no known subcommand.
zcli::CommandPtr GetQueryCmd(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "auth",
      .short_help = "Querying commands for the auth module",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = ::zyx::sdk::client::ValidateCmd,
  });
  cmd->AddCommand(GetAccountCmd(cdc));
  return cmd;
}

zcli::CommandPtr GetAccountCmd(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "account [address]",
      .short_help = "Query account balance",
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        // Parsed before anything is asked of the node: a text that is no
        // address is the user's mistake, not an empty account.
        auto addr = sdk::types::ParseAccAddress(args[0]);
        if (addr.err) return addr.err;
        auto ctx = context::NewCLIContext().WithCodec(cdc);
        context::ContextNodeQuerier querier(ctx);
        auth::types::AccountRetriever retriever(querier);
        auto acc = retriever.GetAccountWithHeight(addr.value);
        if (acc.err) return acc.err;
        // The retriever returns the account paired with a height; only the account is printed.
        return ctx.PrintOutput(acc.value.first);
      },
  });
  return flags::GetCommands({cmd})[0];
}

// Parses the filter before contacting the node, so a malformed event is reported without a query.
// Unlike the other commands it takes its input from flags, not from arguments.
zcli::CommandPtr QueryTxsByEventsCmd(const CodecPtr& cdc) {
  const std::string long_help(strings::TrimSpace(format::Sprintf(
      "\nSearch for transactions that match the exact given events where results are paginated.\n"
      "Each event takes the form of '%s'. Please refer\n"
      "to each module's documentation for the full set of events to query for. Each module\n"
      "documents its respective events under 'xx_events.md'.\n\n"
      "Example:\n"
      "$ %s query txs --%s 'message.sender=halden1...&message.action=withdraw_delegator_reward' --page 1 "
      "--limit 30\n",
      kEventFormat, version::kClientName, kFlagEvents)));
  auto cmd = zcli::NewCommand({
      .use = "txs",
      .short_help = "Query for paginated transactions that match a set of events",
      .long_help = long_help,
      .run = [cdc](zcli::Command&, const zcli::Args&) -> errors::Error {
        auto conditions = ParseEvents(zcli::Config().GetString(kFlagEvents));
        if (conditions.err) return conditions.err;
        int page = zcli::Config().GetInt(kFlagPage);
        int limit = zcli::Config().GetInt(kFlagLimit);
        auto ctx = context::NewCLIContext().WithCodec(cdc);
        auto res = utils::QueryTxsByEvents(ctx, conditions.value, page, limit);
        if (res.err) return res.err;
        // Marshalled here instead of through PrintOutput, so the result is JSON whatever output
        // format is set; only the indentation follows the context.
        auto text = ctx.Indent ? amino::json::MarshalJSONIndent(*cdc, res.value, "", "  ")
                               : amino::json::MarshalJSON(*cdc, res.value);
        if (text.err) return text.err;
        std::cout << text.value << "\n" << std::flush;
        return {};
      },
  });
  AddNodeFlags(*cmd);
  cmd->Flags().String(kFlagEvents, "", format::Sprintf("list of transaction events in the form of %s", kEventFormat));
  cmd->Flags().Uint(kFlagPage, 1, "Query a specific page of paginated results");
  cmd->Flags().Uint(kFlagLimit, 30, "Query number of transactions results per page returned");
  // Has to come after the flag is defined. Without the mark, a missing filter would surface as
  // ParseEvents' complaint about an empty event.
  errors::Must(cmd->MarkFlagRequired(kFlagEvents));
  return cmd;
}

zcli::CommandPtr QueryTxCmd(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "tx [hash]",
      .short_help = "Query for a transaction by hash in a committed block",
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = context::NewCLIContext().WithCodec(cdc);
        auto res = utils::QueryTx(ctx, args[0]);
        if (res.err) return res.err;
        // The lookup can succeed with an empty response, which is turned into an error so that a
        // missing transaction does not print as a blank record.
        if (res.value.Empty()) return format::Errorf("no transaction found with hash %s", args[0]);
        return ctx.PrintOutput(res.value);
      },
  });
  // Adds just the two node flags, where the account command gets its set from flags::GetCommands.
  AddNodeFlags(*cmd);
  return cmd;
}

}  // namespace zyx::sdk::auth::client::cli
