// Calls without sending and gas estimates. A call goes, in this order, to a
// sub-coin contract's query, to a module contract's query, or to a node
// simulation of a native EVM message ("app/simulate") whose result bytes
// are split into contract address, bloom and return data.
#include "chain/gateway/ethereum/evm/return_data.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/query_evm.h"
#include "chain/x/evm/types/msgs.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/amino/amino.h"
#include "libs/encoding/hex.h"
#include "libs/ethereum/hexutil.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {

namespace hexutil = ethlib::hexutil;
namespace evmq = ::zyx::chain::gateway::ethereum::evm;
namespace evmtypes = ::zyx::chain::evm::types;
using bigint::BigInt;
using detail::AccOf;
using sdk::client::context::CLIContext;

namespace {

constexpr uint64_t kUnknownAddressGas = 2000000;

// A token balance query: balanceOf(address), selector 70a08231, with an
// argument after it.
bool isBalanceOf(const std::optional<ethlib::Bytes>& data) {
  return data && data->size() > 4 && encoding::HexEncode(std::span<const uint8_t>(data->data(), 4)) == "70a08231";
}

}  // namespace

errors::Result<std::vector<ethlib::Address>> PublicEthAPI::accountAddresses() const {
  std::lock_guard g(keybase_mu_);
  std::vector<ethlib::Address> out;
  // Without a keyring there are no accounts to list.
  if (!ctx_.Keybase) return out;
  auto infos = ctx_.Keybase->List();
  if (infos.err) return infos.err;
  for (const auto& info : infos.value) out.push_back(ethlib::BytesToAddress(info->GetPubKey()->Address().Bytes()));
  return out;
}

errors::Result<std::string> PublicEthAPI::Call(const CallArgs& args, const BlockNumberOrHash& b) const {
  std::string block_text =
      b.BlockHash     ? ethlib::HashHex(*b.BlockHash)
      : b.BlockNumber ? ethlib::BlockNumberString(*b.BlockNumber)
                      : std::string("<nil>");
  logger_.Debug("eth_call", {"args", args.String(), "block number", block_text});
  auto height = changeBlockNrOrHash(b);
  if (height.err) return height.err;

  const ethlib::Bytes data = args.Data ? *args.Data : ethlib::Bytes{};
  if (args.To && contracts_) {
    // Contract queries run at the context's own height, not the call's.
    const CLIContext ctx = ClientCtx();
    for (auto answer : {contracts_->QuerySubCoin(ctx, *args.To, data), contracts_->QueryModule(ctx, *args.To, data)}) {
      if (!answer) continue;
      if (answer->err) return answer->err;
      return hexutil::BytesJSON(answer->value);
    }
  }

  auto res = doCall(args, b, kCallGasCap, true);
  if (res.err) return res.err;
  const std::vector<uint8_t> empty;
  auto parts = evmq::DecodeReturnData(res.value.Result ? res.value.Result->Data : empty);
  if (parts.err) return parts.err;
  // A failed or reverted execution still answers its return data.
  return hexutil::BytesJSON(parts.value.ret);
}

errors::Result<sdk::types::SimulationResponse> PublicEthAPI::doCall(
    const CallArgs& args, const BlockNumberOrHash& b, std::optional<uint64_t> gas_cap, bool is_call) const {
  auto height = changeBlockNrOrHash(b);
  if (height.err) return height.err;
  const CLIContext ctx = ClientCtx().WithHeight(height.value);

  std::optional<ethlib::Address> from = args.From;
  if (is_call && isBalanceOf(args.Data) && from) {
    // A balance query from an empty account asks as the first local
    // account, so the answer does not depend on the caller's funds.
    auto balance = getBalance(*from, b);
    if (balance.err || balance.value.is_zero()) {
      auto accounts = accountAddresses();
      if (!accounts.err && !accounts.value.empty()) from = accounts.value.front();
    }
  }
  ethlib::Address caller{};
  if (!from || *from == ethlib::Address{}) {
    auto accounts = accountAddresses();
    if (!accounts.err && !accounts.value.empty()) caller = accounts.value.front();
  } else {
    caller = *from;
  }

  uint64_t gas = args.Gas ? *args.Gas : kCallGasCap;
  if (gas_cap && gas > *gas_cap) {
    logger_.Debug("Caller gas above allowance, capping", {"requested", gas, "cap", *gas_cap});
    gas = *gas_cap;
  }

  auto msg = std::make_shared<evmtypes::MsgVelmor>();
  msg->AccountNonce = 0;
  // Past 255 bits these raise the framework integer's limit: a broken
  // invariant for this call.
  msg->Price = sdk::types::NewIntFromBigInt(args.GasPrice ? *args.GasPrice : BigInt(kMinGasPrice));
  msg->GasLimit = gas;
  msg->Recipient = args.To ? AccOf(*args.To) : sdk::types::AccAddress();
  msg->Amount = sdk::types::NewIntFromBigInt(args.Value ? *args.Value : BigInt(0));
  msg->Payload = args.Data ? *args.Data : ethlib::Bytes{};
  msg->From = AccOf(caller);

  std::vector<sdk::auth::types::MsgPtr> msgs{msg};
  if (!b.BlockHash && b.BlockNumber && *b.BlockNumber == ethlib::PendingBlockNumber) {
    auto pending = pendingMsgs();
    if (pending.err) return pending.err;
    for (auto& m : pending.value) msgs.push_back(std::move(m));
  }

  auto tx = sdk::auth::types::NewStdTx(
      std::move(msgs), sdk::auth::types::StdFee{}, std::vector<sdk::auth::types::StdSignature>(1), "");
  if (auto err = tx.ValidateBasic(); err) return err;
  auto bz = sdk::auth::client::utils::GetTxEncoder(ctx.Codec)(tx);
  if (bz.err) return bz.err;
  auto answer = ctx.QueryWithData("app/simulate", bz.value);
  if (answer.err) return answer.err;
  sdk::types::SimulationResponse sim;
  if (auto err = ctx.Codec->UnmarshalBinaryBare(answer.value.value, &sim); err) {
    logger_.Debug("docall UnmarshalBinaryLengthPrefixed failed, err = ", {"err", err});
    return err;
  }
  return sim;
}

errors::Result<std::vector<std::shared_ptr<sdk::types::Msg>>> PublicEthAPI::pendingMsgs() const {
  auto pending = backend_->PendingTransactions();
  if (pending.err) return pending.err;
  const CLIContext ctx = ClientCtx();
  std::vector<std::shared_ptr<sdk::types::Msg>> out;
  for (const auto& tx : pending.value) {
    auto msg = std::make_shared<evmtypes::MsgVelmor>();
    // A failed read leaves the nonce 0.
    msg->AccountNonce = accountNonce(ctx, tx.From, true).value;
    msg->Price = sdk::types::NewIntFromBigInt(tx.GasPrice.is_zero() ? BigInt(kMinGasPrice) : tx.GasPrice);
    msg->GasLimit = tx.Gas;
    msg->Recipient = tx.To ? AccOf(*tx.To) : sdk::types::AccAddress();
    msg->Amount = sdk::types::NewIntFromBigInt(tx.Value);
    msg->Payload = tx.Input;
    msg->From = AccOf(tx.From);
    out.push_back(std::move(msg));
  }
  return out;
}

errors::Result<uint64_t> PublicEthAPI::EstimateGas(const CallArgs& args) const {
  BlockNumberOrHash latest;
  latest.BlockNumber = ethlib::LatestBlockNumber;
  auto res = doCall(args, latest, kCallGasCap, false);
  if (res.err) {
    if (res.err.Text().find("unknown address") != std::string::npos) return kUnknownAddressGas;
    logger_.Debug("eth_estimateGas failed", {"error", res.err.Text()});
    return errors::Result<uint64_t>(kCallGasCap, res.err);
  }
  const std::string err_msg = res.value.Result ? res.value.Result->ErrMsg : std::string();
  if (err_msg.empty()) {
    uint64_t gas = res.value.GasInfo.GasUsed;
    // Room for what the simulation cannot see, on all but plain transfers
    // and very large calls.
    if (gas - 21001 < 49978999) gas = gas / 10 * 13;
    logger_.Debug("eth_estimateGas", {"return gas", gas});
    return gas;
  }
  logger_.Debug("eth_estimateGas failed vm", {"error", err_msg});
  if (err_msg.find("execution") != std::string::npos) {
    return errors::Result<uint64_t>(kCallGasCap, errors::Error::New(err_msg));
  }
  return kCallGasCap;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
