/*
 * Offers the mint module's three queries both as commands and as GET routes; both ways end in the
 * same custom query path on the node. A command decodes the answer into its type and prints it,
 * while a route passes the query to QueryAndRespond without naming a type. The module basic adds
 * default genesis and its validation, which use the module's own codec instead of one handed in.
 */
#include "framework/chain-app/x/mint/module.h"

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/module/module.h"
#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/mint/types/minter.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::mint {

namespace zcli = ::zyx::cli;
namespace sdkrest = ::zyx::sdk::types::rest;

namespace {

// For the parameters query this gives "custom/mint/parameters".
std::string QueryPath(const char* name) { return format::Sprintf("custom/%s/%s", types::kModuleName, name); }

// T is the type the node's JSON answer is decoded into, so it must match what the query returns.
// The query name is captured as a bare pointer and must outlive the command; the callers here pass
// the module's constants.
template <class T>
zcli::CommandPtr QueryCommand(const char* use, const char* short_help, const char* query, const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = use,
      .short_help = short_help,
      .args = zcli::NoArgs(),
      .run = [query, cdc](zcli::Command&, const zcli::Args&) -> errors::Error {
        // The context is made when the command runs, not when it is built, so it can reflect the
        // settings of that run.
        auto ctx = sdk::client::context::NewCLIContext().WithCodec(cdc);
        auto res = ctx.QueryWithData(QueryPath(query), {});
        if (res.err) return res.err;
        T out;
        const std::string text(res.value.value.begin(), res.value.value.end());
        if (auto err = amino::json::UnmarshalJSON(*cdc, text, &out)) return err;
        return ctx.PrintOutput(out);
      },
  });
}

sdk::client::router::HandlerFunc QueryHandler(const CLIContext& base, const char* query) {
  // base is captured by copy, because requests arrive long after the registering call has
  // returned.
  return [base, query](sdkrest::ResponseWriter& w, sdkrest::Request& r) {
    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, base, r);
    // The bad-request answer has already been written at this point, so the handler must not write
    // another.
    if (!ok) return;
    sdkrest::QueryAndRespond(w, ctx, QueryPath(query));
  };
}

}  // namespace

zcli::CommandPtr GetCmdQueryParams(const CodecPtr& cdc) {
  return QueryCommand<types::Params>("params", "Query the current minting parameters", types::kQueryParameters, cdc);
}

zcli::CommandPtr GetCmdQueryInflation(const CodecPtr& cdc) {
  return QueryCommand<sdk::types::Dec>(
      "inflation", "Query the current minting inflation value", types::kQueryInflation, cdc);
}

zcli::CommandPtr GetCmdQueryAnnualProvisions(const CodecPtr& cdc) {
  return QueryCommand<sdk::types::Dec>(
      "annual-provisions", "Query the current minting annual provisions value", types::kQueryAnnualProvisions, cdc);
}

zcli::CommandPtr GetQueryCmd(const CodecPtr& cdc) {
  // The parent command queries nothing itself; its run goes to ValidateCmd, and the work is done
  // by the children added below.
  auto cmd = zcli::NewCommand({
      .use = types::kModuleName,
      .short_help = "Querying commands for the minting module",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
  // The commands to attach are those GetCommands returns, which carry the shared query flags.
  for (const auto& child : sdk::client::flags::GetCommands(
           {GetCmdQueryParams(cdc), GetCmdQueryInflation(cdc), GetCmdQueryAnnualProvisions(cdc)})) {
    cmd->AddCommand(child);
  }
  return cmd;
}

void RegisterQueryRoutes(const CLIContext& ctx, sdk::client::router::Router& r) {
  r.HandleFunc("/minting/parameters", QueryHandler(ctx, types::kQueryParameters)).Methods("GET");
  r.HandleFunc("/minting/inflation", QueryHandler(ctx, types::kQueryInflation)).Methods("GET");
  r.HandleFunc("/minting/annual-provisions", QueryHandler(ctx, types::kQueryAnnualProvisions)).Methods("GET");
}

std::string AppModuleBasic::DefaultGenesis() const {
  return amino::json::MustMarshalJSON(types::ModuleCdc(), types::DefaultGenesisState());
}

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::GenesisState data;
  // The decode is an argument, so it finishes before CheckGenesis starts, and data is filled by
  // the time the lambda can run. Passing the check as a lambda leaves it to CheckGenesis whether
  // to run it after a decode error.
  return CheckGenesis(
      amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &data), [&] { return types::ValidateGenesis(data); });
}

}  // namespace zyx::sdk::mint
