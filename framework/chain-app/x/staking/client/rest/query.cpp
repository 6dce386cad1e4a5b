// The GET routes: each reads its path and query parameters, sends one
// custom staking query (or, for a delegator's transactions, transaction
// searches) and answers with the node's result and its height.
#include "framework/chain-app/x/staking/client/rest/rest.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "framework/chain-app/x/auth/client/utils/query.h"
#include "framework/chain-app/x/staking/types/delegation.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "framework/chain-app/x/staking/types/query_params.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::staking::client::rest {
namespace {

namespace sdkrest = ::zyx::sdk::types::rest;
namespace stypes = ::zyx::sdk::staking::types;
using sdk::types::AccAddress;
using sdk::types::ValAddress;
using sdkrest::Request;
using sdkrest::ResponseWriter;
using sdkrest::WriteErrorResponse;
using ::zyx::sdk::client::router::FirstValue;
using ::zyx::sdk::client::router::HandlerFunc;

// The route name is appended to one fixed prefix, so "pool" gives "custom/staking/pool", the path
// under which the node looks up its answer.
std::string QueryPath(std::string_view name) { return "custom/staking/" + std::string(name); }

// The query record as codec JSON with the context's codec.
template <class T>
errors::Result<std::vector<uint8_t>> EncodeParams(const CLIContext& ctx, const T& params) {
  // The codec pointer may be null and is dereferenced on the next line. The caller picks the
  // status for this error: 400 in PathQuery, 500 in HistoricalInfoHandler.
  if (!ctx.Codec) return errors::Error::New("no codec set");
  auto out = amino::json::MarshalJSON(*ctx.Codec, params);
  if (out.err) return out.err;
  return std::vector<uint8_t>(out.value.begin(), out.value.end());
}

// How a route turns the node's answer into its body; `ctx` carries the
// answered height.
using AnswerFunc = void (*)(ResponseWriter& w, const CLIContext& ctx, const std::vector<uint8_t>& value);

// The bytes go into the body as they are, so the node's value must already be JSON: {"ok":true}
// answered at height 42 becomes {"height":"42","result":{"ok":true}}.
void AnswerRaw(ResponseWriter& w, const CLIContext& ctx, const std::vector<uint8_t>& value) {
  sdkrest::PostProcessResponse(w, ctx, value);
}

// The node keeps an unbonding delegation in binary: decoded here so the
// body holds its JSON rather than bytes a JSON reader cannot take.
void AnswerUBD(ResponseWriter& w, const CLIContext& ctx, const std::vector<uint8_t>& value) {
  if (!ctx.Codec) return WriteErrorResponse(w, 500, "no codec set");
  auto ubd = stypes::UnmarshalUBD(*ctx.Codec, value);
  // Bytes that do not decode are the node's answer and not the caller's input, hence 500 and not
  // 400.
  if (ubd.err) return WriteErrorResponse(w, 500, ubd.err.what());
  // The decoded record is handed over instead of the bytes, and its codec JSON ends up under
  // "result".
  sdkrest::PostProcessResponse(w, ctx, ubd.value);
}

// Sends the query and answers through `answer`; a failed query answers
// `fail_status` with the error's text.
void QueryAndAnswer(ResponseWriter& w, const CLIContext& ctx, const std::string& path, const std::vector<uint8_t>& data,
                    AnswerFunc answer = AnswerRaw, int fail_status = 500) {
  // A query has one outcome for the client: either the error is written and the function returns,
  // or `answer` writes the body. Neither path falls through to the other.
  auto res = ctx.QueryWithData(path, data);
  if (res.err) return WriteErrorResponse(w, fail_status, res.err.what());
  // The height put in the body is the one the node answered at, not the one asked for: a query at
  // height 0 answered at 42 reports "42". WithHeight yields a new context, so `ctx` keeps the
  // requested height.
  answer(w, ctx.WithHeight(res.value.height), res.value.value);
}

// The shape shared by the families by delegator, by validator and by pair:
// parse the path (400), read the height (400), encode the record (400),
// query (500), answer. `parse` gives the query record from the request.
template <class Parse>
HandlerFunc PathQuery(const CLIContext& registered, std::string path, Parse parse, AnswerFunc answer = AnswerRaw) {
  // The captures are copies because the handler outlives the registering call. The lambda is not
  // mutable, so a request cannot alter the registered context or path, and its height goes into
  // `req_ctx` alone.
  return [ctx = registered, path = std::move(path), parse, answer](ResponseWriter& w, Request& r) {
    // The path is parsed before the height, so a request with both a bad address and a bad height
    // gets the address error.
    auto params = parse(r);
    if (params.err) return WriteErrorResponse(w, 400, params.err.what());
    // On failure the helper has already written the 400, so the handler just returns; another
    // write would add a second answer. With a context registered at height 9, ?height=5 queries at
    // 5, ?height=0 at 9, and no height parameter at 0.
    auto [req_ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;
    auto data = EncodeParams(req_ctx, params.value);
    if (data.err) return WriteErrorResponse(w, 400, data.err.what());
    QueryAndAnswer(w, req_ctx, path, data.value, answer);
  };
}

// The name given to Var must match the {delegatorAddr} placeholder in the route patterns. Only the
// account prefix is accepted, so a validator address in this place answers 400.
HandlerFunc QueryDelegator(const CLIContext& ctx, std::string path) {
  return PathQuery(ctx, std::move(path), [](Request& r) -> errors::Result<stypes::QueryDelegatorParams> {
    auto del = sdk::types::AccAddressFromBech32(r.Var("delegatorAddr"));
    if (del.err) return del.err;
    return stypes::QueryDelegatorParams{del.value};
  });
}

// Counterpart of QueryDelegator for {validatorAddr}: the address must carry the validator prefix,
// so an account address is refused before the node is asked.
HandlerFunc QueryValidator(const CLIContext& ctx, std::string path) {
  return PathQuery(ctx, std::move(path), [](Request& r) -> errors::Result<stypes::QueryValidatorParams> {
    auto val = sdk::types::ValAddressFromBech32(r.Var("validatorAddr"));
    if (val.err) return val.err;
    return stypes::QueryValidatorParams{val.value};
  });
}

// The delegator is checked first, so its error is the one reported when both addresses are bad.
// `answer` is open to the caller because one of the pair queries returns binary and needs
// AnswerUBD.
HandlerFunc QueryBonds(const CLIContext& ctx, std::string path, AnswerFunc answer = AnswerRaw) {
  return PathQuery(
      ctx, std::move(path),
      [](Request& r) -> errors::Result<stypes::QueryBondsParams> {
        auto del = sdk::types::AccAddressFromBech32(r.Var("delegatorAddr"));
        if (del.err) return del.err;
        auto val = sdk::types::ValAddressFromBech32(r.Var("validatorAddr"));
        if (val.err) return val.err;
        return stypes::NewQueryBondsParams(del.value, val.value);
      },
      answer);
}

// PathQuery does not fit here, since the filters are optional query parameters. The order differs
// too: the height is read first, so a bad height is reported ahead of a bad address.
HandlerFunc RedelegationsHandler(const CLIContext& registered) {
  return [ctx = registered](ResponseWriter& w, Request& r) {
    auto [req_ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;
    // A filter that is not given stays an empty address and is still sent, as "" in the JSON. With
    // no filters the node receives all three fields empty.
    stypes::QueryRedelegationParams params;
    const auto& query = r.Query();
    // Empty text counts as not given, so "?delegator=" filters nothing instead of failing to parse
    // as an address.
    if (auto text = FirstValue(query, "delegator"); !text.empty()) {
      auto a = sdk::types::AccAddressFromBech32(text);
      if (a.err) return WriteErrorResponse(w, 400, a.err.what());
      params.DelegatorAddr = a.value;
    }
    // "validator_from" is the validator the stake leaves and fills the source field;
    // "validator_to" below fills the destination. Swapping them would still parse, as both take
    // the validator prefix.
    if (auto text = FirstValue(query, "validator_from"); !text.empty()) {
      auto a = sdk::types::ValAddressFromBech32(text);
      if (a.err) return WriteErrorResponse(w, 400, a.err.what());
      params.SrcValidatorAddr = a.value;
    }
    if (auto text = FirstValue(query, "validator_to"); !text.empty()) {
      auto a = sdk::types::ValAddressFromBech32(text);
      if (a.err) return WriteErrorResponse(w, 400, a.err.what());
      params.DstValidatorAddr = a.value;
    }
    auto data = EncodeParams(req_ctx, params);
    if (data.err) return WriteErrorResponse(w, 400, data.err.what());
    QueryAndAnswer(w, req_ctx, QueryPath(stypes::kQueryRedelegations), data.value);
  };
}

HandlerFunc ValidatorsHandler(const CLIContext& registered) {
  return [ctx = registered](ResponseWriter& w, Request& r) {
    // The 0 is the limit used when the request has none, so a plain request sends page 1 and limit
    // 0. A limit of 0 written by the client is refused with 400 instead.
    auto args = sdkrest::ParsePagination(r, 0);
    if (args.err) return WriteErrorResponse(w, 400, args.err.what());
    auto [req_ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;
    std::string status = r.FormValue("status");
    // Only an empty status is replaced. Other text goes to the node as typed, with no check
    // against known statuses here.
    if (status.empty()) status = "Bonded";
    auto data = EncodeParams(req_ctx, stypes::NewQueryValidatorsParams(args.value.page, args.value.limit, status));
    if (data.err) return WriteErrorResponse(w, 400, data.err.what());
    QueryAndAnswer(w, req_ctx, QueryPath(stypes::kQueryValidators), data.value);
  };
}

// The height in the path is the subject of the query and travels in its data. The query itself
// runs at the registered context's height, so a ?height parameter has no effect on this route.
HandlerFunc HistoricalInfoHandler(const CLIContext& registered) {
  return [ctx = registered](ResponseWriter& w, Request& r) {
    auto height = sdkrest::ParseDecimalInt(r.Var("height"));
    if (height.err || height.value < 0) {
      // A negative number parses without an error, so there is no text to add and "<nil>" stands
      // in: "-1" ends in "<nil>", while "abc" ends in the parser's message. Reading what() is
      // limited to the case where an error is set.
      const std::string why = height.err ? std::string(height.err.what()) : "<nil>";
      return WriteErrorResponse(w, 400, "Must provide non-negative integer for height: " + why);
    }
    auto data = EncodeParams(ctx, stypes::NewQueryHistoricalInfoParams(height.value));
    if (data.err) return WriteErrorResponse(w, 500, data.err.what());
    // Unlike the other routes, a failed query answers 400 here, passed as `fail_status`.
    QueryAndAnswer(w, ctx, QueryPath(stypes::kQueryHistoricalInfo), data.value, AnswerRaw, 400);
  };
}

// Serves queries that take no record: the data is empty and nothing is encoded, so no codec is
// needed to send them.
HandlerFunc NoDataHandler(const CLIContext& registered, std::string path) {
  return [ctx = registered, path = std::move(path)](ResponseWriter& w, Request& r) {
    auto [req_ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;
    QueryAndAnswer(w, req_ctx, path, {});
  };
}

// The searched actions for the request's `type`: the first known word
// (bond, then unbond, then redelegate) picks one; no words pick all three;
// only unknown words pick none.
std::vector<std::string> ActionsFor(std::string_view type) {
  const auto first = type.find_first_not_of(" \t\n\r\v\f");
  // Blank text is treated like empty text. This return must come before the substr below, which
  // would throw for a start of npos.
  if (first == std::string_view::npos) {
    return {std::string(stypes::kTypeMsgDelegate), std::string(stypes::kTypeMsgUndelegate),
            std::string(stypes::kTypeMsgBeginRedelegate)};
  }
  const auto last = type.find_last_not_of(" \t\n\r\v\f");
  const std::string_view trimmed = type.substr(first, last - first + 1);
  std::vector<std::string_view> words;
  // Splits at each single space, so "x  redelegate" gives "x", "" and "redelegate"; the empty word
  // matches nothing. Tabs and line breaks are trimmed at the ends but do not separate words
  // inside.
  for (size_t start = 0;;) {
    const size_t blank = trimmed.find(' ', start);
    words.push_back(trimmed.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  // Compares whole words, so "unbond" does not count as "bond" although it contains it.
  auto has = [&](std::string_view w) {
    for (auto word : words) {
      if (word == w) return true;
    }
    return false;
  };
  // The order of these tests decides, not the order of the words: "unbond bond" picks the delegate
  // action.
  if (has("bond")) return {std::string(stypes::kTypeMsgDelegate)};
  if (has("unbond")) return {std::string(stypes::kTypeMsgUndelegate)};
  if (has("redelegate")) return {std::string(stypes::kTypeMsgBeginRedelegate)};
  return {};
}

// Encodes as its list alone, without a field name around it, so the route's body starts with "[".
struct SearchResults {
  std::vector<sdk::types::SearchTxsResult> items;
  ZYX_NEWTYPE(SearchResults, "rest.SearchResults", &SearchResults::items);
};

HandlerFunc DelegatorTxsHandler(const CLIContext& registered, TxSearchFunc search) {
  return [ctx = registered, search = std::move(search)](ResponseWriter& w, Request& r) {
    const std::string delegator = r.Var("delegatorAddr");
    // The address is checked before its text is placed in a search condition; the original text,
    // not the parsed value, is what the condition uses.
    if (auto a = sdk::types::AccAddressFromBech32(delegator); a.err) return WriteErrorResponse(w, 400, a.err.what());
    auto [req_ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;
    const auto actions = ActionsFor(FirstValue(r.Query(), "type"));
    // Unknown words alone are not an error: the route answers 204 with no body and runs no search.
    if (actions.empty()) {
      w.WriteHeader(204);
      return;
    }
    SearchResults results;
    // One search per action, since each condition list names a single action. Results are gathered
    // before anything is written, so a failure in a later search can still answer with a plain
    // error, and the earlier results are dropped.
    for (const auto& action : actions) {
      auto by_action = sdkrest::EventCondition("message.action", action);
      auto by_sender = sdkrest::EventCondition("message.sender", delegator);
      if (by_action.err) return WriteErrorResponse(w, 400, by_action.err.what());
      if (by_sender.err) return WriteErrorResponse(w, 400, by_sender.err.what());
      // Page 1 and limit 100 are fixed; the request cannot ask for further pages.
      auto found = search(req_ctx, {by_action.value, by_sender.value}, 1, 100);
      if (found.err) return WriteErrorResponse(w, 500, found.err.what());
      results.items.push_back(std::move(found.value));
    }
    if (!req_ctx.Codec) return WriteErrorResponse(w, 500, "no codec set");
    auto out = amino::json::MarshalJSON(*req_ctx.Codec, results);
    if (out.err) return WriteErrorResponse(w, 500, out.err.what());
    // The bare form leaves out the height and "result" wrapper that the other routes put around
    // their answers.
    sdkrest::PostProcessResponseBare(w, req_ctx, out.value);
  };
}

}  // namespace

void RegisterQueryRoutes(const CLIContext& ctx, Router& r, TxSearchFunc search) {
  r.HandleFunc("/staking/delegators/{delegatorAddr}/delegations",
               QueryDelegator(ctx, QueryPath(stypes::kQueryDelegatorDelegations)))
      .Methods("GET");
  r.HandleFunc("/staking/delegators/{delegatorAddr}/unbonding_delegations",
               QueryDelegator(ctx, QueryPath(stypes::kQueryDelegatorUnbondingDelegations)))
      .Methods("GET");
  // The fallback has to be set before `search` is moved into the handler, as calling an empty
  // std::function throws.
  if (!search) search = auth::client::utils::QueryTxsByEvents;
  r.HandleFunc("/staking/delegators/{delegatorAddr}/txs", DelegatorTxsHandler(ctx, std::move(search))).Methods("GET");
  r.HandleFunc("/staking/delegators/{delegatorAddr}/validators",
               QueryDelegator(ctx, QueryPath(stypes::kQueryDelegatorValidators)))
      .Methods("GET");
  r.HandleFunc("/staking/delegators/{delegatorAddr}/validators/{validatorAddr}",
               QueryBonds(ctx, QueryPath(stypes::kQueryDelegatorValidator)))
      .Methods("GET");
  r.HandleFunc("/staking/delegators/{delegatorAddr}/delegations/{validatorAddr}",
               QueryBonds(ctx, QueryPath(stypes::kQueryDelegation)))
      .Methods("GET");
  // The one route that passes AnswerUBD, because its value arrives in binary.
  r.HandleFunc("/staking/delegators/{delegatorAddr}/unbonding_delegations/{validatorAddr}",
               QueryBonds(ctx, QueryPath(stypes::kQueryUnbondingDelegation), AnswerUBD))
      .Methods("GET");
  r.HandleFunc("/staking/redelegations", RedelegationsHandler(ctx)).Methods("GET");
  r.HandleFunc("/staking/validators", ValidatorsHandler(ctx)).Methods("GET");
  r.HandleFunc("/staking/validators/{validatorAddr}", QueryValidator(ctx, QueryPath(stypes::kQueryValidator)))
      .Methods("GET");
  r.HandleFunc("/staking/validators/{validatorAddr}/delegations",
               QueryValidator(ctx, QueryPath(stypes::kQueryValidatorDelegations)))
      .Methods("GET");
  r.HandleFunc("/staking/validators/{validatorAddr}/unbonding_delegations",
               QueryValidator(ctx, QueryPath(stypes::kQueryValidatorUnbondingDelegations)))
      .Methods("GET");
  r.HandleFunc("/staking/historical_info/{height}", HistoricalInfoHandler(ctx)).Methods("GET");
  r.HandleFunc("/staking/pool", NoDataHandler(ctx, QueryPath(stypes::kQueryPool))).Methods("GET");
  r.HandleFunc("/staking/parameters", NoDataHandler(ctx, QueryPath(stypes::kQueryParameters))).Methods("GET");
}

// No search is passed, so the transactions route gets the default one. The GET restriction on the
// query routes lets the transaction routes reuse a path such as a delegator's delegations for
// POST.
void RegisterRoutes(const CLIContext& ctx, Router& r) {
  RegisterQueryRoutes(ctx, r);
  RegisterTxRoutes(ctx, r);
}

}  // namespace zyx::sdk::staking::client::rest
