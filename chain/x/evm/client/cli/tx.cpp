/*
 * Builds the "evm" transaction commands: send, create and setname. Each run makes a TxFrame from
 * the command's input and the codec, fetches the sender's sequence into it, fills a message,
 * validates it and hands it to the shared generate-or-broadcast step. FetchNonce has to come
 * before the message is filled, because a new frame holds nonce 0. Send and create share
 * SendVelmor and differ in whether a recipient is present; create also works out the future
 * contract address from the same nonce.
 */
#include <iostream>

#include "chain/types/main_account.h"
#include "chain/x/evm/client/cli/cli.h"
#include "chain/x/evm/types/msgs.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/context/node_querier.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/account_retriever.h"
#include "framework/chain-app/x/auth/types/txbuilder.h"
#include "libs/cli/parse.h"
#include "libs/cli/registry.h"
#include "libs/ethereum/hexutil.h"
#include "libs/format/format.h"

namespace zyx::chain::evm::client::cli {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;
namespace authutils = ::zyx::sdk::auth::client::utils;
namespace etypes = ::zyx::chain::evm::types;

// "6001" is read as "0x6001", and "0x6001" is left as it is. The test is case-sensitive, so "0X60"
// also gets the prefix and becomes "0x0X60", where the X is no hexadecimal digit. Empty text
// becomes "0x".
errors::Result<ethereum::Bytes> DecodeData(std::string_view text) {
  std::string hex(text);
  if (hex.rfind("0x", 0) != 0) hex.insert(0, "0x");
  return ethereum::hexutil::Decode(hex);
}

namespace {

// The price put in each MsgVelmor sent from here; the gas limit, by contrast, comes from the
// transaction builder.
constexpr uint64_t kGasPrice = 1000000000;

// The sender's context and builder and its sequence from the node (also
// for --generate-only, whose context has no node client of its own).
struct TxFrame {
  context::CLIContext ctx;
  sdk::auth::types::TxBuilder txb;
  // Stays 0 until FetchNonce succeeds.
  uint64_t nonce = 0;
};

// Makes no sequence query itself: the returned frame still has nonce 0, and the caller must run
// FetchNonce before using it.
errors::Result<TxFrame> NewTxFrame(zcli::Command& cmd, const CodecPtr& cdc) {
  // One reader is shared by the context and the builder, so both take the command's input from the
  // same place.
  auto in = std::make_shared<sdk::client::input::Reader>(cmd.InOrStdin());
  auto ctx = context::NewCLIContextWithInput(in).WithCodec(cdc);
  auto b = sdk::auth::types::NewTxBuilderFromCLI(*in);
  if (b.err) return {TxFrame{}, b.err};
  auto txb = b.value.WithTxEncoder(authutils::GetTxEncoder(cdc));
  return TxFrame{ctx, txb, 0};
}

// Writes the nonce only on success; on failure the frame is unchanged and the error goes to the
// caller.
errors::Error FetchNonce(TxFrame& f) {
  // A context without a client is given the configured "node" address for this query alone; f.ctx
  // itself is not changed, so the later steps still see it as it was.
  context::ContextNodeQuerier q(f.ctx.Client ? f.ctx : f.ctx.WithNodeURI(zcli::Config().GetString("node")));
  auto seq = sdk::auth::types::AccountRetriever(q).GetAccountNumberSequence(f.ctx.GetFromAddress());
  if (seq.err) return seq.err;
  // The pair holds the account number first and the sequence second; the sequence serves as the
  // message's nonce.
  f.nonce = seq.value.second;
  return {};
}

// The data's decoding error is shown on standard output as well.
errors::Result<ethereum::Bytes> DecodeShown(std::string_view text) {
  auto data = DecodeData(text);
  if (data.err) std::cout << data.err.what() << std::endl;
  return data;
}

// The amount has to fit a signed 64-bit integer: 9223372036854775807 is the largest accepted, and
// one more is an error. Underscores are allowed between digits, so 1_000 reads as 1000.
errors::Result<sdk::types::Int> ParseAmount(std::string_view text) {
  auto n = zcli::ParseInt(text, 64, zcli::Underscores::kBetweenDigits);
  if (n.err) return n.err;
  return sdk::types::NewInt(n.value);
}

// An absent recipient asks for a contract creation, with the payload as its bytecode; otherwise
// the payload is call data. The frame's nonce must already be fetched. The message is validated
// locally first, so an invalid one is neither generated nor broadcast.
errors::Error SendVelmor(TxFrame& f, std::optional<sdk::types::AccAddress> to, sdk::types::Int amount,
                         ethereum::Bytes payload) {
  auto msg = std::make_shared<etypes::MsgVelmor>();
  msg->AccountNonce = f.nonce;
  msg->Price = sdk::types::NewIntFromUint64(kGasPrice);
  msg->GasLimit = f.txb.Gas();
  msg->Recipient = std::move(to);
  msg->Amount = std::move(amount);
  msg->Payload = std::move(payload);
  msg->From = f.ctx.GetFromAddress();
  if (auto err = msg->ValidateBasic()) return err;
  return authutils::GenerateOrBroadcastMsgs(f.ctx, f.txb, {msg});
}

zcli::CommandPtr GetCmdSend(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "send [to_address] [amount (in base units)] [<data>]",
      .short_help = "send transaction to address (call operations included)",
      .args = zcli::RangeArgs(2, 3),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        auto f = NewTxFrame(c, cdc);
        if (f.err) return f.err;
        auto to = sdk::types::AccAddressFromStr(args[0]);
        if (to.err) return to.err;
        auto amount = ParseAmount(args[1]);
        if (amount.err) return amount.err;
        // Stays empty when the third argument is left out, which makes a plain transfer.
        ethereum::Bytes data;
        if (args.size() > 2) {
          auto d = DecodeShown(args[2]);
          if (d.err) return d.err;
          data = std::move(d.value);
        }
        // Fetched after the arguments have been parsed, so a mistyped address, amount or data ends
        // the command before this query.
        if (auto err = FetchNonce(f.value)) return err;
        return SendVelmor(f.value, to.value, std::move(amount.value), std::move(data));
      },
  });
}

// The bytecode comes first and the amount second, the reverse of send; without an amount the
// contract is created with zero.
zcli::CommandPtr GetCmdCreate(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "create [contract bytecode] [<amount (in base units)>]",
      .short_help = "create contract through the evm using compiled bytecode",
      .args = zcli::RangeArgs(1, 2),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        auto f = NewTxFrame(c, cdc);
        if (f.err) return f.err;
        auto code = DecodeShown(args[0]);
        if (code.err) return code.err;
        sdk::types::Int amount = sdk::types::ZeroInt();
        if (args.size() > 1) {
          auto a = ParseAmount(args[1]);
          if (a.err) return a.err;
          amount = std::move(a.value);
        }
        if (auto err = FetchNonce(f.value)) return err;
        if (auto err = SendVelmor(f.value, std::nullopt, std::move(amount), std::move(code.value))) return err;
        // Printed also when the transaction was only generated, simulated
        // or not confirmed: the pipeline then reports no error.
        const auto from = f.value.ctx.GetFromAddress();
        // An Ethereum creation address is derived from the sender and its nonce, so this must be
        // the very nonce that went into the message. If another transaction of the sender uses
        // that nonce first, the printed address will not be this contract's.
        const auto contract = ethereum::CreateAddress(ethereum::BytesToAddress(from.Bytes()), f.value.nonce);
        *f.value.ctx.Output << format::Sprintf("Contract will be deployed to: \nHex: %s\nHalden Address: %s\n",
                                               ethereum::AddressHex(contract),
                                               sdk::types::AccAddress(std::span<const uint8_t>(contract)).String())
                            << std::flush;
        return {};
      },
  });
}

// The name is not examined before the sequence query; ValidateBasic is the check made on the
// finished message. The owner is the sending account, so a name can be set only for the account
// given as sender.
zcli::CommandPtr GetCmdSetName(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "setname [name]",
      .short_help = "set main account name",
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        auto f = NewTxFrame(c, cdc);
        if (f.err) return f.err;
        if (auto err = FetchNonce(f.value)) return err;
        auto msg = std::make_shared<etypes::MsgSetAccName>();
        msg->AccountNonce = f.value.nonce;
        msg->Name = args[0];
        msg->Owner = f.value.ctx.GetFromAddress();
        if (auto err = msg->ValidateBasic()) return err;
        return authutils::GenerateOrBroadcastMsgs(f.value.ctx, f.value.txb, {msg});
      },
  });
}

}  // namespace

zcli::CommandPtr GetTxCmd(const std::string& /*store_key*/, const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "evm",
      .short_help = "EVM transaction subcommands",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
  // The group itself runs ValidateCmd; the work is in these three children, which pass through
  // PostCommands before they are attached.
  for (const auto& c : sdk::client::flags::PostCommands({GetCmdSend(cdc), GetCmdCreate(cdc), GetCmdSetName(cdc)})) {
    cmd->AddCommand(c);
  }
  return cmd;
}

}  // namespace zyx::chain::evm::client::cli
