/*
 * Serves distribution queries and builds unsigned transactions over HTTP. A GET handler parses the
 * height and path addresses, encodes a params record, queries the node and writes the answer with
 * its height; a POST handler reads the body through ReadTxReq, builds messages, checks them and
 * passes them to WriteGenerateStdTxResponse. The helpers that take a ResponseWriter and return a
 * success flag write the error response themselves, so on false a handler must return without
 * writing again. Handlers capture their context by value, since they run after registration has
 * returned, and share no mutable state.
 */
#include "framework/chain-app/x/distribution/client/rest/rest.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/distribution/client/common/common.h"
#include "framework/chain-app/x/distribution/types/genesis.h"
#include "framework/chain-app/x/distribution/types/msgs.h"
#include "framework/chain-app/x/distribution/types/proposal.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::distribution::client::rest {

namespace {

namespace sdkrest = ::zyx::sdk::types::rest;
namespace authutils = ::zyx::sdk::auth::client::utils;
using sdkrest::Request;
using sdkrest::ResponseWriter;
using sdkrest::WriteErrorResponse;
using ::zyx::sdk::auth::types::MsgPtr;
using ::zyx::sdk::client::router::HandlerFunc;

// Reads the path variable by the name used in the route patterns, so "delegatorAddr" must stay the
// same here and in the registration functions. When the flag is false the address is empty and a
// 400 has been written.
std::pair<sdk::types::AccAddress, bool> checkDelegatorAddressVar(ResponseWriter& w, Request& r) {
  auto addr = sdk::types::AccAddressFromBech32(r.Var("delegatorAddr"));
  if (addr.err) {
    WriteErrorResponse(w, 400, addr.err.what());
    return {{}, false};
  }
  return {std::move(addr.value), true};
}

// Counterpart for "validatorAddr", with the same contract: a false flag means the 400 is already
// written.
std::pair<sdk::types::ValAddress, bool> checkValidatorAddressVar(ResponseWriter& w, Request& r) {
  auto addr = sdk::types::ValAddressFromBech32(r.Var("validatorAddr"));
  if (addr.err) {
    WriteErrorResponse(w, 400, addr.err.what());
    return {{}, false};
  }
  return {std::move(addr.value), true};
}

std::pair<common::RawAnswer, bool> checkResponseQueryDelegationRewards(
    ResponseWriter& w, const CLIContext& ctx, const std::string& query_route, const std::string& del,
    const std::string& val) {
  // Address parsing, encoding and the node query all report through this one error, so the status
  // cannot tell them apart. A handler that wants 400 for a malformed address has to parse it
  // before calling this.
  auto res = common::QueryDelegationRewards(ctx, query_route, del, val);
  if (res.err) {
    WriteErrorResponse(w, 500, res.err.what());
    return {{}, false};
  }
  return {std::move(res.value), true};
}

// The record as codec JSON with the context's codec; answered with `status` on failure.
template <class T>
bool EncodeParams(ResponseWriter& w, const CLIContext& ctx, const T& params, int status, const char* prefix,
                  std::vector<uint8_t>* out) {
  // The caller picks the status, which covers a missing codec as well as a failed encoding. The
  // prefix is applied to encoding failures only.
  if (!ctx.Codec) {
    WriteErrorResponse(w, status, "no codec set in the client context");
    return false;
  }
  auto data = amino::json::MarshalJSON(*ctx.Codec, params);
  if (data.err) {
    WriteErrorResponse(
        w, status,
        prefix == nullptr ? std::string(data.err.what()) : format::Sprintf("%s: %s", prefix, data.err.what()));
    return false;
  }
  // Written only on success, replacing whatever the buffer held; on failure it is left as the
  // caller passed it.
  out->assign(data.value.begin(), data.value.end());
  return true;
}

// Decodes a node's answer into a typed value. Failures are answered with 500 because the bytes
// come from the node, not from the client's request.
template <class T>
bool DecodeAnswer(ResponseWriter& w, const CLIContext& ctx, const std::vector<uint8_t>& bytes, T* out) {
  if (!ctx.Codec) {
    WriteErrorResponse(w, 500, "no codec set in the client context");
    return false;
  }
  if (auto err = amino::json::UnmarshalJSON(*ctx.Codec, std::string(bytes.begin(), bytes.end()), out)) {
    WriteErrorResponse(w, 500, err.what());
    return false;
  }
  return true;
}

std::string Path(const std::string& route, const char* name) { return format::Sprintf("custom/%s/%s", route, name); }

// ---------------------------------------------------------------- GET

HandlerFunc delegatorRewardsHandlerFn(const CLIContext& registered, const std::string& query_route) {
  // The lambda copies the registered context and the route, as both parameters are references that
  // may be gone when a request arrives. Each request then works on the context returned by the
  // height parser, leaving the captured one as it was.
  return [registered, query_route](ResponseWriter& w, Request& r) {
    // The height is handled before the address, so a request with both wrong is answered for the
    // height. Several handlers below do it the other way round, and swapping the order changes
    // which error the client sees.
    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;
    auto [del, del_ok] = checkDelegatorAddressVar(w, r);
    if (!del_ok) return;
    std::vector<uint8_t> data;
    // An encoding failure answers 400 with a prefix here, while the other two callers of
    // EncodeParams use 500 and no prefix.
    if (!EncodeParams(w, ctx, types::QueryDelegatorParams{del}, 400, "failed to marshal params", &data)) return;
    sdkrest::QueryAndRespond(w, ctx, Path(query_route, types::kQueryDelegatorTotalRewards), data);
  };
}

HandlerFunc delegationRewardsHandlerFn(const CLIContext& registered, const std::string& query_route) {
  return [registered, query_route](ResponseWriter& w, Request& r) {
    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;
    // The texts go to the query function unchecked: a bad one answers 500.
    auto [res, res_ok] =
        checkResponseQueryDelegationRewards(w, ctx, query_route, r.Var("delegatorAddr"), r.Var("validatorAddr"));
    if (!res_ok) return;
    // The answer's bytes are passed on without decoding. The context is given the height the node
    // answered at, which need not be the one the client asked for.
    sdkrest::PostProcessResponse(w, ctx.WithHeight(res.height), res.value);
  };
}

HandlerFunc delegatorWithdrawalAddrHandlerFn(const CLIContext& registered, const std::string& query_route) {
  return [registered, query_route](ResponseWriter& w, Request& r) {
    // The address is checked first, so a malformed one is answered without looking at the height.
    auto [del, del_ok] = checkDelegatorAddressVar(w, r);
    if (!del_ok) return;
    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;
    std::vector<uint8_t> data;
    if (!EncodeParams(w, ctx, types::QueryDelegatorWithdrawAddrParams{del}, 500, nullptr, &data)) return;
    sdkrest::QueryAndRespond(w, ctx, format::Sprintf("custom/%s/withdraw_addr", query_route), data);
  };
}

// Combines two node queries, commission and then self-bond rewards, into one ValidatorDistInfo.
// They run one after the other with the same request context, and a failure in either ends the
// request with an error instead of a partial record.
HandlerFunc validatorInfoHandlerFn(const CLIContext& registered, const std::string& query_route) {
  return [registered, query_route](ResponseWriter& w, Request& r) {
    auto [val, val_ok] = checkValidatorAddressVar(w, r);
    if (!val_ok) return;
    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;
    // Returns bytes without a height, so the height of the final response has to come from the
    // rewards query.
    auto commission_bz = common::QueryValidatorCommission(ctx, query_route, val);
    if (commission_bz.err) return WriteErrorResponse(w, 500, commission_bz.err.what());
    sdk::types::DecCoins commission;
    if (!DecodeAnswer(w, ctx, commission_bz.value, &commission)) return;
    // Same bytes, different address type: the operator's account is treated as a delegator to its
    // own validator, which makes the rewards query below return the self-bond rewards.
    const sdk::types::AccAddress operator_addr(val.Bytes());
    auto [rewards_res, rewards_ok] =
        checkResponseQueryDelegationRewards(w, ctx, query_route, operator_addr.String(), val.String());
    if (!rewards_ok) return;
    sdk::types::DecCoins rewards;
    if (!DecodeAnswer(w, ctx, rewards_res.value, &rewards)) return;
    // Initialised by position: operator, rewards, commission. The last two have the same type, so
    // swapping them would still compile and would exchange the two amounts in the response.
    const ValidatorDistInfo info{operator_addr, std::move(rewards), std::move(commission)};
    // The codec is known to be set at this point, because DecodeAnswer has already returned true
    // with this same context.
    auto out = amino::json::MarshalJSON(*ctx.Codec, info);
    if (out.err) return WriteErrorResponse(w, 500, out.err.what());
    sdkrest::PostProcessResponse(w, ctx.WithHeight(rewards_res.height), out.value);
  };
}

// Asks for the rewards the operator earns on its own validator, not for those of all delegators.
// It is the delegation rewards query with the validator's bytes reused as the delegator address.
HandlerFunc validatorRewardsHandlerFn(const CLIContext& registered, const std::string& query_route) {
  return [registered, query_route](ResponseWriter& w, Request& r) {
    // Parsing here makes a malformed address a 400; the shared query function would have reported
    // it as 500. The parsed value is also needed to derive the operator's account address.
    auto [val, val_ok] = checkValidatorAddressVar(w, r);
    if (!val_ok) return;
    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;
    auto [res, res_ok] = checkResponseQueryDelegationRewards(
        w, ctx, query_route, sdk::types::AccAddress(val.Bytes()).String(), r.Var("validatorAddr"));
    if (!res_ok) return;
    sdkrest::PostProcessResponse(w, ctx.WithHeight(res.height), res.value);
  };
}

HandlerFunc outstandingRewardsHandlerFn(const CLIContext& registered, const std::string& query_route) {
  return [registered, query_route](ResponseWriter& w, Request& r) {
    auto [val, val_ok] = checkValidatorAddressVar(w, r);
    if (!val_ok) return;
    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;
    std::vector<uint8_t> data;
    if (!EncodeParams(w, ctx, types::QueryValidatorOutstandingRewardsParams{val}, 500, nullptr, &data)) return;
    // QueryAndRespond takes over from here with the path and encoded params, so nothing may be
    // written to the response after it.
    sdkrest::QueryAndRespond(w, ctx, format::Sprintf("custom/%s/validator_outstanding_rewards", query_route), data);
  };
}

// The route argument is ignored and the path is fixed to "distribution", so registering under
// another route does not move this query. The query takes no parameters, hence the empty request
// data.
HandlerFunc paramsHandlerFn(const CLIContext& registered, const std::string& /*query_route*/) {
  return [registered](ResponseWriter& w, Request& r) {
    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;
    sdkrest::QueryAndRespond(w, ctx, format::Sprintf("custom/%s/%s", "distribution", types::kQueryParams), {});
  };
}

HandlerFunc communityPoolHandler(const CLIContext& registered, const std::string& query_route) {
  return [registered, query_route](ResponseWriter& w, Request& r) {
    auto [ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, registered, r);
    if (!ok) return;
    // Sent with empty data, as the pool is not tied to an address, so the codec is first needed
    // when the answer is decoded.
    auto res = ctx.QueryWithData(format::Sprintf("custom/%s/community_pool", query_route), {});
    if (res.err) return WriteErrorResponse(w, 500, res.err.what());
    sdk::types::DecCoins pool;
    if (!DecodeAnswer(w, ctx, res.value.value, &pool)) return;
    // Unlike the rewards handlers, this passes the decoded coins rather than the raw bytes, so an
    // answer that is not a valid coin list becomes a 500 instead of reaching the client.
    sdkrest::PostProcessResponse(w, ctx.WithHeight(res.value.height), pool);
  };
}

// ---------------------------------------------------------------- POST

// Decodes the body, sanitizes and checks base_req; false when answered.
template <class Req>
bool ReadTxReq(ResponseWriter& w, Request& r, const CLIContext& ctx, Req* req) {
  // Must come before ReadRESTReq, whose argument dereferences the codec.
  if (!ctx.Codec) {
    WriteErrorResponse(w, 500, "no codec set in the client context");
    return false;
  }
  if (!sdkrest::ReadRESTReq(w, r, *ctx.Codec, req)) return false;
  // The sanitized copy replaces the original before validation, so the check and the later
  // transaction building see the same values. Any Req type used here needs a BaseReq member.
  req->BaseReq = req->BaseReq.Sanitize();
  return req->BaseReq.ValidateBasic(w);
}

HandlerFunc withdrawDelegatorRewardsHandlerFn(const CLIContext& ctx, const std::string& query_route) {
  return [ctx, query_route](ResponseWriter& w, Request& r) {
    withdrawRewardsReq req;
    // Body and base_req are dealt with before the path address, so a request with both wrong is
    // answered for the body. The other POST handlers keep this order too.
    if (!ReadTxReq(w, r, ctx, &req)) return;
    auto [del, ok] = checkDelegatorAddressVar(w, r);
    if (!ok) return;
    // This POST handler queries the node, to learn which validators the delegator has; that is why
    // it needs the query route. Failures answer 500, including a message that fails its own check,
    // since the call returns a single error for all causes.
    auto msgs = common::WithdrawAllDelegatorRewards(ctx, query_route, del);
    if (msgs.err) return WriteErrorResponse(w, 500, msgs.err.what());
    authutils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, msgs.value);
  };
}

HandlerFunc withdrawDelegationRewardsHandlerFn(const CLIContext& ctx) {
  return [ctx](ResponseWriter& w, Request& r) {
    withdrawRewardsReq req;
    if (!ReadTxReq(w, r, ctx, &req)) return;
    auto [del, del_ok] = checkDelegatorAddressVar(w, r);
    if (!del_ok) return;
    auto [val, val_ok] = checkValidatorAddressVar(w, r);
    if (!val_ok) return;
    // Both addresses come from the path, so exactly one message is built and no query is made. The
    // body supplies only base_req.
    auto msg = std::make_shared<types::MsgWithdrawDelegatorReward>(types::NewMsgWithdrawDelegatorReward(del, val));
    if (auto err = msg->ValidateBasic()) return WriteErrorResponse(w, 400, err.what());
    authutils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, {msg});
  };
}

HandlerFunc setDelegatorWithdrawalAddrHandlerFn(const CLIContext& ctx) {
  return [ctx](ResponseWriter& w, Request& r) {
    setWithdrawalAddrReq req;
    if (!ReadTxReq(w, r, ctx, &req)) return;
    auto [del, ok] = checkDelegatorAddressVar(w, r);
    if (!ok) return;
    auto msg =
        std::make_shared<types::MsgSetWithdrawAddress>(types::NewMsgSetWithdrawAddress(del, req.WithdrawAddress));
    if (auto err = msg->ValidateBasic()) return WriteErrorResponse(w, 400, err.what());
    authutils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, {msg});
  };
}

HandlerFunc withdrawValidatorRewardsHandlerFn(const CLIContext& ctx) {
  return [ctx](ResponseWriter& w, Request& r) {
    withdrawRewardsReq req;
    if (!ReadTxReq(w, r, ctx, &req)) return;
    auto [val, ok] = checkValidatorAddressVar(w, r);
    if (!ok) return;
    // Yields two messages for one transaction, commission first. No node is asked, so an error can
    // only come from the message checks and is answered with 400.
    auto msgs = common::WithdrawValidatorRewardsAndCommission(val);
    if (msgs.err) return WriteErrorResponse(w, 400, msgs.err.what());
    authutils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, msgs.value);
  };
}

HandlerFunc fundCommunityPoolHandlerFn(const CLIContext& ctx, types::Copy copy) {
  return [ctx, copy](ResponseWriter& w, Request& r) {
    fundCommunityPoolReq req;
    if (!ReadTxReq(w, r, ctx, &req)) return;
    // This route has no address in its path, so the sender of the funds is the From text of
    // base_req. It is parsed here because the message needs an address, not a text.
    auto from = sdk::types::AccAddressFromBech32(req.BaseReq.From);
    if (from.err) return WriteErrorResponse(w, 400, from.err.what());
    // The only handler that takes the Copy value given at registration; it is handed to the
    // message constructor.
    auto msg =
        std::make_shared<types::MsgFundCommunityPool>(types::NewMsgFundCommunityPool(req.Amount, from.value, copy));
    if (auto err = msg->ValidateBasic()) return WriteErrorResponse(w, 400, err.what());
    authutils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, {msg});
  };
}

// Wraps a spend proposal in a governance submit message. The route has no path variables:
// recipient, proposer and both coin amounts come from the body.
HandlerFunc postProposalHandlerFn(const CLIContext& ctx) {
  return [ctx](ResponseWriter& w, Request& r) {
    CommunityPoolSpendProposalReq req;
    if (!ReadTxReq(w, r, ctx, &req)) return;
    auto content = std::make_shared<types::CommunityPoolSpendProposal>(
        types::NewCommunityPoolSpendProposal(req.Title, req.Description, req.Recipient, req.Amount));
    // The Amount went into the content as what the proposal asks to spend, whereas Deposit belongs
    // to the submit message. The content pointer is moved in, so it must not be used afterwards.
    auto msg = std::make_shared<gov::types::MsgSubmitProposal>(
        gov::types::NewMsgSubmitProposal(std::move(content), req.Deposit, req.Proposer));
    if (auto err = msg->ValidateBasic()) return WriteErrorResponse(w, 400, err.what());
    authutils::WriteGenerateStdTxResponse(w, ctx, req.BaseReq, {msg});
  };
}

// The names in braces are the keys the handlers pass to r.Var, so a rename in a pattern must be
// made in the address helpers and in the handlers that read the variables directly.
void registerQueryRoutes(const CLIContext& ctx, Router& r, const std::string& query_route) {
  r.HandleFunc("/distribution/delegators/{delegatorAddr}/rewards", delegatorRewardsHandlerFn(ctx, query_route))
      .Methods("GET");
  r.HandleFunc(
       "/distribution/delegators/{delegatorAddr}/rewards/{validatorAddr}", delegationRewardsHandlerFn(ctx, query_route))
      .Methods("GET");
  r.HandleFunc(
       "/distribution/delegators/{delegatorAddr}/withdraw_address", delegatorWithdrawalAddrHandlerFn(ctx, query_route))
      .Methods("GET");
  r.HandleFunc("/distribution/validators/{validatorAddr}", validatorInfoHandlerFn(ctx, query_route)).Methods("GET");
  r.HandleFunc("/distribution/validators/{validatorAddr}/rewards", validatorRewardsHandlerFn(ctx, query_route))
      .Methods("GET");
  r.HandleFunc(
       "/distribution/validators/{validatorAddr}/outstanding_rewards", outstandingRewardsHandlerFn(ctx, query_route))
      .Methods("GET");
  r.HandleFunc("/distribution/parameters", paramsHandlerFn(ctx, query_route)).Methods("GET");
  r.HandleFunc("/distribution/community_pool", communityPoolHandler(ctx, query_route)).Methods("GET");
}

// These paths also exist as GET routes, so the Methods call is what separates building a
// transaction from a query on the same path. Only the withdraw-all handler needs the query route,
// and only the fund handler needs copy.
void registerTxRoutes(const CLIContext& ctx, Router& r, const std::string& query_route, types::Copy copy) {
  r.HandleFunc("/distribution/delegators/{delegatorAddr}/rewards", withdrawDelegatorRewardsHandlerFn(ctx, query_route))
      .Methods("POST");
  r.HandleFunc(
       "/distribution/delegators/{delegatorAddr}/rewards/{validatorAddr}", withdrawDelegationRewardsHandlerFn(ctx))
      .Methods("POST");
  r.HandleFunc("/distribution/delegators/{delegatorAddr}/withdraw_address", setDelegatorWithdrawalAddrHandlerFn(ctx))
      .Methods("POST");
  r.HandleFunc("/distribution/validators/{validatorAddr}/rewards", withdrawValidatorRewardsHandlerFn(ctx))
      .Methods("POST");
  r.HandleFunc("/distribution/community_pool", fundCommunityPoolHandlerFn(ctx, copy)).Methods("POST");
}

}  // namespace

void RegisterRoutes(const CLIContext& ctx, Router& r, const std::string& query_route, types::Copy copy) {
  // Both groups get the same context; the GET handlers derive a per-request one from it, while the
  // POST handlers use it as registered.
  registerQueryRoutes(ctx, r, query_route);
  registerTxRoutes(ctx, r, query_route, copy);
}

gov::client::rest::ProposalRESTHandler ProposalRESTHandler(const CLIContext& ctx) {
  // Pairs the sub-route with its handler instead of registering it on a router, because governance
  // mounts it under its own path.
  return {kSubRoute, postProposalHandlerFn(ctx)};
}

}  // namespace zyx::sdk::distribution::client::rest
