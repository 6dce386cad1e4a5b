/*
 * Builds the staking module's query commands, which parse their arguments, ask a node and print
 * the decoded answer. Two commands read the store directly, by key or by prefix, and decode the
 * stored records; the others ask a custom endpoint. Those share RunCustomJSON, which encodes the
 * request, sends it and decodes a JSON answer, except unbonding-delegation, which takes the same
 * steps itself because its answer is binary. The one name passed to each builder serves as store
 * name in the first group and as route in the second, so it must be valid as both.
 */
#include "framework/chain-app/x/staking/client/cli/query.h"

#include <optional>
#include <vector>

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/version/version.h"
#include "framework/chain-app/x/staking/types/delegation.h"
#include "framework/chain-app/x/staking/types/historical_info.h"
#include "framework/chain-app/x/staking/types/keys.h"
#include "framework/chain-app/x/staking/types/params.h"
#include "framework/chain-app/x/staking/types/pool.h"
#include "framework/chain-app/x/staking/types/query_params.h"
#include "framework/chain-app/x/staking/types/validator.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::staking::client::cli {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;
namespace stypes = ::zyx::sdk::staking::types;
using ::zyx::sdk::types::AccAddressFromBech32;
using ::zyx::sdk::types::ValAddressFromBech32;

namespace {

using Bytes = std::vector<uint8_t>;

// The long help: the description, then the example line of the command.
std::string LongHelp(const std::string& description, const std::string& example_args) {
  // The arguments are appended after formatting, so a percent sign in them would not be read as a
  // format verb.
  std::string example = format::Sprintf("$ %s query staking ", version::kClientName) + example_args;
  return std::string(strings::TrimSpace(description + "\n\nExample:\n" + example));
}

// The handlers call this when a command runs, not when the command tree is built, so each run
// starts from a new context. The codec set here is the one PrintJSONAnswer later decodes with.
context::CLIContext NewContext(const CodecPtr& cdc) { return context::NewCLIContext().WithCodec(cdc); }

// The request record as codec JSON, ready to be the query's data.
template <class T>
errors::Result<Bytes> EncodeRequest(const CodecPtr& cdc, const T& request) {
  auto text = amino::json::MarshalJSON(*cdc, request);
  // The empty first member only fills the value's place; callers must look at err before they use
  // value.
  if (text.err) return {{}, text.err};
  return Bytes(text.value.begin(), text.value.end());
}

// "custom/<route>/<endpoint>" with the data at the context's height.
errors::Result<Bytes> QueryCustom(const context::CLIContext& ctx, const std::string& route, const char* endpoint,
                                  const Bytes& data) {
  // A route "staking" and an endpoint "pool" would give the path "custom/staking/pool". Neither
  // part is escaped or checked here.
  auto res = ctx.QueryWithData(format::Sprintf("custom/%s/%s", route, endpoint), data);
  if (res.err) return {{}, res.err};
  return std::move(res.value.value);
}

// Decodes a JSON answer into T and prints it.
template <class T>
errors::Error PrintJSONAnswer(const context::CLIContext& ctx, const Bytes& answer) {
  // T must be default-constructible and known to the JSON codec. The answer is decoded fully
  // before anything is printed, so a malformed answer yields an error and no partial output.
  T out;
  if (auto err = amino::json::UnmarshalJSON(*ctx.Codec, std::string(answer.begin(), answer.end()), &out)) return err;
  return ctx.PrintOutput(out);
}

// A custom query whose request is built from the arguments and whose answer
// is codec JSON of T.
template <class T, class Build>
errors::Error RunCustomJSON(const std::string& route, const CodecPtr& cdc, const char* endpoint, Build build,
                            const zcli::Args& args) {
  auto ctx = NewContext(cdc);
  // The request is built before anything is sent, so a bad address ends the command without a
  // query. The builders below capture by reference, which holds because build is called here,
  // within the caller's lifetime, and is not stored.
  auto data = build(args);
  if (data.err) return data.err;
  auto answer = QueryCustom(ctx, route, endpoint, data.value);
  if (answer.err) return answer.err;
  return PrintJSONAnswer<T>(ctx, answer.value);
}

// The help texts of one command, filled by position in each builder below. The pointers are not
// copied by this struct, so they must outlive the call to NewQueryCommand; string literals do. The
// text in use must begin with the command word followed by a blank or by nothing, because the
// example line is cut from it.
struct CommandText {
  const char* use;
  const char* short_help;
  const char* description;
  const char* example_args;  // empty: the command takes none
};

// Fills in what the commands have in common and derives the long help from the short texts. The
// number of arguments is checked by the validator given in args, which is why the run handlers
// index their arguments without looking at the size.
zcli::CommandPtr NewQueryCommand(const CommandText& text, zcli::ArgsValidator args, zcli::CmdFunc run) {
  std::string example_args = text.example_args;
  if (example_args.empty()) {
    // Without arguments the use text is the whole example, as in "query staking params".
    example_args = std::string(text.use);
  } else {
    std::string use = text.use;
    // Keeps the command word and replaces the placeholders: "validator [validator-addr]" is cut at
    // the first blank to "validator", and the example address follows. With no blank, find returns
    // npos and substr keeps the whole text.
    example_args = use.substr(0, use.find(' ')) + " " + example_args;
  }
  return zcli::NewCommand({
      .use = text.use,
      .short_help = text.short_help,
      .long_help = LongHelp(text.description, example_args),
      .args = std::move(args),
      .run = std::move(run),
  });
}

// Used in help texts only. The commands with two or three addresses spell them out in their own
// literals, so a change here must be repeated there.
constexpr char kExampleDelegator[] = "halden1gghjut3ccd8ay0zduzj64hwre2fxs9ld75ru9p";
constexpr char kExampleValidator[] = "haldenvaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj";

}  // namespace

// Puts the query commands under one parent. The same store_key goes to every child, whether the
// child uses it as a store name or as a route.
zcli::CommandPtr GetQueryCmd(const std::string& store_key, const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = std::string(stypes::kQuerierRoute),
      .short_help = "Querying commands for the staking module",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = ::zyx::sdk::client::ValidateCmd,
  });
  // A new command must be added to this list to be reachable. The children pass through
  // GetCommands first, so one attached to cmd directly would go without that step.
  for (const auto& child : ::zyx::sdk::client::flags::GetCommands({
           GetCmdQueryDelegation(store_key, cdc),
           GetCmdQueryDelegations(store_key, cdc),
           GetCmdQueryUnbondingDelegation(store_key, cdc),
           GetCmdQueryUnbondingDelegations(store_key, cdc),
           GetCmdQueryRedelegation(store_key, cdc),
           GetCmdQueryRedelegations(store_key, cdc),
           GetCmdQueryValidator(store_key, cdc),
           GetCmdQueryValidators(store_key, cdc),
           GetCmdQueryValidatorDelegations(store_key, cdc),
           GetCmdQueryValidatorUnbondingDelegations(store_key, cdc),
           GetCmdQueryValidatorRedelegations(store_key, cdc),
           GetCmdQueryHistoricalInfo(store_key, cdc),
           GetCmdQueryParams(store_key, cdc),
           GetCmdQueryPool(store_key, cdc),
       })) {
    cmd->AddCommand(child);
  }
  return cmd;
}

// ------------------------------------------------------------ store reads

zcli::CommandPtr GetCmdQueryValidator(const std::string& store_name, const CodecPtr& cdc) {
  // The handler outlives this call, and both parameters are references, so the name and the codec
  // pointer are captured by value. The other builders do the same.
  return NewQueryCommand(
      {"validator [validator-addr]", "Query a validator", "Query details about an individual validator.",
       kExampleValidator},
      zcli::ExactArgs(1), [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = NewContext(cdc);
        auto addr = ValAddressFromBech32(args[0]);
        if (addr.err) return addr.err;
        // Reads the record straight from the store under the validator's key, so the result is the
        // stored binary form and not codec JSON.
        auto res = ctx.QueryStore(stypes::GetValidatorKey(addr.value), store_name);
        if (res.err) return res.err;
        // An unknown validator shows up as an empty value without an error. It has to be caught
        // before decoding, or the user would get the decoder's result for empty input in place of
        // this message.
        if (res.value.value.empty()) {
          return format::Errorf("no validator found with address %s", addr.value.String());
        }
        auto validator = stypes::UnmarshalValidator(*cdc, res.value.value);
        if (validator.err) return validator.err;
        return ctx.PrintOutput(validator.value);
      });
}

zcli::CommandPtr GetCmdQueryValidators(const std::string& store_name, const CodecPtr& cdc) {
  return NewQueryCommand(
      {"validators", "Query for all validators", "Query details about all validators on a network.", ""},
      zcli::NoArgs(), [store_name, cdc](zcli::Command&, const zcli::Args&) -> errors::Error {
        auto ctx = NewContext(cdc);
        // Fetches all pairs under the validators prefix in one query; there is no paging or limit.
        auto res = ctx.QuerySubspace(stypes::ValidatorsKeyPrefix(), store_name);
        if (res.err) return res.err;
        // No pair: the list stays absent and prints as null.
        std::optional<std::vector<stypes::Validator>> validators;
        for (const auto& pair : res.value.pairs) {
          // A pair without a value is decoded as empty bytes, so it is left to the decoder to
          // judge and is not skipped.
          auto validator = stypes::UnmarshalValidator(*cdc, pair.Value.value_or(Bytes{}));
          // One record that can't be decoded ends the command, and the validators decoded so far
          // are not printed.
          if (validator.err) return validator.err;
          // The list is created with the first validator, so once present it is never empty. The
          // validators keep the order in which the store returned them.
          if (!validators) validators.emplace();
          validators->push_back(std::move(validator.value));
        }
        return ctx.PrintOutput(validators);
      });
}

// ------------------------------------------------------------ custom queries

zcli::CommandPtr GetCmdQueryDelegation(const std::string& store_name, const CodecPtr& cdc) {
  return NewQueryCommand(
      {"delegation [delegator-addr] [validator-addr]", "Query a delegation based on address and validator address",
       "Query delegations for an individual delegator on an individual validator.",
       "halden1gghjut3ccd8ay0zduzj64hwre2fxs9ld75ru9p haldenvaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj"},
      zcli::ExactArgs(2), [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        // The template argument is the type the endpoint's JSON answer is decoded into, so it must
        // change together with the endpoint constant.
        return RunCustomJSON<stypes::DelegationResponse>(
            store_name, cdc, stypes::kQueryDelegation,
            [&](const zcli::Args& a) -> errors::Result<Bytes> {
              // The delegator is parsed first, so with two bad addresses its error is the one
              // shown. The unbonding-delegation command reports the validator's error in that
              // case.
              auto del = AccAddressFromBech32(a[0]);
              if (del.err) return {{}, del.err};
              auto val = ValAddressFromBech32(a[1]);
              if (val.err) return {{}, val.err};
              return EncodeRequest(cdc, stypes::NewQueryBondsParams(del.value, val.value));
            },
            args);
      });
}

zcli::CommandPtr GetCmdQueryDelegations(const std::string& store_name, const CodecPtr& cdc) {
  return NewQueryCommand(
      {"delegations [delegator-addr]", "Query all delegations made by one delegator",
       "Query delegations for an individual delegator on all validators.", kExampleDelegator},
      zcli::ExactArgs(1), [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        // The answer is a list, decoded and printed as one value.
        return RunCustomJSON<stypes::DelegationResponses>(
            store_name, cdc, stypes::kQueryDelegatorDelegations,
            [&](const zcli::Args& a) -> errors::Result<Bytes> {
              auto del = AccAddressFromBech32(a[0]);
              if (del.err) return {{}, del.err};
              // Only the delegator goes into the request, so the answer is not narrowed to a
              // validator. The unbonding-delegations command sends the same kind of record to
              // another endpoint.
              return EncodeRequest(cdc, stypes::QueryDelegatorParams{del.value});
            },
            args);
      });
}

zcli::CommandPtr GetCmdQueryUnbondingDelegation(const std::string& store_name, const CodecPtr& cdc) {
  return NewQueryCommand(
      {"unbonding-delegation [delegator-addr] [validator-addr]",
       "Query an unbonding-delegation record based on delegator and validator address",
       "Query unbonding delegations for an individual delegator on an individual validator.",
       "halden1gghjut3ccd8ay0zduzj64hwre2fxs9ld75ru9p haldenvaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj"},
      zcli::ExactArgs(2), [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = NewContext(cdc);
        // The validator (second argument) is read first.
        auto val = ValAddressFromBech32(args[1]);
        // The order decides which error is shown when both addresses are bad: here it is the
        // validator's, although the delegator comes first on the command line.
        if (val.err) return val.err;
        auto del = AccAddressFromBech32(args[0]);
        if (del.err) return del.err;
        // The request is JSON, as for the other custom queries, and carries the same record as the
        // delegation command; only the answer differs in form.
        auto data = EncodeRequest(cdc, stypes::NewQueryBondsParams(del.value, val.value));
        if (data.err) return data.err;
        auto answer = QueryCustom(ctx, store_name, stypes::kQueryUnbondingDelegation, data.value);
        if (answer.err) return answer.err;
        // This endpoint answers in length-prefixed binary.
        auto ubd = stypes::UnmarshalUBD(*cdc, answer.value);
        // This takes the place of PrintJSONAnswer, whose JSON decoder does not fit a binary
        // answer.
        if (ubd.err) return ubd.err;
        return ctx.PrintOutput(ubd.value);
      });
}

zcli::CommandPtr GetCmdQueryUnbondingDelegations(const std::string& store_name, const CodecPtr& cdc) {
  return NewQueryCommand(
      {"unbonding-delegations [delegator-addr]", "Query all unbonding-delegations records for one delegator",
       "Query unbonding delegations for an individual delegator.", kExampleDelegator},
      zcli::ExactArgs(1), [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        // The answer is JSON here, unlike that of the single-record command above, so the shared
        // path fits.
        return RunCustomJSON<stypes::UnbondingDelegations>(
            store_name, cdc, stypes::kQueryDelegatorUnbondingDelegations,
            [&](const zcli::Args& a) -> errors::Result<Bytes> {
              auto del = AccAddressFromBech32(a[0]);
              if (del.err) return {{}, del.err};
              return EncodeRequest(cdc, stypes::QueryDelegatorParams{del.value});
            },
            args);
      });
}

zcli::CommandPtr GetCmdQueryRedelegation(const std::string& store_name, const CodecPtr& cdc) {
  return NewQueryCommand(
      {"redelegation [delegator-addr] [src-validator-addr] [dst-validator-addr]",
       "Query a redelegation record based on delegator and a source and destination validator address",
       "Query a redelegation record for an individual delegator between a source and destination validator.",
       "halden1gghjut3ccd8ay0zduzj64hwre2fxs9ld75ru9p haldenvaloper1l2rsakp388kuv9k8qzq6lrm9taddae7fpx59wm "
       "haldenvaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj"},
      zcli::ExactArgs(3), [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        // Three commands use this endpoint and differ in which request fields they fill. The
        // answer is therefore decoded as a list, even though this one names a single delegator,
        // source and destination.
        return RunCustomJSON<stypes::RedelegationResponses>(
            store_name, cdc, stypes::kQueryRedelegations,
            [&](const zcli::Args& a) -> errors::Result<Bytes> {
              auto del = AccAddressFromBech32(a[0]);
              if (del.err) return {{}, del.err};
              auto src = ValAddressFromBech32(a[1]);
              if (src.err) return {{}, src.err};
              auto dst = ValAddressFromBech32(a[2]);
              if (dst.err) return {{}, dst.err};
              // Source and destination have the same type, so swapping them would compile and ask
              // for the opposite direction.
              return EncodeRequest(cdc, stypes::NewQueryRedelegationParams(del.value, src.value, dst.value));
            },
            args);
      });
}

zcli::CommandPtr GetCmdQueryRedelegations(const std::string& store_name, const CodecPtr& cdc) {
  return NewQueryCommand(
      {"redelegations [delegator-addr]", "Query all redelegations records for one delegator",
       "Query all redelegation records for an individual delegator.", kExampleDelegator},
      zcli::ExactArgs(1), [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        return RunCustomJSON<stypes::RedelegationResponses>(
            store_name, cdc, stypes::kQueryRedelegations,
            [&](const zcli::Args& a) -> errors::Result<Bytes> {
              auto del = AccAddressFromBech32(a[0]);
              if (del.err) return {{}, del.err};
              // Only the delegator is set; the source and destination addresses keep their default
              // values. That is what sets this request apart from the one the redelegation command
              // sends to the same endpoint.
              stypes::QueryRedelegationParams params;
              params.DelegatorAddr = del.value;
              return EncodeRequest(cdc, params);
            },
            args);
      });
}

zcli::CommandPtr GetCmdQueryValidatorDelegations(const std::string& store_name, const CodecPtr& cdc) {
  return NewQueryCommand(
      {"delegations-to [validator-addr]", "Query all delegations made to one validator",
       "Query delegations on an individual validator.", kExampleValidator},
      zcli::ExactArgs(1), [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        // The counterpart of the delegations command, asked from the validator's side: another
        // endpoint and request record, but the same answer type.
        return RunCustomJSON<stypes::DelegationResponses>(
            store_name, cdc, stypes::kQueryValidatorDelegations,
            [&](const zcli::Args& a) -> errors::Result<Bytes> {
              auto val = ValAddressFromBech32(a[0]);
              if (val.err) return {{}, val.err};
              return EncodeRequest(cdc, stypes::QueryValidatorParams{val.value});
            },
            args);
      });
}

zcli::CommandPtr GetCmdQueryValidatorUnbondingDelegations(const std::string& store_name, const CodecPtr& cdc) {
  return NewQueryCommand(
      {"unbonding-delegations-from [validator-addr]", "Query all unbonding delegatations from a validator",
       "Query delegations that are unbonding _from_ a validator.", kExampleValidator},
      zcli::ExactArgs(1), [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        return RunCustomJSON<stypes::UnbondingDelegations>(
            store_name, cdc, stypes::kQueryValidatorUnbondingDelegations,
            [&](const zcli::Args& a) -> errors::Result<Bytes> {
              auto val = ValAddressFromBech32(a[0]);
              if (val.err) return {{}, val.err};
              // Carries the validator alone, in the same record that delegations-to sends; the
              // endpoint decides that unbonding entries come back.
              return EncodeRequest(cdc, stypes::QueryValidatorParams{val.value});
            },
            args);
      });
}

zcli::CommandPtr GetCmdQueryValidatorRedelegations(const std::string& store_name, const CodecPtr& cdc) {
  return NewQueryCommand(
      {"redelegations-from [validator-addr]", "Query all outgoing redelegatations from a validator",
       "Query delegations that are redelegating _from_ a validator.", kExampleValidator},
      zcli::ExactArgs(1), [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        return RunCustomJSON<stypes::RedelegationResponses>(
            store_name, cdc, stypes::kQueryRedelegations,
            [&](const zcli::Args& a) -> errors::Result<Bytes> {
              auto val = ValAddressFromBech32(a[0]);
              if (val.err) return {{}, val.err};
              stypes::QueryRedelegationParams params;
              // Filled as the source, so the query is about redelegations leaving this validator.
              // Setting the destination field would ask about arriving ones.
              params.SrcValidatorAddr = val.value;
              return EncodeRequest(cdc, params);
            },
            args);
      });
}

zcli::CommandPtr GetCmdQueryHistoricalInfo(const std::string& store_name, const CodecPtr& cdc) {
  return NewQueryCommand(
      {"historical-info [height]", "Query historical info at given height", "Query historical info at given height.",
       "5"},
      zcli::ExactArgs(1), [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        // Checked before anything is sent; a negative height has no parse
        // error to show.
        auto height = sdk::types::rest::ParseDecimalInt(args[0]);
        // Text that is not a decimal integer ends here, with the parser's reason appended to the
        // message.
        if (height.err) {
          return format::Errorf("height argument provided must be a non-negative-integer: %v", height.err);
        }
        // The parser accepts a sign, so "-1" gets this far and is refused here, while 0 passes.
        if (height.value < 0) {
          // The message is the same as above, with the literal <nil> standing where the parse
          // error would be.
          return errors::Error::New("height argument provided must be a non-negative-integer: <nil>");
        }
        // The builder ignores its arguments and uses the height parsed above, so the text is not
        // parsed a second time.
        return RunCustomJSON<stypes::HistoricalInfo>(
            store_name, cdc, stypes::kQueryHistoricalInfo,
            [&](const zcli::Args&) { return EncodeRequest(cdc, stypes::NewQueryHistoricalInfoParams(height.value)); },
            args);
      });
}

zcli::CommandPtr GetCmdQueryParams(const std::string& store_name, const CodecPtr& cdc) {
  return NewQueryCommand(
      {"params", "Query the current staking parameters information", "Query values set as staking parameters.", ""},
      zcli::NoArgs(), [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        // This endpoint takes no request, so the data is empty. The lambda's return type must be
        // written out: a bare Bytes{} would make it return Bytes, which lacks the err and value
        // members that RunCustomJSON reads.
        return RunCustomJSON<stypes::Params>(
            store_name, cdc, stypes::kQueryParameters,
            [](const zcli::Args&) -> errors::Result<Bytes> { return Bytes{}; }, args);
      });
}

zcli::CommandPtr GetCmdQueryPool(const std::string& store_name, const CodecPtr& cdc) {
  return NewQueryCommand(
      {"pool", "Query the current staking pool values", "Query values for amounts stored in the staking pool.", ""},
      zcli::NoArgs(), [store_name, cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        // Sends empty data as the params command does, and needs the written return type for the
        // same reason.
        return RunCustomJSON<stypes::Pool>(
            store_name, cdc, stypes::kQueryPool, [](const zcli::Args&) -> errors::Result<Bytes> { return Bytes{}; },
            args);
      });
}

}  // namespace zyx::sdk::staking::client::cli
