// The GET routes: each reads its path and query parameters, sends one
// custom gov query and answers with the node's result. Deposits and votes
// of proposals past their deposit and voting periods, missing single votes
// and deposits, and every proposer come from the transaction history.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/chain-app/x/gov/client/rest/rest.h"
#include "framework/chain-app/x/gov/client/rest/vars.h"
#include "framework/chain-app/x/gov/client/utils/utils.h"
#include "framework/chain-app/x/gov/types/querier.h"
#include "framework/chain-app/x/gov/types/records.h"
#include "framework/chain-app/x/gov/types/status.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::gov::client::rest {
namespace {

namespace sdkrest = ::zyx::sdk::types::rest;
namespace gtypes = ::zyx::sdk::gov::types;
namespace gutils = ::zyx::sdk::gov::client::utils;
using sdk::types::AccAddress;
using sdkrest::Request;
using sdkrest::ResponseWriter;
using sdkrest::WriteErrorResponse;

std::string QueryPath(std::string_view name) { return "custom/gov/" + std::string(name); }

// The query record as compact codec JSON with the context's codec.
template <class T>
errors::Result<std::vector<uint8_t>> EncodeParams(const CLIContext& ctx, const T& params) {
  if (!ctx.Codec) return errors::Error::New("no codec set");
  auto out = amino::json::MarshalJSON(*ctx.Codec, params);
  if (out.err) return out.err;
  return std::vector<uint8_t>(out.value.begin(), out.value.end());
}

// The proposal id of the path; an empty one is refused first when
// `require` is set. On failure the 400 answer is written.
std::pair<uint64_t, bool> ProposalID(ResponseWriter& w, Request& r, bool require) {
  const std::string text = r.Var(kProposalIDVar);
  if (require && text.empty()) {
    WriteErrorResponse(w, 400, "proposalId required but not specified");
    return {0, false};
  }
  return sdkrest::ParseUint64OrReturnBadRequest(w, text);
}

// A bech32 account address from a path variable: `missing` answers an
// empty one, a bad one answers its parse error.
std::pair<AccAddress, bool> AddressVar(ResponseWriter& w, Request& r, std::string_view name, std::string_view missing) {
  const std::string text = r.Var(name);
  if (text.empty()) {
    WriteErrorResponse(w, 400, missing);
    return {{}, false};
  }
  auto addr = sdk::types::AccAddressFromBech32(text);
  if (addr.err) {
    WriteErrorResponse(w, 400, addr.err.what());
    return {{}, false};
  }
  return {addr.value, true};
}

// Sends the query and answers the node's JSON with the height it answered
// at; a failed query answers `fail_status`.
void QueryAtNodeHeight(ResponseWriter& w, const CLIContext& ctx, const std::string& path,
                       const std::vector<uint8_t>& data, int fail_status = 500) {
  auto res = ctx.QueryWithData(path, data);
  if (res.err) return WriteErrorResponse(w, fail_status, res.err.what());
  sdkrest::PostProcessResponse(w, ctx.WithHeight(res.value.height), res.value.value);
}

// Deposits and votes are kept in state only while the proposal is in its
// deposit or voting period.
bool IsActive(const gtypes::Proposal& p) {
  return p.Status == gtypes::StatusDepositPeriod || p.Status == gtypes::StatusVotingPeriod;
}

// The node answers a vote it does not hold with the zero vote, whose empty
// option text is no option; like the vote command, a decoding failure is
// not an error: the fields read before the failing one stay, in the order
// proposal id, voter, option.
struct LooseVote {
  uint64_t ProposalID = 0;
  std::string Voter;
  std::string Option;
  ZYX_RECORD(LooseVote, "rest.LooseVote", ZYX_F(ProposalID, "proposal_id"), ZYX_F(Voter, "voter"),
             ZYX_F(Option, "option"))
};

gtypes::Vote DecodeVoteLeniently(const amino::Codec& cdc, const std::vector<uint8_t>& value) {
  const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  gtypes::Vote vote;
  if (!amino::json::UnmarshalJSON(cdc, text, &vote)) return vote;
  vote = gtypes::Vote{};
  LooseVote loose;
  if (amino::json::UnmarshalJSON(cdc, text, &loose)) return vote;
  vote.ProposalID = loose.ProposalID;
  if (loose.Voter.empty()) return vote;
  auto voter = sdk::types::AccAddressFromBech32(loose.Voter);
  if (voter.err) return vote;
  vote.Voter = voter.value;
  auto option = gtypes::VoteOptionFromString(loose.Option);
  if (!option.err) vote.Option = option.value;
  return vote;
}

// Whether the proposal exists; on failure the 404 answer is written.
bool ProposalExists(ResponseWriter& w, const CLIContext& ctx, uint64_t id) {
  auto data = EncodeParams(ctx, gtypes::QueryProposalParams{id});
  if (data.err) {
    WriteErrorResponse(w, 400, data.err.what());
    return false;
  }
  auto res = ctx.QueryWithData(QueryPath(gtypes::kQueryProposal), data.value);
  if (res.err || res.value.value.empty()) {
    WriteErrorResponse(w, 404, format::Sprintf("proposalID %d does not exist", id));
    return false;
  }
  return true;
}

HandlerFunc ParamsHandler(const CLIContext& registered) {
  return [ctx = registered](ResponseWriter& w, Request& r) {
    const std::string kind = r.Var("type");
    auto [req_ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;
    QueryAtNodeHeight(w, req_ctx, format::Sprintf("custom/gov/%s/%s", gtypes::kQueryParams, kind), {}, 404);
  };
}

HandlerFunc ProposalsHandler(const CLIContext& registered) {
  return [ctx = registered](ResponseWriter& w, Request& r) {
    auto args = sdkrest::ParsePagination(r, 0);
    if (args.err) return WriteErrorResponse(w, 400, args.err.what());
    auto [req_ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;

    gtypes::QueryProposalsParams params;
    params.Page = args.value.page;
    params.Limit = args.value.limit;
    if (auto text = r.FormValue("voter"); !text.empty()) {
      auto a = sdk::types::AccAddressFromBech32(text);
      if (a.err) return WriteErrorResponse(w, 400, a.err.what());
      params.Voter = a.value;
    }
    if (auto text = r.FormValue("depositor"); !text.empty()) {
      auto a = sdk::types::AccAddressFromBech32(text);
      if (a.err) return WriteErrorResponse(w, 400, a.err.what());
      params.Depositor = a.value;
    }
    if (auto text = r.FormValue("status"); !text.empty()) {
      // An unknown status normalises to "", which filters nothing.
      auto status = gtypes::ProposalStatusFromString(gutils::NormalizeProposalStatus(text));
      if (status.err) return WriteErrorResponse(w, 400, status.err.what());
      params.ProposalStatus = status.value;
    }
    auto data = EncodeParams(req_ctx, params);
    if (data.err) return WriteErrorResponse(w, 400, data.err.what());
    const std::string path = format::Sprintf("custom/%s/%s", std::string(gtypes::kRouterKey), gtypes::kQueryProposals);
    QueryAtNodeHeight(w, req_ctx, path, data.value);
  };
}

// Routes 3 and 7: one proposal id, answered at the node's height.
HandlerFunc ProposalIDHandler(const CLIContext& registered, std::string path) {
  return [ctx = registered, path = std::move(path)](ResponseWriter& w, Request& r) {
    auto [id, id_ok] = ProposalID(w, r, true);
    if (!id_ok) return;
    auto [req_ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;
    auto data = EncodeParams(req_ctx, gtypes::QueryProposalParams{id});
    if (data.err) return WriteErrorResponse(w, 400, data.err.what());
    QueryAtNodeHeight(w, req_ctx, path, data.value);
  };
}

HandlerFunc ProposerHandler(const CLIContext& registered) {
  return [ctx = registered](ResponseWriter& w, Request& r) {
    auto [id, id_ok] = ProposalID(w, r, false);
    if (!id_ok) return;
    auto [req_ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;
    auto proposer = gutils::QueryProposerByTxQuery(req_ctx, id);
    if (proposer.err) return WriteErrorResponse(w, 500, proposer.err.what());
    sdkrest::PostProcessResponse(w, req_ctx, proposer.value);
  };
}

// Reads the proposal with `data` and answers from state while it is
// active (`state_path`), else from the history (`history`). The height in
// the envelope is the requested one.
template <class History>
void StateOrHistory(ResponseWriter& w, const CLIContext& ctx, const std::vector<uint8_t>& data,
                    const std::string& state_path, History history) {
  auto res = ctx.QueryWithData(QueryPath(gtypes::kQueryProposal), data);
  if (res.err) return WriteErrorResponse(w, 500, res.err.what());
  gtypes::Proposal proposal;
  const std::string_view text(reinterpret_cast<const char*>(res.value.value.data()), res.value.value.size());
  if (auto err = amino::json::UnmarshalJSON(*ctx.Codec, text, &proposal)) {
    return WriteErrorResponse(w, 500, err.what());
  }
  if (IsActive(proposal)) {
    auto state = ctx.QueryWithData(state_path, data);
    if (state.err) return WriteErrorResponse(w, 500, state.err.what());
    return sdkrest::PostProcessResponse(w, ctx, state.value.value);
  }
  errors::Result<std::string> json = history();
  if (json.err) return WriteErrorResponse(w, 500, json.err.what());
  sdkrest::PostProcessResponse(w, ctx, json.value);
}

HandlerFunc DepositsHandler(const CLIContext& registered) {
  return [ctx = registered](ResponseWriter& w, Request& r) {
    auto [id, id_ok] = ProposalID(w, r, false);
    if (!id_ok) return;
    auto [req_ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;
    const gtypes::QueryProposalParams params{id};
    auto data = EncodeParams(req_ctx, params);
    if (data.err) return WriteErrorResponse(w, 400, data.err.what());
    StateOrHistory(w, req_ctx, data.value, QueryPath(gtypes::kQueryDeposits),
                   [&] { return gutils::QueryDepositsByTxQuery(req_ctx, params); });
  };
}

HandlerFunc VotesHandler(const CLIContext& registered) {
  return [ctx = registered](ResponseWriter& w, Request& r) {
    auto args = sdkrest::ParsePagination(r, 0);
    if (args.err) return WriteErrorResponse(w, 400, args.err.what());
    auto [id, id_ok] = ProposalID(w, r, true);
    if (!id_ok) return;
    auto [req_ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;
    // A limit of 0 (none named) is bounded by page x 100 in the history.
    const gtypes::QueryProposalVotesParams params{id, args.value.page, args.value.limit};
    auto data = EncodeParams(req_ctx, params);
    if (data.err) return WriteErrorResponse(w, 400, data.err.what());
    StateOrHistory(w, req_ctx, data.value, QueryPath(gtypes::kQueryVotes),
                   [&] { return gutils::QueryVotesByTxQuery(req_ctx, params); });
  };
}

HandlerFunc DepositHandler(const CLIContext& registered) {
  return [ctx = registered](ResponseWriter& w, Request& r) {
    auto [id, id_ok] = ProposalID(w, r, true);
    if (!id_ok) return;
    auto [depositor, dep_ok] = AddressVar(w, r, "depositor", "depositor address required but not specified");
    if (!dep_ok) return;
    auto [req_ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;
    const gtypes::QueryDepositParams params{id, depositor};
    auto data = EncodeParams(req_ctx, params);
    if (data.err) return WriteErrorResponse(w, 400, data.err.what());
    auto res = req_ctx.QueryWithData(QueryPath(gtypes::kQueryDeposit), data.value);
    if (res.err) return WriteErrorResponse(w, 500, res.err.what());

    gtypes::Deposit deposit;
    const std::string_view text(reinterpret_cast<const char*>(res.value.value.data()), res.value.value.size());
    if (auto err = amino::json::UnmarshalJSON(*req_ctx.Codec, text, &deposit)) {
      return WriteErrorResponse(w, 400, err.what());
    }
    if (!deposit.Empty()) return sdkrest::PostProcessResponse(w, req_ctx, res.value.value);

    // Not in state: the proposal may be finished, or may not exist.
    if (!ProposalExists(w, req_ctx, id)) return;
    auto json = gutils::QueryDepositByTxQuery(req_ctx, params);
    if (json.err) return WriteErrorResponse(w, 500, json.err.what());
    sdkrest::PostProcessResponse(w, req_ctx, json.value);
  };
}

HandlerFunc VoteHandler(const CLIContext& registered) {
  return [ctx = registered](ResponseWriter& w, Request& r) {
    auto [id, id_ok] = ProposalID(w, r, true);
    if (!id_ok) return;
    auto [voter, voter_ok] = AddressVar(w, r, "voter", "voter address required but not specified");
    if (!voter_ok) return;
    auto [req_ctx, ok] = sdkrest::ParseQueryHeightOrReturnBadRequest(w, ctx, r);
    if (!ok) return;
    const gtypes::QueryVoteParams params{id, voter};
    auto data = EncodeParams(req_ctx, params);
    if (data.err) return WriteErrorResponse(w, 400, data.err.what());
    auto res = req_ctx.QueryWithData(QueryPath(gtypes::kQueryVote), data.value);
    if (res.err) return WriteErrorResponse(w, 500, res.err.what());

    if (!DecodeVoteLeniently(*req_ctx.Codec, res.value.value).Empty()) {
      return sdkrest::PostProcessResponse(w, req_ctx, res.value.value);
    }
    if (!ProposalExists(w, req_ctx, id)) return;
    auto json = gutils::QueryVoteByTxQuery(req_ctx, params);
    if (json.err) return WriteErrorResponse(w, 500, json.err.what());
    sdkrest::PostProcessResponse(w, req_ctx, json.value);
  };
}

// Every handler needs the codec; a context without one answers 500.
HandlerFunc WithCodec(HandlerFunc h, const CLIContext& ctx) {
  if (ctx.Codec) return h;
  return [](ResponseWriter& w, Request&) { WriteErrorResponse(w, 500, "no codec set"); };
}

}  // namespace

void RegisterQueryRoutes(const CLIContext& ctx, Router& r) {
  const std::string id = format::Sprintf("/gov/proposals/{%s}", kProposalIDVar);
  r.HandleFunc("/gov/parameters/{type}", WithCodec(ParamsHandler(ctx), ctx)).Methods("GET");
  r.HandleFunc("/gov/proposals", WithCodec(ProposalsHandler(ctx), ctx)).Methods("GET");
  r.HandleFunc(id, WithCodec(ProposalIDHandler(ctx, QueryPath(gtypes::kQueryProposal)), ctx)).Methods("GET");
  r.HandleFunc(id + "/proposer", WithCodec(ProposerHandler(ctx), ctx)).Methods("GET");
  r.HandleFunc(id + "/deposits", WithCodec(DepositsHandler(ctx), ctx)).Methods("GET");
  r.HandleFunc(id + "/deposits/{depositor}", WithCodec(DepositHandler(ctx), ctx)).Methods("GET");
  r.HandleFunc(id + "/tally", WithCodec(ProposalIDHandler(ctx, QueryPath(gtypes::kQueryTally)), ctx)).Methods("GET");
  r.HandleFunc(id + "/votes", WithCodec(VotesHandler(ctx), ctx)).Methods("GET");
  r.HandleFunc(id + "/votes/{voter}", WithCodec(VoteHandler(ctx), ctx)).Methods("GET");
}

void RegisterRoutes(const CLIContext& ctx, Router& r, const std::vector<ProposalRESTHandler>& handlers) {
  RegisterQueryRoutes(ctx, r);
  RegisterTxRoutes(ctx, r, handlers);
}

}  // namespace zyx::sdk::gov::client::rest
