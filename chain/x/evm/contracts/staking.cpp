// The staking contract: its transaction methods become one staking message
// with the sender acting, its read methods staking queries answered as the
// record's codec JSON in one ABI string.
#include <map>

#include "chain/types/chain_id.h"
#include "chain/types/main_account.h"
#include "chain/x/evm/contracts/internal.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/x/staking/types/delegation.h"
#include "framework/chain-app/x/staking/types/historical_info.h"
#include "framework/chain-app/x/staking/types/keys.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "framework/chain-app/x/staking/types/params.h"
#include "framework/chain-app/x/staking/types/pool.h"
#include "framework/chain-app/x/staking/types/query_params.h"
#include "framework/chain-app/x/staking/types/validator.h"
#include "libs/amino/amino.h"
#include "libs/format/format.h"

namespace zyx::chain::evm::contracts::detail {

namespace stypes = ::zyx::sdk::staking::types;

namespace {

using chain::types::ErrInvalidParam;

// Reads a required integer. A missing argument and one too large for the framework integer give
// the same ErrInvalidParam: 2^255 - 1 still fits, 2^255 needs 256 bits and is refused.
errors::Result<sdk::types::Int> StakingInt(const Args& args, std::string_view name) {
  const auto* v = ArgInt(args, name);
  if (!v) return ErrInvalidParam();
  auto i = ToInt(*v);
  if (i.err) return ErrInvalidParam();
  return i;
}

// The contract's methods carry a bare number, so the denomination is fixed to the chain's main one
// here and callers cannot choose another.
errors::Result<sdk::types::Coin> StakingCoin(const Args& args, std::string_view name) {
  auto i = StakingInt(args, name);
  if (i.err) return i.err;
  return sdk::types::Coin{chain::types::kMainDenom, std::move(i.value)};
}

// Requires all five texts to be present. An argument that is present but empty is accepted and
// copied as an empty field.
errors::Result<stypes::Description> StakingDescription(const Args& args) {
  stypes::Description d;
  // The two arrays are paired by index, so a field added or moved in one must be added or moved at
  // the same place in the other, and the loop bound must follow.
  std::string* fields[] = {&d.Moniker, &d.Identity, &d.Website, &d.SecurityContact, &d.Details};
  const char* names[] = {"moniker", "identity", "website", "security_contact", "details"};
  for (size_t i = 0; i < 5; ++i) {
    const auto* s = ArgString(args, names[i]);
    if (!s) return ErrInvalidParam();
    *fields[i] = *s;
  }
  return d;
}

// The sender takes both roles: the same address becomes the delegator and, in its other address
// type, the validator. Every argument is read and checked before the message is allocated, so no
// partly filled message can be returned.
errors::Result<MsgPtr> NewMsgCreateValidator(const eth::Address& sender, const Args& args) {
  const auto* pubkey = ArgString(args, "pubkey");
  if (!pubkey) return ErrInvalidParam();
  // The text must be a consensus public key in bech32 form, not an account key; the decoder's
  // detailed error is replaced by ErrInvalidParam.
  auto pk = sdk::types::GetPubKeyFromBech32(sdk::types::kBech32PubKeyTypeConsPub, *pubkey);
  if (pk.err) return ErrInvalidParam();
  auto value = StakingCoin(args, "amount");
  if (value.err) return value.err;
  auto desc = StakingDescription(args);
  if (desc.err) return desc.err;
  const auto* rate = ArgString(args, "commission_rate");
  const auto* max_rate = ArgString(args, "commission_max_rate");
  const auto* max_change = ArgString(args, "commission_max_change_rate");
  // This catches missing or mistyped arguments only. Texts that are present but empty are caught
  // by buildCommissionRates, whose own message is then replaced by ErrInvalidParam as well.
  if (!rate || !max_rate || !max_change) return ErrInvalidParam();
  auto rates = buildCommissionRates(*rate, *max_rate, *max_change);
  if (rates.err) return ErrInvalidParam();
  auto min_self = StakingInt(args, "min_self_delegation");
  if (min_self.err) return min_self.err;
  auto msg = std::make_shared<stypes::MsgCreateValidator>();
  msg->Description = std::move(desc.value);
  msg->Commission = std::move(rates.value);
  msg->MinSelfDelegation = std::move(min_self.value);
  msg->DelegatorAddress = ToAcc(sender);
  msg->ValidatorAddress = ToVal(sender);
  msg->PubKey = std::move(pk.value);
  msg->Value = std::move(value.value);
  return MsgPtr(std::move(msg));
}

// The validator edited is the sender's own, since no argument names one. Nothing is optional: the
// five description texts, the rate and the minimum self-delegation must all be supplied, even for
// a change to one of them.
errors::Result<MsgPtr> NewMsgEditValidator(const eth::Address& sender, const Args& args) {
  auto desc = StakingDescription(args);
  if (desc.err) return desc.err;
  const auto* rate_text = ArgString(args, "commission_rate");
  if (!rate_text) return ErrInvalidParam();
  auto rate = sdk::types::NewDecFromStr(*rate_text);
  if (rate.err) return ErrInvalidParam();
  auto min_self = StakingInt(args, "min_self_delegation");
  if (min_self.err) return min_self.err;
  auto msg = std::make_shared<stypes::MsgEditValidator>();
  msg->Description = std::move(desc.value);
  msg->ValidatorAddress = ToVal(sender);
  msg->CommissionRate = std::move(rate.value);
  msg->MinSelfDelegation = std::move(min_self.value);
  return MsgPtr(std::move(msg));
}

// One builder serves MsgDelegate and MsgUndelegate, which share these three field names; M must
// have them with the same types. The sender is the delegator, and only the validator and the
// amount come from the arguments.
template <class M>
errors::Result<MsgPtr> NewMsgBond(const eth::Address& sender, const Args& args) {
  const auto* val = ArgAddress(args, "validator_address");
  if (!val) return ErrInvalidParam();
  auto amount = StakingCoin(args, "amount");
  if (amount.err) return amount.err;
  auto msg = std::make_shared<M>();
  msg->DelegatorAddress = ToAcc(sender);
  msg->ValidatorAddress = ToVal(*val);
  msg->Amount = std::move(amount.value);
  return MsgPtr(std::move(msg));
}

// Kept apart from NewMsgBond because this message names two validators. Both are required and read
// under their own argument names, and the amount applies to the move from source to destination.
errors::Result<MsgPtr> NewMsgRedelegate(const eth::Address& sender, const Args& args) {
  const auto* src = ArgAddress(args, "validator_src_address");
  if (!src) return ErrInvalidParam();
  const auto* dst = ArgAddress(args, "validator_dst_address");
  if (!dst) return ErrInvalidParam();
  auto amount = StakingCoin(args, "amount");
  if (amount.err) return amount.err;
  auto msg = std::make_shared<stypes::MsgBeginRedelegate>();
  msg->DelegatorAddress = ToAcc(sender);
  msg->ValidatorSrcAddress = ToVal(*src);
  msg->ValidatorDstAddress = ToVal(*dst);
  msg->Amount = std::move(amount.value);
  return MsgPtr(std::move(msg));
}

// A query's address argument: the empty address when absent or mistyped.
std::vector<uint8_t> QueryAddr(const Args& args, std::string_view name) {
  const auto* a = ArgAddress(args, name);
  if (!a) return {};
  return std::vector<uint8_t>(a->begin(), a->end());
}
// Wraps the raw bytes as an account address. An absent argument therefore becomes an empty address
// inside the query parameters, not an error, and the querier decides what to answer.
sdk::types::AccAddress QueryAcc(const Args& args, std::string_view name) {
  return sdk::types::AccAddress(QueryAddr(args, name));
}
sdk::types::ValAddress QueryVal(const Args& args, std::string_view name) {
  return sdk::types::ValAddress(QueryAddr(args, name));
}

// Asks "custom/staking/<word>" with the parameter record's JSON (no data
// without one) and decodes the answer from JSON, or from the binary
// length-prefixed form.
template <class Answer, bool binary = false, class Params = NoParams>
errors::Result<Bytes> CustomQuery(const CLIContext& ctx, const abi::ABI& abi, const std::string& word,
                                  const Params* params = nullptr) {
  const auto& cdc = CodecOf(ctx);
  std::vector<uint8_t> data;
  // With the default NoParams this branch is compiled out, so the null default pointer is never
  // dereferenced. A caller that passes a record type must pass a non-null pointer to it.
  if constexpr (!std::is_same_v<Params, NoParams>) {
    auto json = amino::json::MarshalJSON(cdc, *params);
    if (json.err) return json.err;
    data.assign(json.value.begin(), json.value.end());
  }
  // The data stays empty for queries without parameters, such as params and pool.
  auto res = ctx.QueryWithData(format::Sprintf("custom/%s/%s", stypes::kQuerierRoute, word), data);
  if (res.err) return res.err;
  Answer answer;
  // The flag has to match the format in which the querier answers this word; whichever form
  // arrives, the result is encoded again below as JSON in one ABI string.
  if constexpr (binary) {
    if (auto err = cdc.UnmarshalBinaryLengthPrefixed(res.value.value, &answer)) return err;
  } else {
    if (auto err = amino::json::UnmarshalJSON(cdc, AsText(res.value.value), &answer)) return err;
  }
  return encodeQueryRes(abi, cdc, answer);
}

// Reads the validator record straight from the staking store instead of asking the querier. The
// key is the validators prefix followed by the address bytes, so without a usable address it is
// the prefix alone.
errors::Result<Bytes> queryValidator(const CLIContext& ctx, const abi::ABI& abi, const Args& args) {
  std::vector<uint8_t> key{stypes::kValidatorsKey};
  const auto addr = QueryAddr(args, "validator_addr");
  key.insert(key.end(), addr.begin(), addr.end());
  auto res = ctx.QueryStore(key, std::string(stypes::kStoreKey));
  if (res.err) return res.err;
  // No record under the key means an unknown validator, answered as empty bytes without an error.
  // The test must come before decoding, which needs a record to read.
  if (res.value.value.empty()) return Bytes{};
  auto v = stypes::UnmarshalValidator(CodecOf(ctx), res.value.value);
  if (v.err) return v.err;
  return encodeQueryRes(abi, CodecOf(ctx), v.value);
}

// Collects each record stored under the validators prefix, without a filter or paging, so the
// answer grows with the number of validators. With none stored, the empty list is still encoded,
// unlike the empty bytes queryValidator returns.
errors::Result<Bytes> queryValidators(const CLIContext& ctx, const abi::ABI& abi) {
  auto res = ctx.QuerySubspace(stypes::ValidatorsKeyPrefix(), std::string(stypes::kStoreKey));
  if (res.err) return res.err;
  stypes::Validators vals;
  // A pair without a value is passed to the decoder as empty bytes; it is not skipped.
  for (const auto& kv : res.value.pairs)
    vals.items.push_back(stypes::MustUnmarshalValidator(CodecOf(ctx), kv.Value.value_or(std::vector<uint8_t>{})));
  return encodeQueryRes(abi, CodecOf(ctx), vals);
}

}  // namespace

// Parses the three texts in the order rate, maximum, maximum change and stops at the first that
// fails. It does not compare them with each other, so a rate above its maximum passes this step.
errors::Result<stypes::CommissionRates> buildCommissionRates(std::string_view rate, std::string_view max_rate,
                                                             std::string_view max_change_rate) {
  // One empty text is enough to refuse all three, with a message that says so instead of a decimal
  // parsing error.
  if (rate.empty() || max_rate.empty() || max_change_rate.empty()) {
    return errors::Error::New("must specify all validator commission parameters");
  }
  auto r = sdk::types::NewDecFromStr(rate);
  if (r.err) return r.err;
  auto m = sdk::types::NewDecFromStr(max_rate);
  if (m.err) return m.err;
  auto c = sdk::types::NewDecFromStr(max_change_rate);
  if (c.err) return c.err;
  // The fields are filled by position, so this order must match the declaration of
  // CommissionRates.
  return stypes::CommissionRates{std::move(r.value), std::move(m.value), std::move(c.value)};
}

// Maps the contract's method name to its builder. Unknown names are an error here, while the read
// side answers them with empty bytes.
errors::Result<MsgPtr> newStakingMsg(const eth::Address& sender, const Args& args, const std::string& method) {
  if (method == "create_validator") return NewMsgCreateValidator(sender, args);
  if (method == "edit_validator") return NewMsgEditValidator(sender, args);
  if (method == "delegate") return NewMsgBond<stypes::MsgDelegate>(sender, args);
  if (method == "redelegate") return NewMsgRedelegate(sender, args);
  if (method == "unbond") return NewMsgBond<stypes::MsgUndelegate>(sender, args);
  return ErrInvalidParam();
}

// Refusals carry their text in ErrMsg (in_log is false). Arguments are checked before the handler
// is, so a call with bad arguments reports those even when no handler is set; otherwise the
// handler's result is returned untouched.
RunResult runStakingHandler(const sdk::types::Context& ctx, const eth::Address& sender, const Args& args,
                            const std::string& method, const Handler& handler) {
  auto msg = newStakingMsg(sender, args, method);
  if (msg.err) return Refuse(msg.err, false);
  if (!handler) return Refuse(chain::types::ErrInvalidModule(), false);
  return handler(ctx, msg.value);
}

// Picks the parameter record, the query word and the answer type for each read method. These three
// belong together: the querier decodes the record it expects for the word, and the answer must
// decode into the type named in the call.
errors::Result<Bytes> queryStakingHandler(const CLIContext& ctx, const abi::ABI& abi, const Args& args,
                                          const std::string& method) {
  using stypes::QueryBondsParams;
  using stypes::QueryDelegatorParams;
  using stypes::QueryRedelegationParams;
  using stypes::QueryValidatorParams;
  if (method == "delegation") {
    QueryBondsParams p{QueryAcc(args, "delegator_addr"), QueryVal(args, "validator_addr")};
    return CustomQuery<stypes::DelegationResponse>(ctx, abi, stypes::kQueryDelegation, &p);
  }
  if (method == "delegations") {
    QueryDelegatorParams p{QueryAcc(args, "delegator_addr")};
    return CustomQuery<stypes::DelegationResponses>(ctx, abi, stypes::kQueryDelegatorDelegations, &p);
  }
  if (method == "unbonding_delegation") {
    QueryBondsParams p{QueryAcc(args, "delegator_addr"), QueryVal(args, "validator_addr")};
    // The one call with the binary flag set: this answer is read in the length-prefixed form, not
    // as JSON.
    return CustomQuery<stypes::UnbondingDelegation, true>(ctx, abi, stypes::kQueryUnbondingDelegation, &p);
  }
  if (method == "unbonding_delegations") {
    QueryDelegatorParams p{QueryAcc(args, "delegator_addr")};
    return CustomQuery<stypes::UnbondingDelegations>(ctx, abi, stypes::kQueryDelegatorUnbondingDelegations, &p);
  }
  if (method == "redelegation") {
    // The three redelegation methods share one query word and differ only in which addresses they
    // fill. This one sets the delegator, the source and the destination, in that order.
    QueryRedelegationParams p{
        QueryAcc(args, "delegator_addr"), QueryVal(args, "src_validator_addr"), QueryVal(args, "dst_validator_addr")};
    return CustomQuery<stypes::RedelegationResponses>(ctx, abi, stypes::kQueryRedelegations, &p);
  }
  if (method == "redelegations") {
    // Source and destination stay empty, so the delegator is the only address sent.
    QueryRedelegationParams p{QueryAcc(args, "delegator_addr"), {}, {}};
    return CustomQuery<stypes::RedelegationResponses>(ctx, abi, stypes::kQueryRedelegations, &p);
  }
  if (method == "redelegations_from") {
    // Here only the source validator is set. The argument is called validator_addr, not
    // src_validator_addr as in the redelegation method.
    QueryRedelegationParams p{{}, QueryVal(args, "validator_addr"), {}};
    return CustomQuery<stypes::RedelegationResponses>(ctx, abi, stypes::kQueryRedelegations, &p);
  }
  if (method == "delegations_to") {
    QueryValidatorParams p{QueryVal(args, "validator_addr")};
    return CustomQuery<stypes::DelegationResponses>(ctx, abi, stypes::kQueryValidatorDelegations, &p);
  }
  if (method == "unbonding_delegations_from") {
    QueryValidatorParams p{QueryVal(args, "validator_addr")};
    return CustomQuery<stypes::UnbondingDelegations>(ctx, abi, stypes::kQueryValidatorUnbondingDelegations, &p);
  }
  if (method == "historical_info") {
    // Unlike the address arguments, a missing height is an error. Larger numbers wrap: 2^64 + 5
    // asks for height 5, and 2^64 - 1 becomes -1.
    const auto* h = ArgInt(args, "height");
    if (!h) return ErrInvalidParam();
    // The low 64 bits, read as signed.
    stypes::QueryHistoricalInfoParams p{static_cast<int64_t>(h->ToUint64())};
    return CustomQuery<stypes::HistoricalInfo>(ctx, abi, stypes::kQueryHistoricalInfo, &p);
  }
  if (method == "params") {
    return CustomQuery<stypes::Params>(ctx, abi, stypes::kQueryParameters);
  }
  if (method == "pool") {
    return CustomQuery<stypes::Pool>(ctx, abi, stypes::kQueryPool);
  }
  // These last two read the store directly and skip CustomQuery, so they have no query word or
  // parameter record.
  if (method == "validator") return queryValidator(ctx, abi, args);
  if (method == "validators") return queryValidators(ctx, abi);
  return Bytes{};
}

}  // namespace zyx::chain::evm::contracts::detail
