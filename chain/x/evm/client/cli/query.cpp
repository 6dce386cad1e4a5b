/*
 * Builds the read-only "evm" command group. Its four subcommands come from one template: the first
 * argument is turned into a hex account, joined with the route and a query word into a node path,
 * and the JSON answer is decoded into the record type the template was given, then printed through
 * the client context. A failing step ends the command with its error, so nothing is printed from a
 * partial answer.
 */
#include "chain/gateway/ethereum/evm/query.h"
#include "chain/utils/account_hex.h"
#include "chain/x/evm/client/cli/cli.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/errors/errors.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::chain::evm::client::cli {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;
namespace records = ::zyx::chain::gateway::ethereum::evm;
namespace sdkerrors = ::zyx::sdk::types::errors;

namespace {

// One account query: the account as hex (and, for storage, the key as a
// hash), the path, the answer decoded into R and printed.
template <class R>
zcli::CommandPtr AccountQuery(const char* use, const char* short_help, int nargs, const std::string& route,
                              const char* word, const CodecPtr& cdc) {
  // The route and codec are captured by value because the command runs after this function has
  // returned. The word is captured as a bare pointer, so it must be text that outlives the
  // command, as the string literals below do.
  return zcli::NewCommand({
      .use = use,
      .short_help = short_help,
      .args = zcli::ExactArgs(nargs),
      .run = [route, word, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = context::NewCLIContext().WithCodec(cdc);
        auto account = utils::AccountToHex(args[0]);
        if (account.err) return sdkerrors::Wrap(account.err, "could not parse account address");
        // With route "evm", the code command asks for custom/evm/code/<hex account>; storage adds
        // the key's hash as one more segment.
        std::string path = format::Sprintf("custom/%s/%s/%s", route, word, account.value);
        // ExactArgs has already fixed the count, so a second argument is present only for storage.
        if (args.size() > 1) path += "/" + utils::FormatKeyToHash(args[1]);
        auto res = ctx.Query(path);
        if (res.err) return format::Errorf("could not resolve: %s", res.err.what());
        R out;
        const std::string text(res.value.value.begin(), res.value.value.end());
        // R must be the record that the node sends for this word, since the text is decoded
        // straight into it.
        if (auto err = amino::json::UnmarshalJSON(*cdc, text, &out)) return err;
        return ctx.PrintOutput(out);
      },
  });
}

}  // namespace

zcli::CommandPtr GetQueryCmd(const std::string& query_route, const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "evm",
      .short_help = "Querying commands for the evm module",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
  auto children = sdk::client::flags::GetCommands({
      AccountQuery<records::QueryResStorage>(
          "storage [account] [key]", "Gets storage for an account at a given key", 2, query_route, "storage", cdc),
      AccountQuery<records::QueryResCode>("code [account]", "Gets code from an account", 1, query_route, "code", cdc),
      AccountQuery<records::QueryResSubAddrs>(
          "subaddr [main address]", "Gets all sub addresses from an account", 1, query_route, "subaddr", cdc),
      AccountQuery<records::QueryResAccName>(
          "name [main address]", "Gets name from an account", 1, query_route, "name", cdc),
  });
  for (const auto& c : children) cmd->AddCommand(c);
  return cmd;
}

}  // namespace zyx::chain::evm::client::cli
