// The staking module's REST routes: GET routes under "/staking/" that read
// delegations, unbonding delegations, redelegations, validators, the pool,
// the parameters and historical information from the node, and three POST
// routes that answer the unsigned transaction (or its gas estimate) of a
// delegation, an unbonding or a redelegation. No route signs or broadcasts.
//
//   rest::RegisterRoutes(ctx, router);   // query routes, then transaction routes
//
// Every handler keeps the context it was registered with and works on a
// copy per request. Errors answer {"error": text}: 400 for bad path
// variables, parameters and bodies, 401 when the sender is not the
// delegator, 500 for failed node queries and encodings.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/types/result.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::staking::client::rest {

using CLIContext = ::zyx::sdk::client::context::CLIContext;
using Router = ::zyx::sdk::client::router::Router;

// Body of POST /staking/delegators/{delegatorAddr}/delegations.
struct DelegateRequest {
  sdk::types::rest::BaseReq BaseReq;
  sdk::types::AccAddress DelegatorAddress;
  sdk::types::ValAddress ValidatorAddress;
  sdk::types::Coin Amount;
  ZYX_RECORD(DelegateRequest, "rest.DelegateRequest", ZYX_F(BaseReq, "base_req"),
             ZYX_F(DelegatorAddress, "delegator_address"), ZYX_F(ValidatorAddress, "validator_address"),
             ZYX_F(Amount, "amount"))
};

// Body of POST /staking/delegators/{delegatorAddr}/unbonding_delegations.
struct UndelegateRequest {
  sdk::types::rest::BaseReq BaseReq;
  sdk::types::AccAddress DelegatorAddress;
  sdk::types::ValAddress ValidatorAddress;
  sdk::types::Coin Amount;
  ZYX_RECORD(UndelegateRequest, "rest.UndelegateRequest", ZYX_F(BaseReq, "base_req"),
             ZYX_F(DelegatorAddress, "delegator_address"), ZYX_F(ValidatorAddress, "validator_address"),
             ZYX_F(Amount, "amount"))
};

// Body of POST /staking/delegators/{delegatorAddr}/redelegations.
struct RedelegateRequest {
  sdk::types::rest::BaseReq BaseReq;
  sdk::types::AccAddress DelegatorAddress;
  sdk::types::ValAddress ValidatorSrcAddress;
  sdk::types::ValAddress ValidatorDstAddress;
  sdk::types::Coin Amount;
  ZYX_RECORD(RedelegateRequest, "rest.RedelegateRequest", ZYX_F(BaseReq, "base_req"),
             ZYX_F(DelegatorAddress, "delegator_address"), ZYX_F(ValidatorSrcAddress, "validator_src_address"),
             ZYX_F(ValidatorDstAddress, "validator_dst_address"), ZYX_F(Amount, "amount"))
};

// The transaction search the delegator-transactions route runs: the event
// conditions, page and limit.
using TxSearchFunc = std::function<errors::Result<sdk::types::SearchTxsResult>(
    const CLIContext& ctx, const std::vector<std::string>& events, int page, int limit)>;

// The query routes, then the transaction routes.
void RegisterRoutes(const CLIContext& ctx, Router& r);

// The GET routes, in their matching order. `search` serves
// "/staking/delegators/{delegatorAddr}/txs"; null: the node's transaction
// search (auth's QueryTxsByEvents).
void RegisterQueryRoutes(const CLIContext& ctx, Router& r, TxSearchFunc search = nullptr);

// The three POST routes.
void RegisterTxRoutes(const CLIContext& ctx, Router& r);

}  // namespace zyx::sdk::staking::client::rest
