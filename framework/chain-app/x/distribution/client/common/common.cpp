/*
 * Builds distribution queries and withdraw messages for the commands and REST handlers. The query
 * functions turn addresses into a params record, encode it with the context's codec and send it
 * through the context, handing back the node's bytes undecoded. WithdrawAllDelegatorRewards chains
 * on one of them: it decodes the validator list that query returns and makes a message from each
 * entry. WithdrawValidatorRewardsAndCommission works from the address alone. Nothing is kept
 * between calls, and failures come back in the result's err, which callers must test before using
 * the value.
 */
#include "framework/chain-app/x/distribution/client/common/common.h"

#include <memory>

#include "framework/chain-app/x/distribution/types/genesis.h"
#include "framework/chain-app/x/distribution/types/keys.h"
#include "framework/chain-app/x/distribution/types/msgs.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::distribution::client::common {

namespace dtypes = ::zyx::sdk::distribution::types;

namespace {

// With route "distribution" and name "delegation_rewards" this gives
// "custom/distribution/delegation_rewards".
std::string QueryPath(const std::string& route, const char* name) {
  return format::Sprintf("custom/%s/%s", route, name);
}

// A context without a codec cannot encode: the one way these encodings fail.
template <class T>
errors::Result<std::vector<uint8_t>> EncodeRequest(const CLIContext& ctx, const T& params) {
  // Tested before the dereference below; callers that use *ctx.Codec after a successful query rely
  // on this check having passed.
  if (!ctx.Codec) return {{}, errors::Error::New("no codec set in the client context")};
  auto json = amino::json::MarshalJSON(*ctx.Codec, params);
  if (json.err) return {{}, json.err};
  return {std::vector<uint8_t>(json.value.begin(), json.value.end()), {}};
}

}  // namespace

errors::Result<RawAnswer> QueryDelegationRewards(const CLIContext& ctx, const std::string& query_route,
                                                 const std::string& del_addr, const std::string& val_addr) {
  // Both texts are parsed before anything is encoded or sent, so a malformed address costs no
  // round trip to the node.
  auto del = sdk::types::AccAddressFromBech32(del_addr);
  if (del.err) return {{}, del.err};
  auto val = sdk::types::ValAddressFromBech32(val_addr);
  if (val.err) return {{}, val.err};
  auto data = EncodeRequest(ctx, dtypes::QueryDelegationRewardsParams{del.value, val.value});
  if (data.err) return {{}, errors::WrapPrefix("failed to marshal params", data.err)};
  auto res = ctx.QueryWithData(QueryPath(query_route, dtypes::kQueryDelegationRewards), data.value);
  // The value is filled in even when the query failed, so a caller must look at err first. The
  // height travels along because the REST handlers report it with their response.
  return {RawAnswer{std::move(res.value.value), res.value.height}, res.err};
}

errors::Result<std::vector<uint8_t>> QueryDelegatorValidators(const CLIContext& ctx, const std::string& query_route,
                                                              const sdk::types::AccAddress& delegator) {
  auto data = EncodeRequest(ctx, dtypes::QueryDelegatorParams{delegator});
  if (data.err) return {{}, data.err};
  auto res = ctx.QueryWithData(QueryPath(query_route, dtypes::kQueryDelegatorValidators), data.value);
  // Only the bytes are returned; the height of the answer is dropped here.
  return {std::move(res.value.value), res.err};
}

errors::Result<std::vector<uint8_t>> QueryValidatorCommission(const CLIContext& ctx, const std::string& query_route,
                                                              const sdk::types::ValAddress& validator) {
  auto data = EncodeRequest(ctx, dtypes::QueryValidatorCommissionParams{validator});
  if (data.err) return {{}, data.err};
  auto res = ctx.QueryWithData(QueryPath(query_route, dtypes::kQueryValidatorCommission), data.value);
  return {std::move(res.value.value), res.err};
}

errors::Result<std::vector<MsgPtr>> WithdrawAllDelegatorRewards(const CLIContext& ctx, const std::string& query_route,
                                                                const sdk::types::AccAddress& delegator) {
  auto bz = QueryDelegatorValidators(ctx, query_route, delegator);
  if (bz.err) return {{}, bz.err};
  std::vector<sdk::types::ValAddress> validators;
  // Dereferencing the codec needs no check of its own: without one, QueryDelegatorValidators would
  // have failed while encoding and returned above.
  if (auto err = amino::json::UnmarshalJSON(*ctx.Codec, std::string(bz.value.begin(), bz.value.end()), &validators)) {
    return {{}, err};
  }
  std::vector<MsgPtr> msgs;
  msgs.reserve(validators.size());
  for (auto& v : validators) {
    auto msg = std::make_shared<dtypes::MsgWithdrawDelegatorReward>(
        dtypes::NewMsgWithdrawDelegatorReward(delegator, std::move(v)));
    // All or nothing: if the second of three messages fails its check, the first is discarded too
    // and the caller gets only the error.
    if (auto err = msg->ValidateBasic()) return {{}, err};
    msgs.push_back(std::move(msg));
  }
  return {std::move(msgs), {}};
}

errors::Result<std::vector<MsgPtr>> WithdrawValidatorRewardsAndCommission(const sdk::types::ValAddress& validator) {
  auto commission =
      std::make_shared<dtypes::MsgWithdrawValidatorCommission>(dtypes::NewMsgWithdrawValidatorCommission(validator));
  if (auto err = commission->ValidateBasic()) return {{}, err};
  // The operator's account address is made of the same bytes as the validator address, so this
  // message names the operator as delegator to its own validator.
  auto reward = std::make_shared<dtypes::MsgWithdrawDelegatorReward>(
      dtypes::NewMsgWithdrawDelegatorReward(sdk::types::AccAddress(validator.Bytes()), validator));
  if (auto err = reward->ValidateBasic()) return {{}, err};
  return {std::vector<MsgPtr>{commission, reward}, {}};
}

}  // namespace zyx::sdk::distribution::client::common
