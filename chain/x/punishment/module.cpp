/*
 * Provides the black-list query command, one REST route and the genesis handling of the punishment
 * module. The class methods pass the module's route name, store name and codec to free functions.
 * A query runs in a fixed order: check the validator address, build the path, ask the node, decode
 * the JSON answer, print it. An error at one step ends the command there.
 */
#include "chain/x/punishment/module.h"

#include "chain/x/punishment/types/types.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/address.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::chain::punishment {

namespace zcli = ::zyx::cli;

zcli::CommandPtr GetQueryCmd(const std::string& query_route, const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "punishment",
      .short_help = "Querying commands for the punishment module",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
  for (const auto& child : sdk::client::flags::GetCommands({GetValidatorInBlackList(query_route, cdc)})) {
    cmd->AddCommand(child);
  }
  return cmd;
}

zcli::CommandPtr GetValidatorInBlackList(const std::string& query_route, const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "blackList [valAddress] [height]",
      .short_help = "get validator info in black list",
      .args = zcli::ExactArgs(2),
      .run = [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = sdk::client::context::NewCLIContext().WithCodec(cdc);
        // The parsed address is used only as a check; the path below takes the text as typed.
        // Checking first means a malformed address never costs a query.
        if (auto addr = sdk::types::ValAddressFromBech32(args[0]); addr.err) {
          return format::Errorf("could not get correct valAddress: %s", addr.err.what());
        }
        const std::string path = format::Sprintf("custom/%s/blackList/%s/%s", query_route, args[0], args[1]);
        auto res = ctx.QueryWithData(path, {});
        if (res.err) return format::Errorf("could not resolve: %s", res.err.what());
        types::QueryResInBlackList out;
        const std::string text(res.value.value.begin(), res.value.value.end());
        // The answer is decoded into a record instead of being passed on as raw text, so that
        // PrintOutput can write it as JSON or as YAML.
        if (auto err = amino::json::UnmarshalJSON(*cdc, text, &out)) return err;
        return ctx.PrintOutput(out);
      },
  });
}

void RegisterRoutes(const CLIContext&, sdk::client::router::Router& r, const std::string& store_name) {
  r.HandleFunc(format::Sprintf("/%s/fake", store_name), [](sdk::client::router::ResponseWriter&,
                                                           sdk::client::router::Request&) {
   }).Methods("GET");
}

std::string AppModuleBasic::DefaultGenesis() const {
  return amino::json::MustMarshalJSON(types::ModuleCdc(), types::GenesisState{});
}

zcli::CommandPtr AppModuleBasic::GetQueryCmd(const CodecPtr& cdc) const {
  // The namespace has to be spelled out: inside the class, the plain name finds this method and
  // hides the free function.
  return punishment::GetQueryCmd(types::kQuerierRoute, cdc);
}

// Qualified for the same reason, since the method has the name of the function it calls.
void AppModuleBasic::RegisterCodec(amino::Codec& cdc) const { types::RegisterCodec(cdc); }

void AppModuleBasic::RegisterRESTRoutes(const CLIContext& ctx, sdk::client::router::Router& r) const {
  RegisterRoutes(ctx, r, types::kModuleName);
}

zyx::errors::Error AppModuleBasic::ValidateGenesis(std::string_view genesis) const {
  types::GenesisState data;
  // A decoding error is returned unchanged. Text that decodes without validators, such as `{}`,
  // passes, because the check then has nothing to go through.
  if (auto err = amino::json::UnmarshalJSON(types::ModuleCdc(), genesis, &data)) return err;
  return types::ValidateGenesis(data.validators);
}

}  // namespace zyx::chain::punishment
