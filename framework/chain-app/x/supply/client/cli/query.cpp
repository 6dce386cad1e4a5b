/*
 * Builds the `supply` query command and its `total` child. The number of arguments picks the query
 * path, the parameters and the type the answer is decoded to, and QueryAndPrint carries out the
 * exchange with the node. An error at any step goes back to the command runner and nothing is
 * printed after it.
 */
#include "framework/chain-app/x/supply/client/cli/query.h"

#include <string>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/x/supply/types/supply.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::supply::client::cli {

namespace zcli = ::zyx::cli;
using ::zyx::sdk::client::context::CLIContext;

namespace {

// Sends `params` as codec JSON to custom/supply/<query>, decodes the
// answer's JSON as Out and prints it.
template <class Out, class Params>
errors::Error QueryAndPrint(const CLIContext& ctx, const char* query, const Params& params) {
  // ctx.Codec is dereferenced here and again for the answer, so the context must have been given a
  // codec first.
  auto data = amino::json::MarshalJSON(*ctx.Codec, params);
  if (data.err) return data.err;
  auto res = ctx.QueryWithData(format::Sprintf("custom/%s/%s", types::kQuerierRoute, query),
                               std::vector<uint8_t>(data.value.begin(), data.value.end()));
  if (res.err) return res.err;
  Out out;
  const std::string text(res.value.value.begin(), res.value.value.end());
  // Decoding into Out before printing lets PrintOutput choose the format, and an answer of the
  // wrong shape becomes an error instead of being echoed.
  if (auto err = amino::json::UnmarshalJSON(*ctx.Codec, text, &out)) return err;
  return ctx.PrintOutput(out);
}

}  // namespace

zcli::CommandPtr GetQueryCmd(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = std::string(types::kModuleName),
      .short_help = "Querying commands for the supply module",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
  // GetCommands puts the shared query flags on the child before it is attached.
  for (const auto& c : sdk::client::flags::GetCommands({GetCmdQueryTotalSupply(cdc)})) cmd->AddCommand(c);
  return cmd;
}

zcli::CommandPtr GetCmdQueryTotalSupply(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "total [denom]",
      .short_help = "Query the total supply of coins of the chain",
      .long_help = format::Sprintf(
          "Query total supply of coins that are held by accounts in the\n"
          "chain.\n\n"
          "Example:\n"
          "$ %s query %s total\n\n"
          "To query for the total supply of a specific coin denomination use:\n"
          "$ %s query %s total zyx",
          "zyxcli", types::kModuleName, "zyxcli", types::kModuleName),
      .args = zcli::MaximumNArgs(1),
      .run = [cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        // The context is built when the command runs, not when it is created, so it sees the
        // configuration of that moment.
        auto ctx = sdk::client::context::NewCLIContext().WithCodec(cdc);
        if (args.empty()) {
          return QueryAndPrint<sdk::types::Coins>(ctx, types::kQueryTotalSupply, types::QueryTotalSupplyParams{1, 0});
        }
        // MaximumNArgs(1) and the empty check above leave exactly one argument here. An Int prints
        // as a quoted string in JSON.
        return QueryAndPrint<sdk::types::Int>(ctx, types::kQuerySupplyOf, types::QuerySupplyOfParams{args[0]});
      },
  });
}

}  // namespace zyx::sdk::supply::client::cli
