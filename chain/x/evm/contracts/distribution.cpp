// The distribution contract: rewards, the withdraw address and the
// community pool for EVM callers, and read calls to the distribution
// querier. Builder failures put their text in the Result's Log.
#include <iostream>

#include "chain/types/chain_id.h"
#include "chain/types/main_account.h"
#include "chain/x/distribution/module.h"
#include "chain/x/evm/contracts/internal.h"
#include "chain/x/evm/keeper/keeper.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec_coin.h"
#include "framework/chain-app/x/distribution/types/genesis.h"
#include "framework/chain-app/x/distribution/types/params.h"
#include "framework/chain-app/x/staking/types/delegation.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::chain::evm::contracts::detail {

namespace dtypes = ::zyx::sdk::distribution::types;

namespace {

using chain::types::ErrInvalidParam;
constexpr const char* kDistrRoute = "distribution";

// Adds no newline and flushes at once. Two calls in a row run together, as "queryValidatorSlashes"
// does with the "valAccAddr" text that follows it.
void PrintStdout(const std::string& text) { std::cout << text << std::flush; }

// Builds the message for WithdrawRewards. It does the same work as withdrawDelegatorReward below,
// but under another argument name, with other error texts and without ValidateBasic.
errors::Result<MsgPtr> NewMsgWithdrawRewards(const eth::Address& sender, const Args& args) {
  if (args.find("validatorAddr") == args.end()) return format::Errorf("can't get the param: %s", "validatorAddr");
  const auto* val = ArgAddress(args, "validatorAddr");
  // The argument is present here, so null means that it holds something other than an address.
  // Both cases give the same text.
  if (!val) return format::Errorf("can't get the param: %s", "validatorAddr");
  auto msg = std::make_shared<dtypes::MsgWithdrawDelegatorReward>(
      chain::distribution::NewMsgWithdrawDelegatorReward(ToAcc(sender), ToVal(*val)));
  return MsgPtr(std::move(msg));
}

errors::Result<MsgPtr> NewMsgWithdrawDelegatorReward(const eth::Address& sender, const Args& args) {
  // delAddr is not read: the reward withdrawn is always the caller's.
  const auto* val = ArgAddress(args, "valAddr");
  if (!val) return errors::Error::New("valAddr type invalid, required ethcmn.Address");
  auto msg = std::make_shared<dtypes::MsgWithdrawDelegatorReward>(
      chain::distribution::NewMsgWithdrawDelegatorReward(ToAcc(sender), ToVal(*val)));
  // Returns the message together with the error, so that runDistributionHandler can still log what
  // was built before it refuses the call.
  if (auto err = msg->ValidateBasic()) return {MsgPtr(std::move(msg)), err};
  return MsgPtr(std::move(msg));
}

errors::Result<MsgPtr> NewMsgFundCommunityPool(const eth::Address& sender, const Args& args) {
  const auto* amount = ArgInt(args, "amount");
  if (!amount) return ErrInvalidParam();
  // A uint256 argument can exceed the SDK's integer. 2^255 - 1 still converts, while 2^255 comes
  // back as an error that becomes the call's refusal.
  auto i = ToInt(*amount);
  if (i.err) return i.err;
  sdk::types::Coins coins;
  // A zero amount gives an empty coin list instead of a coin with amount 0. The message is still
  // built.
  if (!i.value.IsZero())
    coins = sdk::types::Coins(std::vector<sdk::types::Coin>{sdk::types::Coin{chain::types::kMainDenom, i.value}});
  auto msg = std::make_shared<dtypes::MsgFundCommunityPool>(
      dtypes::NewMsgFundCommunityPool(std::move(coins), ToAcc(sender), dtypes::Copy::kChain));
  return MsgPtr(std::move(msg));
}

errors::Result<std::vector<MsgPtr>> NewMsgWithdrawAllRewards(const sdk::types::Context& ctx, const eth::Address& sender,
                                                             const keeper::Keeper& k) {
  // A branch for reading only: what the iteration would write is dropped.
  auto branch = ctx.CacheContext().first;
  std::vector<sdk::types::ValAddress> validators;
  // Without a keeper the validator list stays empty, just as it does for a caller without
  // delegations. The call then succeeds with no messages if a handler is set.
  if (k.StakingKeeper) {
    k.StakingKeeper->IterateDelegations(branch, ToAcc(sender), [&](int64_t, const sdk::staking::types::DelegationI& d) {
      validators.push_back(d.GetValidatorAddr());
      // False keeps the iteration going; true would end it after the first delegation.
      return false;
    });
  }
  std::vector<MsgPtr> msgs;
  msgs.reserve(validators.size());
  for (auto& v : validators) {
    auto msg = std::make_shared<dtypes::MsgWithdrawDelegatorReward>(
        chain::distribution::NewMsgWithdrawDelegatorReward(ToAcc(sender), std::move(v)));
    // The messages are checked while the list is built, so one bad message refuses the whole call
    // before any of them has run.
    if (auto err = msg->ValidateBasic()) return err;
    msgs.push_back(std::move(msg));
  }
  return msgs;
}

// Go's %v of a decoded argument and %T of its type.
std::string ValueText(const abi::Value& v) {
  if (const auto* a = std::get_if<eth::Address>(&v)) return eth::AddressHex(*a);
  if (const auto* i = std::get_if<bigint::BigInt>(&v)) return i->str();
  // to_string prints the number, where appending the uint8_t itself would add a character: 7 gives
  // "7".
  if (const auto* u = std::get_if<uint8_t>(&v)) return std::to_string(*u);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  // Bool is the last kind handled. Any other alternative would make std::get throw, so a new kind
  // of value needs its own line above.
  return std::get<bool>(v) ? "true" : "false";
}

const char* TypeText(const abi::Value& v) {
  // The cases follow the order of the alternatives in abi::Value. Reordering or inserting one
  // there changes the names printed here.
  switch (v.index()) {
    case 0: return "common.Address";
    case 1: return "*big.Int";
    case 2: return "uint8";
    case 3: return "string";
    default: return "bool";
  }
}

// Joins the pairs with blanks in Go's map form: amount = 5 alone gives "map[amount:5]".
std::string ArgsText(const Args& args) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : args) {
    if (!first) out += " ";
    first = false;
    out += k + ":" + ValueText(v);
  }
  return out + "]";
}

// Sends the record's JSON (no data without one) to
// "custom/distribution/<word>" and decodes the answer's JSON.
template <class Answer, class Params>
errors::Result<Answer> DistrQuery(const CLIContext& ctx, const std::string& word, const Params* params,
                                  const char* marshal_wrap = nullptr) {
  // The same codec writes the request and reads the answer, so it has to know the types of both.
  const auto& cdc = CodecOf(ctx);
  std::vector<uint8_t> data;
  // For NoParams this block is not compiled in, so the null params pointer is never read and the
  // request carries no data.
  if constexpr (!std::is_same_v<Params, NoParams>) {
    auto json = amino::json::MarshalJSON(cdc, *params);
    // marshal_wrap is a format pattern with one %s for the error text. Without it the codec's
    // error is returned as it is.
    if (json.err) return marshal_wrap ? format::Errorf(marshal_wrap, json.err.what()) : json.err;
    data.assign(json.value.begin(), json.value.end());
  }
  auto res = ctx.QueryWithData(format::Sprintf("custom/%s/%s", kDistrRoute, word), data);
  if (res.err) return res.err;
  Answer answer;
  if (auto err = amino::json::UnmarshalJSON(cdc, AsText(res.value.value), &answer)) {
    // The text says "params" whatever the answer type is, and callers see this prefix for each
    // distribution query that fails to decode.
    return format::Errorf("failed to unmarshal params: %s", err.what());
  }
  return answer;
}

// A typed null lets the template deduce Params as NoParams. A bare nullptr would not deduce.
constexpr const NoParams* kNoParams = nullptr;

// The printing is interleaved with the checks, so the output shows how far a refused call got.
// Moving a check or a print changes what reaches standard output.
errors::Result<Bytes> queryValidatorSlashes(const CLIContext& ctx, const abi::ABI& abi, const Args& args) {
  PrintStdout("queryValidatorSlashes");
  const auto* val = ArgAddress(args, "validatorAddr");
  if (!val) return ErrInvalidParam();
  PrintStdout(format::Sprintf("valAccAddr:  %s   m: %v \n", ToVal(*val).String(), ArgsText(args)));
  // Looked up directly instead of through ArgInt, because the value and its type are printed
  // before the type is checked.
  auto start_it = args.find("startHeight");
  if (start_it == args.end()) return ErrInvalidParam();
  PrintStdout(
      format::Sprintf("startHeightAsInterface: %v  %T\n", ValueText(start_it->second), TypeText(start_it->second)));
  const auto* start = std::get_if<bigint::BigInt>(&start_it->second);
  if (!start) return ErrInvalidParam();
  const auto* end = ArgInt(args, "endHeight");
  if (!end) return ErrInvalidParam();
  // The record takes each height's low 64 bits.
  dtypes::QueryValidatorSlashesParams p{ToVal(*val), start->ToUint64(), end->ToUint64()};
  // Prints the heights after they were cut to 64 bits: a start height of 2^64 + 5 appears as 5.
  PrintStdout(format::Sprintf("valAccAddr: %v , startHeightAsUint64: %v , endHeightAsUint64: %v \n",
                              encoding::HexEncodeUpper(*val), p.StartingHeight, p.EndingHeight));
  auto events = DistrQuery<dtypes::ValidatorSlashEvents>(ctx, "validator_slashes", &p);
  if (events.err) return events.err;
  return subCoinencodeQueryRes(abi, events.value.String());
}

// Answers with one number word, unlike the other distribution queries, which answer with an
// encoded string.
errors::Result<Bytes> queryDelegatorRewards(const CLIContext& ctx, const Args& args) {
  const auto* val = ArgAddress(args, "validatorAddr");
  const auto* del = ArgAddress(args, "delAddr");
  if (!val || !del) return ErrInvalidParam();
  dtypes::QueryDelegationRewardsParams p{ToAcc(*del), ToVal(*val)};
  auto rewards = DistrQuery<sdk::types::DecCoins>(ctx, "delegation_rewards", &p, "failed to marshal params: %s");
  if (rewards.err) return rewards.err;
  // Takes the main denomination alone and drops the fraction: 1.999999999999999999 gives 1. An
  // answer without that denomination gives 0.
  return abi::EncodeWord(rewards.value.AmountOf(chain::types::kMainDenom).TruncateInt().BigInt());
}

}  // namespace

// Maps a method name to the one message it stands for, with the sender as the acting account.
// Names match exactly, including case. A read method such as QueryParams matches nothing and ends
// in ErrInvalidParam, which is how it is refused in a transaction. WithdrawAllRewards is missing
// here because it makes a list of messages.
errors::Result<MsgPtr> newDistributionMsg(const eth::Address& sender, const Args& args, const std::string& method) {
  if (method == "SetWithdrawAddr") {
    // No validation: an absent or mistyped argument is the empty address.
    const auto* w = ArgAddress(args, "withdrawAddr");
    auto msg = std::make_shared<dtypes::MsgSetWithdrawAddress>(
        dtypes::NewMsgSetWithdrawAddress(ToAcc(sender), w ? ToAcc(*w) : sdk::types::AccAddress()));
    return MsgPtr(std::move(msg));
  }
  if (method == "WithdrawRewards") return NewMsgWithdrawRewards(sender, args);
  if (method == "FundCommunityPool") return NewMsgFundCommunityPool(sender, args);
  if (method == "withdrawDelegatorReward") return NewMsgWithdrawDelegatorReward(sender, args);
  return ErrInvalidParam();
}

// Builds the message or list first and hands it to the handler last. An argument error is reported
// before a missing handler, so a bad amount shows its own text even when the handler is null.
RunResult runDistributionHandler(const sdk::types::Context& ctx, const eth::Address& sender, const Args& args,
                                 const std::string& method, const Handler& handler, const keeper::Keeper& k) {
  const auto logger = ctx.Logger().With({"module", "evm", "subModule", "distribution"});
  logger.Info(format::Sprintf("funcName: %s", method));
  if (method == "WithdrawAllRewards") {
    auto msgs = NewMsgWithdrawAllRewards(ctx, sender, k);
    if (msgs.err) return Refuse(msgs.err, true);
    // Checked here as well as below, because runMsgs would accept a null handler when the list is
    // empty.
    if (!handler) return Refuse(chain::types::ErrInvalidModule(), true);
    return runMsgs(ctx, msgs.value, handler);
  }
  auto msg = newDistributionMsg(sender, args, method);
  std::string shown;
  // The message is logged before the error is checked, since a builder may return both. A builder
  // that failed early has no message and is shown as "<nil>".
  if (msg.value) {
    format::Spec plus;
    // Requests the form that Go's %+v stands for.
    plus.plus = true;
    msg.value->ZyxFormat(shown, plus);
  } else {
    shown = "<nil>";
  }
  logger.Info("msg: " + shown);
  if (msg.err) return Refuse(msg.err, true);
  if (!handler) return Refuse(chain::types::ErrInvalidModule(), true);
  return handler(ctx, msg.value);
}

// Sends one query to the node per method and encodes the answer for the EVM caller. A missing or
// mistyped argument is refused before any request goes out. A transaction method falls through to
// ErrInvalidParam.
errors::Result<Bytes> queryDistributionHandler(const CLIContext& ctx, const abi::ABI& abi, const Args& args,
                                               const std::string& method) {
  if (method == "QueryParams") {
    auto params = DistrQuery<dtypes::Params>(ctx, "params", kNoParams);
    if (params.err) return params.err;
    return subCoinencodeQueryRes(abi, params.value.MarshalYAML());
  }
  if (method == "QueryCommunityPool") {
    auto pool = DistrQuery<sdk::types::DecCoins>(ctx, "community_pool", kNoParams);
    if (pool.err) return pool.err;
    return subCoinencodeQueryRes(abi, pool.value.String());
  }
  if (method == "QueryValidatorSlashes") return queryValidatorSlashes(ctx, abi, args);
  if (method == "queryDelegatorRewards") return queryDelegatorRewards(ctx, args);
  if (method == "QueryValidatorCommission") {
    const auto* val = ArgAddress(args, "validatorAddr");
    if (!val) return ErrInvalidParam();
    dtypes::QueryValidatorCommissionParams p{ToVal(*val)};
    auto coins = DistrQuery<sdk::types::DecCoins>(ctx, "validator_commission", &p);
    if (coins.err) return coins.err;
    // Runs after a successful answer, so a failed query prints nothing. The outstanding rewards
    // branch below has no such output.
    PrintStdout(format::Sprintf("valCom: %+v \n", coins.value));
    return subCoinencodeQueryRes(abi, coins.value.String());
  }
  if (method == "QueryValidatorOutstandingRewards") {
    const auto* val = ArgAddress(args, "validatorAddr");
    if (!val) return ErrInvalidParam();
    dtypes::QueryValidatorOutstandingRewardsParams p{ToVal(*val)};
    auto coins = DistrQuery<sdk::types::DecCoins>(ctx, "validator_outstanding_rewards", &p);
    if (coins.err) return coins.err;
    return subCoinencodeQueryRes(abi, coins.value.String());
  }
  return ErrInvalidParam();
}

}  // namespace zyx::chain::evm::contracts::detail
