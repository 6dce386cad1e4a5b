// What the contracts share: argument decoding, answer encoding, running a
// list of messages, and the handlers behind each contract's dispatch.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chain/x/evm/contracts/contracts.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/x/staking/types/commission.h"
#include "libs/amino/codec.h"
#include "libs/amino/json/json.h"

namespace zyx::chain::evm::contracts::detail {

using Args = abi::Arguments;
using Bytes = std::vector<uint8_t>;
using sdk::types::AccAddress;
using sdk::types::ValAddress;
using MsgPtr = std::shared_ptr<const sdk::types::Msg>;

// The parameter record of a query that sends no data.
struct NoParams {};

struct Decoded {
  Args args;
  std::string method;
};
// The selector's method and its arguments by name; an unknown selector or
// inputs that do not decode are the error (the method set when it matched).
errors::Result<Decoded> decodeTxParams(const abi::ABI& abi, std::span<const uint8_t> data);

// `text` as one ABI string (packed through the ABI's encodeQueryRes, the
// selector dropped); empty on failure.
Bytes subCoinencodeQueryRes(const abi::ABI& abi, std::string_view text);
// The value's amino JSON with `cdc`, as one ABI string; empty on failure.
template <class T>
Bytes encodeQueryRes(const abi::ABI& abi, const amino::Codec& cdc, const T& value) {
  auto text = amino::json::MarshalJSON(cdc, value);
  if (text.err) return {};
  return subCoinencodeQueryRes(abi, text.value);
}

// Runs each message with the one handler; the first failure stops with
// "failed to execute message; message index: %d".
RunResult runMsgs(const sdk::types::Context& ctx, const std::vector<MsgPtr>& msgs, const Handler& handler);

// Argument readers: the value when present with that kind.
const eth::Address* ArgAddress(const Args& args, std::string_view name);
const bigint::BigInt* ArgInt(const Args& args, std::string_view name);
const std::string* ArgString(const Args& args, std::string_view name);

AccAddress ToAcc(const eth::Address& a);
ValAddress ToVal(const eth::Address& a);
// The framework integer of a uint256: the error past 255 bits.
errors::Result<sdk::types::Int> ToInt(const bigint::BigInt& v);
// The CLI context's codec (the framework's when none is set).
const amino::Codec& CodecOf(const CLIContext& ctx);
std::string AsText(const std::vector<uint8_t>& b);

// A refusal: the Result carries the text in ErrMsg (in_log false) or Log.
RunResult Refuse(const errors::Error& err, bool in_log);

errors::Result<Bytes> queryStakingHandler(const CLIContext& ctx, const abi::ABI& abi, const Args& args,
                                          const std::string& method);
errors::Result<Bytes> queryDistributionHandler(const CLIContext& ctx, const abi::ABI& abi, const Args& args,
                                               const std::string& method);
errors::Result<Bytes> queryPermsOf(const CLIContext& ctx, const abi::ABI& abi, const Args& args);
errors::Result<Bytes> querySubCoinHandler(const CLIContext& ctx, const eth::Address& contract, const abi::ABI& abi,
                                          const Args& args, const std::string& method);

RunResult runStakingHandler(const sdk::types::Context& ctx, const eth::Address& sender, const Args& args,
                            const std::string& method, const Handler& handler);
RunResult runDistributionHandler(const sdk::types::Context& ctx, const eth::Address& sender, const Args& args,
                                 const std::string& method, const Handler& handler, const keeper::Keeper& k);
RunResult runIAMHandler(const sdk::types::Context& ctx, const eth::Address& sender, const Args& args,
                        const std::string& method, const Handler& handler, uint64_t nonce);
errors::Result<SubCoinTransfer> runSubCoinHandler(const eth::Address& sender, const Args& args,
                                                  const std::string& method);

// The three commission texts, each required, read as decimals.
errors::Result<sdk::staking::types::CommissionRates> buildCommissionRates(
    std::string_view rate, std::string_view max_rate, std::string_view max_change_rate);

// Builders, exposed for their tests.
errors::Result<MsgPtr> newStakingMsg(const eth::Address& sender, const Args& args, const std::string& method);
errors::Result<MsgPtr> newDistributionMsg(const eth::Address& sender, const Args& args, const std::string& method);
errors::Result<MsgPtr> newIAMMsg(const eth::Address& sender, const Args& args, const std::string& method,
                                 uint64_t nonce);

}  // namespace zyx::chain::evm::contracts::detail
