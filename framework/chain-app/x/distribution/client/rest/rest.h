// The distribution REST routes (query route "distribution" in the application):
//   GET  /distribution/delegators/{delegatorAddr}/rewards                  ?height=
//   GET  /distribution/delegators/{delegatorAddr}/rewards/{validatorAddr}
//   GET  /distribution/delegators/{delegatorAddr}/withdraw_address
//   GET  /distribution/validators/{validatorAddr}                          a ValidatorDistInfo
//   GET  /distribution/validators/{validatorAddr}/rewards
//   GET  /distribution/validators/{validatorAddr}/outstanding_rewards
//   GET  /distribution/parameters
//   GET  /distribution/community_pool
//   POST the first three, validators/{validatorAddr}/rewards and community_pool:
//        the unsigned transaction of the withdraw / set / fund messages
//   POST /gov/proposals/community_pool_spend (mounted by governance)
// Nothing is signed or broadcast here.
#pragma once

#include <string>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec_coin.h"
#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/distribution/types/keys.h"
#include "framework/chain-app/x/gov/client/rest/rest.h"
#include "libs/record/record.h"

namespace zyx::sdk::distribution::client::rest {

using CLIContext = ::zyx::sdk::client::context::CLIContext;
using Router = ::zyx::sdk::client::router::Router;
using sdk::types::rest::BaseReq;

inline constexpr char kSubRoute[] = "community_pool_spend";

struct ValidatorDistInfo {
  sdk::types::AccAddress OperatorAddress;
  sdk::types::DecCoins SelfBondRewards;
  sdk::types::DecCoins ValidatorCommission;
  ZYX_RECORD(ValidatorDistInfo, "rest.ValidatorDistInfo", ZYX_F(OperatorAddress, "operator_address"),
             ZYX_F(SelfBondRewards, "self_bond_rewards"), ZYX_F(ValidatorCommission, "val_commission"))
};

struct withdrawRewardsReq {
  sdk::types::rest::BaseReq BaseReq;
  ZYX_RECORD(withdrawRewardsReq, "rest.withdrawRewardsReq", ZYX_F(BaseReq, "base_req"))
};

struct setWithdrawalAddrReq {
  sdk::types::rest::BaseReq BaseReq;
  sdk::types::AccAddress WithdrawAddress;
  ZYX_RECORD(setWithdrawalAddrReq, "rest.setWithdrawalAddrReq", ZYX_F(BaseReq, "base_req"),
             ZYX_F(WithdrawAddress, "withdraw_address"))
};

struct fundCommunityPoolReq {
  sdk::types::rest::BaseReq BaseReq;
  sdk::types::Coins Amount;
  ZYX_RECORD(fundCommunityPoolReq, "rest.fundCommunityPoolReq", ZYX_F(BaseReq, "base_req"), ZYX_F(Amount, "amount"))
};

struct CommunityPoolSpendProposalReq {
  sdk::types::rest::BaseReq BaseReq;
  std::string Title;
  std::string Description;
  sdk::types::AccAddress Recipient;
  sdk::types::Coins Amount;
  sdk::types::AccAddress Proposer;
  sdk::types::Coins Deposit;
  ZYX_RECORD(CommunityPoolSpendProposalReq, "utils.CommunityPoolSpendProposalReq", ZYX_F(BaseReq, "base_req"),
             ZYX_F(Title, "title"), ZYX_F(Description, "description"), ZYX_F(Recipient, "recipient"),
             ZYX_F(Amount, "amount"), ZYX_F(Proposer, "proposer"), ZYX_F(Deposit, "deposit"))
};

// The eight query routes, then the five transaction routes. Each handler
// works on its own copy of `ctx`.
void RegisterRoutes(const CLIContext& ctx, Router& r, const std::string& query_route, types::Copy copy);

// {"community_pool_spend", the handler of POST /gov/proposals/community_pool_spend}.
gov::client::rest::ProposalRESTHandler ProposalRESTHandler(const CLIContext& ctx);

}  // namespace zyx::sdk::distribution::client::rest
