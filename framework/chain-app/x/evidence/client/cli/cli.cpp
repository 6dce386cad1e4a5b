/*
 * Builds the evidence query and transaction commands and runs the queries behind them. A query
 * encodes its parameters as JSON with the context's codec, sends them to a "custom/<route>/<name>"
 * path, decodes the answer into a typed value and prints that value. Decoding before printing lets
 * the context choose the output form and turns a malformed answer into an error. Failures come
 * back as errors, with a prefix naming the step when encoding or decoding fails.
 */
#include "framework/chain-app/x/evidence/client/cli/cli.h"

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/x/evidence/types/evidence.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::sdk::evidence::client::cli {

namespace {

namespace zcli = ::zyx::cli;
namespace flags = ::zyx::sdk::client::flags;
using ::zyx::sdk::client::context::CLIContext;

constexpr char kClientName[] = "zyxcli";

std::string QueryPath(const std::string& route, const char* name) {
  return format::Sprintf("custom/%s/%s", route, name);
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Asks for one evidence by its hash. A malformed hash is refused before anything is sent to the
// node.
errors::Error QueryEvidence(const CLIContext& ctx, const std::string& route, const std::string& hash) {
  // The decoded bytes serve only as a check. The text is sent as it was typed, so "abCD" reaches
  // the node as "abCD", not in a normalised case.
  auto decoded = encoding::HexDecode(hash);
  if (decoded.err) return errors::WrapPrefix("invalid evidence hash", decoded.err);
  auto params = amino::json::MarshalJSON(*ctx.Codec, types::QueryEvidenceParams{hash});
  if (params.err) return errors::WrapPrefix("failed to marshal query params", params.err);
  auto res = ctx.QueryWithData(QueryPath(route, types::kQueryEvidence), Bytes(params.value));
  if (res.err) return res.err;
  // Evidence is decoded through a pointer to its interface, so the codec must have the concrete
  // evidence kind registered for this to succeed.
  types::EvidencePtr evidence;
  const std::string text(res.value.value.begin(), res.value.value.end());
  if (auto err = amino::json::UnmarshalJSON(*ctx.Codec, text, &evidence)) {
    return errors::WrapPrefix("failed to unmarshal evidence", err);
  }
  return ctx.PrintOutput(evidence);
}

errors::Error QueryAllEvidence(const CLIContext& ctx, const std::string& route) {
  // The page and limit are read from the process-wide configuration, not from arguments. Without
  // flags the command's defaults apply, page 1 and limit 100.
  const types::QueryAllEvidenceParams request{zcli::Config().GetInt64(kFlagPage), zcli::Config().GetInt64(kFlagLimit)};
  auto params = amino::json::MarshalJSON(*ctx.Codec, request);
  if (params.err) return errors::WrapPrefix("failed to marshal query params", params.err);
  auto res = ctx.QueryWithData(QueryPath(route, types::kQueryAllEvidence), Bytes(params.value));
  if (res.err) return res.err;
  std::vector<types::EvidencePtr> evidence;
  const std::string text(res.value.value.begin(), res.value.value.end());
  if (auto err = amino::json::UnmarshalJSON(*ctx.Codec, text, &evidence)) {
    return errors::WrapPrefix("failed to unmarshal evidence", err);
  }
  return ctx.PrintOutput(evidence);
}

}  // namespace

zcli::CommandPtr QueryParamsCmd(const CodecPtr& cdc) {
  // GetCommands adds the query flags to a list of commands and returns a list, so the single
  // command is wrapped in one and taken out again with [0].
  return flags::GetCommands({zcli::NewCommand({
      .use = "params",
      .short_help = "Query the current evidence parameters",
      .args = zcli::NoArgs(),
      .run = [cdc](zcli::Command&, const zcli::Args&) -> errors::Error {
        auto ctx = sdk::client::context::NewCLIContext().WithCodec(cdc);
        // The parameters command has no route argument and uses the module's fixed querier route,
        // unlike the other two queries, which use the route given to GetQueryCmd. It sends no
        // request data.
        auto res = ctx.QueryWithData(QueryPath(types::kQuerierRoute, types::kQueryParameters), {});
        if (res.err) return res.err;
        types::Params params;
        const std::string text(res.value.value.begin(), res.value.value.end());
        if (auto err = amino::json::UnmarshalJSON(*cdc, text, &params)) {
          return errors::WrapPrefix("failed to unmarshal params", err);
        }
        return ctx.PrintOutput(params);
      },
  })})[0];
}

// One command covers both lookups: with a hash it fetches that evidence, without one it lists a
// page. The lambda copies the route and the codec because it runs after this function has
// returned.
zcli::CommandPtr GetQueryCmd(const std::string& query_route, const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = types::kModuleName,
      .short_help = "Query for evidence by hash or for all (paginated) submitted evidence",
      .long_help = format::Sprintf(
          "Query for specific submitted evidence by hash or query for all (paginated) evidence:\n\n"
          "Example:\n$ %s query %s DF0C23E8634E480F84B9D5674A7CDC9816466DEC28A3358F73260F68D28D7660\n"
          "$ %s query %s --page=2 --limit=50",
          kClientName, types::kModuleName, kClientName, types::kModuleName),
      .suggestions_minimum_distance = 2,
      .args = zcli::MaximumNArgs(1),
      .run = [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = sdk::client::context::NewCLIContext().WithCodec(cdc);
        // An empty string as argument counts as no hash and lists all evidence.
        if (!args.empty() && !args[0].empty()) return QueryEvidence(ctx, query_route, args[0]);
        return QueryAllEvidence(ctx, query_route);
      },
  });
  cmd->Flags().Int64(kFlagPage, 1, "pagination page of evidence to to query for");
  cmd->Flags().Int64(kFlagLimit, 100, "pagination limit of evidence to query for");
  // The sub-command already carries its own query flags from QueryParamsCmd; the call below adds
  // them to the parent.
  cmd->AddCommand(QueryParamsCmd(cdc));
  return flags::GetCommands({cmd})[0];
}

zcli::CommandPtr GetTxCmd(const std::string& /*store_key*/, const CodecPtr& /*cdc*/,
                          std::vector<zcli::CommandPtr> children) {
  auto cmd = zcli::NewCommand({
      .use = types::kModuleName,
      .short_help = "Evidence transaction subcommands",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
  auto submit = zcli::NewCommand({
      .use = "submit",
      .short_help = "Submit arbitrary evidence of misbehavior",
  });
  // PostCommands gives the transaction flags to each child, not to the submit group itself. With
  // no children, submit is still added but holds nothing.
  for (const auto& child : flags::PostCommands(std::move(children))) submit->AddCommand(child);
  cmd->AddCommand(submit);
  return cmd;
}

}  // namespace zyx::sdk::evidence::client::cli
