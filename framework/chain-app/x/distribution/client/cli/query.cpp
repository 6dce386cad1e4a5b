/*
 * Builds the distribution query commands and takes each from typed arguments to printed output. A
 * handler makes a context with the codec, turns its arguments, if it has some, into request data,
 * queries the node under a custom path and decodes the JSON answer into the type it prints. The
 * first failure ends the handler and becomes the command's error. Commission and single-validator
 * rewards leave the request to the shared helpers in common; the other handlers send it
 * themselves.
 */
#include <string>
#include <vector>

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/x/distribution/client/cli/cli.h"
#include "framework/chain-app/x/distribution/client/common/common.h"
#include "framework/chain-app/x/distribution/types/genesis.h"
#include "framework/chain-app/x/distribution/types/params.h"
#include "libs/amino/json/json.h"
#include "framework/chain-app/types/rest/rest.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::distribution::client::cli {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;

namespace {

constexpr char kQueryClientName[] = "zyxcli";

// Fills one %s with the client name, so it fits texts that hold exactly one; the rewards command
// shows two example lines and formats its own text. Trimming drops the newline at the end of the
// examples.
std::string QueryLongHelp(const char* text) {
  return std::string(strings::TrimSpace(format::Sprintf(text, kQueryClientName)));
}

// Handlers call this when they run, not when the command tree is built, so each execution gets its
// own context. The codec set here is the one that DecodeAndPrint and EncodeQuery dereference.
CLIContext QueryContext(const CodecPtr& cdc) { return context::NewCLIContext().WithCodec(cdc); }

// The answer arrives as bytes while the decoder is given text; the bytes are copied one for one.
std::string AsText(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Decodes the node's answer into T and prints it; `wrap` (if any) prefixes
// a decoding error.
template <class T>
errors::Error DecodeAndPrint(const CLIContext& ctx, const std::vector<uint8_t>& answer, const char* wrap) {
  // Decoding fills a fresh T, and nothing is printed unless it succeeds.
  T out;
  if (auto err = amino::json::UnmarshalJSON(*ctx.Codec, AsText(answer), &out)) {
    return wrap == nullptr ? err : errors::WrapPrefix(wrap, err);
  }
  return ctx.PrintOutput(out);
}

// Turns a parameter record into the JSON bytes of a request, using the context's codec. On failure
// the byte vector is empty and err is set, so callers test err before they touch value.
template <class T>
errors::Result<std::vector<uint8_t>> EncodeQuery(const CLIContext& ctx, const T& params) {
  auto json = amino::json::MarshalJSON(*ctx.Codec, params);
  if (json.err) return {{}, json.err};
  return {std::vector<uint8_t>(json.value.begin(), json.value.end()), {}};
}

}  // namespace

// Passes the route and codec to each getter and runs the whole list through GetCommands before
// attaching the results. A new query belongs inside that list; added with a separate AddCommand it
// would miss that step.
zcli::CommandPtr GetQueryCmd(const std::string& query_route, const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = std::string(types::kModuleName),
      .short_help = "Querying commands for the distribution module",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
  for (const auto& c : sdk::client::flags::GetCommands({
           GetCmdQueryParams(query_route, cdc),
           GetCmdQueryValidatorOutstandingRewards(query_route, cdc),
           GetCmdQueryValidatorCommission(query_route, cdc),
           GetCmdQueryValidatorSlashes(query_route, cdc),
           GetCmdQueryDelegatorRewards(query_route, cdc),
           GetCmdQueryCommunityPool(query_route, cdc),
       })) {
    cmd->AddCommand(c);
  }
  return cmd;
}

// The route goes unused because the path is fixed, but the signature stays in line with the other
// query getters.
zcli::CommandPtr GetCmdQueryParams(const std::string& /*query_route*/, const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "params",
      .short_help = "Query distribution params",
      .args = zcli::NoArgs(),
      .run = [cdc](zcli::Command&, const zcli::Args&) -> errors::Error {
        auto ctx = QueryContext(cdc);
        // The request carries no data; the path alone says what is wanted.
        auto res = ctx.QueryWithData(format::Sprintf("custom/%s/%s", "distribution", types::kQueryParams), {});
        if (res.err) return res.err;
        // The outer value belongs to the Result, the inner one holds the bytes of the answer.
        return DecodeAndPrint<types::Params>(ctx, res.value.value, "failed to unmarshal params");
      },
  });
}

// The handler captures the route and the codec pointer by value. It runs after this function has
// returned, when references to the parameters could dangle, and its shared pointer keeps the codec
// alive as long as the command.
zcli::CommandPtr GetCmdQueryValidatorOutstandingRewards(const std::string& query_route, const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "validator-outstanding-rewards [validator]",
      .short_help = "Query distribution outstanding (un-withdrawn) rewards for a validator and all their delegations",
      .long_help = QueryLongHelp("Query distribution outstanding (un-withdrawn) rewards\n"
                                 "for a validator and all their delegations.\n\n"
                                 "Example:\n"
                                 "$ %s query distribution validator-outstanding-rewards "
                                 "zyxvaloper1lwjmdnks33xwnmfayc64ycprww49n33mtm92ne\n"),
      .args = zcli::ExactArgs(1),
      .run = [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = QueryContext(cdc);
        // Parsed before anything is encoded, so an argument that is not a validator address ends
        // the command without a query.
        auto val = sdk::types::ValAddressFromBech32(args[0]);
        if (val.err) return val.err;
        auto data = EncodeQuery(ctx, types::QueryValidatorOutstandingRewardsParams{val.value});
        if (data.err) return data.err;
        auto res = ctx.QueryWithData(
            format::Sprintf("custom/%s/%s", query_route, types::kQueryValidatorOutstandingRewards), data.value);
        if (res.err) return res.err;
        return DecodeAndPrint<sdk::types::DecCoins>(ctx, res.value.value, nullptr);
      },
  });
}

zcli::CommandPtr GetCmdQueryValidatorCommission(const std::string& query_route, const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "commission [validator]",
      .short_help = "Query distribution validator commission",
      .long_help = QueryLongHelp(
          "Query validator commission rewards from delegators to that validator.\n\n"
          "Example:\n"
          "$ %s query distribution commission zyxvaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj\n"),
      .args = zcli::ExactArgs(1),
      .run = [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = QueryContext(cdc);
        auto val = sdk::types::ValAddressFromBech32(args[0]);
        if (val.err) return val.err;
        // The helper does the query itself and returns the bytes directly, hence res.value here
        // where the other handlers read res.value.value.
        auto res = common::QueryValidatorCommission(ctx, query_route, val.value);
        if (res.err) return res.err;
        return DecodeAndPrint<sdk::types::DecCoins>(ctx, res.value, nullptr);
      },
  });
}

// Checks the validator, then the start height, then the end height, and reports the first one that
// fails. For a range typed as 0 100 the request carries start 0 and end 100 next to the validator
// address.
zcli::CommandPtr GetCmdQueryValidatorSlashes(const std::string& query_route, const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "slashes [validator] [start-height] [end-height]",
      .short_help = "Query distribution validator slashes",
      .long_help = QueryLongHelp(
          "Query all slashes of a validator for a given block range.\n\n"
          "Example:\n"
          "$ %s query distribution slashes zyxvaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj 0 100\n"),
      .args = zcli::ExactArgs(3),
      .run = [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = QueryContext(cdc);
        auto val = sdk::types::ValAddressFromBech32(args[0]);
        if (val.err) return val.err;
        // Heights are plain decimal: a leading 0 or a 0x would read in
        // another base and ask for another range than the one typed.
        auto start = sdk::types::rest::ParseDecimalUint(args[1]);
        // The parser's own error is replaced by one that names the argument and repeats the input,
        // so a start of abc is reported as start-height abc.
        if (start.err) {
          return format::Errorf("start-height %s not a valid uint, please input a valid start-height", args[1]);
        }
        auto end = sdk::types::rest::ParseDecimalUint(args[2]);
        if (end.err) return format::Errorf("end-height %s not a valid uint, please input a valid end-height", args[2]);
        auto data = EncodeQuery(ctx, types::QueryValidatorSlashesParams{val.value, start.value, end.value});
        if (data.err) return data.err;
        // The route is the middle part of the path: with distribution as the route this asks
        // custom/distribution/validator_slashes.
        auto res = ctx.QueryWithData(format::Sprintf("custom/%s/validator_slashes", query_route), data.value);
        if (res.err) return res.err;
        return DecodeAndPrint<types::ValidatorSlashEvents>(ctx, res.value.value, nullptr);
      },
  });
}

// The argument count picks the query: one address asks for the delegator's total rewards, two ask
// for the rewards from one validator. The two answers have different shapes, so each branch
// decodes into its own type.
zcli::CommandPtr GetCmdQueryDelegatorRewards(const std::string& query_route, const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "rewards [delegator-addr] [<validator-addr>]",
      .short_help = "Query all distribution delegator rewards or rewards from a particular validator",
      .long_help = std::string(strings::TrimSpace(format::Sprintf(
          "Query all rewards earned by a delegator, optionally restrict to rewards from a single validator.\n\n"
          "Example:\n"
          "$ %s query distribution rewards zyx1gghjut3ccd8ay0zduzj64hwre2fxs9ld75ru9p\n"
          "$ %s query distribution rewards zyx1gghjut3ccd8ay0zduzj64hwre2fxs9ld75ru9p "
          "zyxvaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj\n",
          kQueryClientName, kQueryClientName))),
      .args = zcli::RangeArgs(1, 2),
      .run = [query_route, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = QueryContext(cdc);
        if (args.size() == 2) {
          // Both addresses go to the helper as typed, without parsing in this handler.
          auto res = common::QueryDelegationRewards(ctx, query_route, args[0], args[1]);
          if (res.err) return res.err;
          return DecodeAndPrint<sdk::types::DecCoins>(ctx, res.value.value, "failed to unmarshal response");
        }
        auto del = sdk::types::AccAddressFromBech32(args[0]);
        if (del.err) return del.err;
        auto data = EncodeQuery(ctx, types::QueryDelegatorParams{del.value});
        // Encoding and decoding failures get different prefixes, so the message tells on which
        // side of the query it went wrong.
        if (data.err) return errors::WrapPrefix("failed to marshal params", data.err);
        auto res = ctx.QueryWithData(
            format::Sprintf("custom/%s/%s", query_route, types::kQueryDelegatorTotalRewards), data.value);
        if (res.err) return res.err;
        return DecodeAndPrint<types::QueryDelegatorTotalRewardsResponse>(
            ctx, res.value.value, "failed to unmarshal response");
      },
  });
}

zcli::CommandPtr GetCmdQueryCommunityPool(const std::string& query_route, const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "community-pool",
      .short_help = "Query the amount of coins in the community pool",
      .long_help = QueryLongHelp("Query all coins in the community pool which is under Governance control.\n\n"
                                 "Example:\n"
                                 "$ %s query distribution community-pool\n"),
      .args = zcli::NoArgs(),
      .run = [query_route, cdc](zcli::Command&, const zcli::Args&) -> errors::Error {
        auto ctx = QueryContext(cdc);
        // No request data, as there is no argument to select by.
        auto res = ctx.QueryWithData(format::Sprintf("custom/%s/community_pool", query_route), {});
        if (res.err) return res.err;
        return DecodeAndPrint<sdk::types::DecCoins>(ctx, res.value.value, nullptr);
      },
  });
}

}  // namespace zyx::sdk::distribution::client::cli
