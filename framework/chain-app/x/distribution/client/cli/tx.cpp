/*
 * Builds the distribution transaction commands and the community-pool-spend proposal command. A
 * handler first gets its context and transaction builder from NewTxFrame, then parses its
 * arguments, makes the messages and gives them to GenerateOrBroadcastMsgs. Withdraw-all-rewards
 * differs: its messages come from a helper that asks the node, and they go out in chunks through
 * splitAndApply. The fund and proposal commands also run ValidateBasic first, so a message that
 * fails it is not generated or broadcast.
 */
#include <memory>
#include <string>
#include <vector>

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/distribution/client/cli/cli.h"
#include "framework/chain-app/x/distribution/client/common/common.h"
#include "framework/chain-app/x/distribution/types/msgs.h"
#include "framework/chain-app/x/distribution/types/proposal.h"
#include "framework/chain-app/x/gov/client/cli/tx.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"
#include "libs/os/os.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::distribution::client::cli {

namespace zcli = ::zyx::cli;
namespace authutils = ::zyx::sdk::auth::client::utils;

namespace {

constexpr char kTxClientName[] = "zyxcli";

// Expects exactly one %s in the text; withdraw-rewards has two example lines and so calls Sprintf
// itself.
std::string TxLongHelp(const char* text) {
  return std::string(strings::TrimSpace(format::Sprintf(text, kTxClientName)));
}

// This text is used as a format string, so a literal percent sign added to it must be doubled. The
// keys in the sample are the JSON names of CommunityPoolSpendProposalJSON and have to change
// together with them.
constexpr char kCommunityPoolSpendLong[] =
    "Submit a community pool spend proposal along with an initial deposit.\n"
    "The proposal details must be supplied via a JSON file.\n"
    "\n"
    "Example:\n"
    "$ %s tx gov submit-proposal community-pool-spend <path/to/proposal.json> --from=<key_or_address>\n"
    "\n"
    "Where proposal.json contains:\n"
    "\n"
    "{\n"
    "  \"title\": \"Community Pool Spend\",\n"
    "  \"description\": \"Pay me some Atoms!\",\n"
    "  \"recipient\": \"zyx1s5afhd6gxevu37mkqcvvsj8qeylhn0rz46zdlq\",\n"
    "  \"amount\": [\n"
    "    {\n"
    "      \"denom\": \"stake\",\n"
    "      \"amount\": \"10000\"\n"
    "    }\n"
    "  ],\n"
    "  \"deposit\": [\n"
    "    {\n"
    "      \"denom\": \"stake\",\n"
    "      \"amount\": \"10000\"\n"
    "    }\n"
    "  ]\n"
    "}\n";

}  // namespace

// The store key serves only withdraw-all-rewards and the copy only fund-community-pool; the other
// two commands need just the codec. The proposal command is not attached here, since it belongs
// under governance's submit-proposal.
zcli::CommandPtr GetTxCmd(const std::string& store_key, const CodecPtr& cdc, types::Copy copy) {
  auto cmd = zcli::NewCommand({
      .use = std::string(types::kModuleName),
      .short_help = "Distribution transactions subcommands",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
  for (const auto& c : sdk::client::flags::PostCommands({
           GetCmdWithdrawRewards(cdc),
           GetCmdSetWithdrawAddr(cdc),
           GetCmdWithdrawAllRewards(cdc, store_key),
           GetCmdFundCommunityPool(cdc, copy),
       })) {
    cmd->AddCommand(c);
  }
  return cmd;
}

// Cuts the list into consecutive slices and calls the function once for each, in order. With 12
// messages and a size of 5 the slices are 0 to 5, 5 to 10 and 10 to 12, end excluded, so there are
// three calls. The size must not be negative, because the cast to size_t would turn -1 into the
// largest value; the withdraw-all-rewards handler rules that out before calling.
errors::Error splitAndApply(const GenerateOrBroadcastFunc& generate_or_broadcast, const CLIContext& cli_ctx,
                            const TxBuilder& tx_bldr, const std::vector<MsgPtr>& msgs, int64_t chunk_size) {
  // Zero needs its own path, as a step of zero would never advance the loop. An empty list makes
  // one call here, but no call at all with a nonzero size.
  if (chunk_size == 0) return generate_or_broadcast(cli_ctx, tx_bldr, msgs);
  const size_t step = static_cast<size_t>(chunk_size);
  for (size_t start = 0; start < msgs.size(); start += step) {
    // Trims the last slice, so a list whose length is not a multiple of the step is not read past
    // its end.
    const size_t end = std::min(start + step, msgs.size());
    const std::vector<MsgPtr> chunk(
        msgs.begin() + static_cast<std::ptrdiff_t>(start), msgs.begin() + static_cast<std::ptrdiff_t>(end));
    // Chunks handed on before the failing one stay handed on; nothing here takes them back.
    if (auto err = generate_or_broadcast(cli_ctx, tx_bldr, chunk)) return err;
  }
  return {};
}

zcli::CommandPtr GetCmdWithdrawRewards(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "withdraw-rewards [validator-addr]",
      .short_help = "Withdraw rewards from a given delegation address, and optionally withdraw validator commission "
                    "if the delegation address given is a validator operator",
      .long_help = std::string(strings::TrimSpace(format::Sprintf(
          "Withdraw rewards from a given delegation address,\n"
          "and optionally withdraw validator commission if the delegation address given is a validator operator.\n\n"
          "Example:\n"
          "$ %s tx distribution withdraw-rewards zyxvaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj --from mykey\n"
          "$ %s tx distribution withdraw-rewards zyxvaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj --from mykey "
          "--commission\n",
          kTxClientName, kTxClientName))),
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        // The frame comes first because it supplies the from address that the reward message
        // needs.
        auto f = gov::client::cli::NewTxFrame(c, cdc);
        if (f.err) return f.err;
        auto val = sdk::types::ValAddressFromBech32(args[0]);
        if (val.err) return val.err;
        std::vector<MsgPtr> msgs{std::make_shared<types::MsgWithdrawDelegatorReward>(
            types::NewMsgWithdrawDelegatorReward(f.value.ctx.GetFromAddress(), val.value))};
        // The commission message joins the same list after the reward message, so both go into one
        // call. It is built from the validator argument alone, without the from address.
        if (zcli::Config().GetBool(kFlagCommission)) {
          msgs.push_back(std::make_shared<types::MsgWithdrawValidatorCommission>(
              types::NewMsgWithdrawValidatorCommission(val.value)));
        }
        return authutils::GenerateOrBroadcastMsgs(f.value.ctx, f.value.txb, msgs);
      },
  });
  // The handler reads this flag through Config under the same constant, so the name has to stay
  // shared between the two.
  cmd->Flags().Bool(kFlagCommission, false, "also withdraw validator's commission");
  return cmd;
}

zcli::CommandPtr GetCmdSetWithdrawAddr(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "set-withdraw-addr [withdraw-addr]",
      .short_help = "change the default withdraw address for rewards associated with an address",
      .long_help = TxLongHelp(
          "Set the withdraw address for rewards associated with a delegator address.\n\n"
          "Example:\n"
          "$ %s tx distribution set-withdraw-addr zyx1gghjut3ccd8ay0zduzj64hwre2fxs9ld75ru9p --from mykey\n"),
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        auto f = gov::client::cli::NewTxFrame(c, cdc);
        if (f.err) return f.err;
        auto addr = sdk::types::AccAddressFromBech32(args[0]);
        if (addr.err) return addr.err;
        // The from address is the delegator whose setting changes, and the argument is the new
        // receiver. Both are account addresses, so swapping them would still compile.
        auto msg = std::make_shared<types::MsgSetWithdrawAddress>(
            types::NewMsgSetWithdrawAddress(f.value.ctx.GetFromAddress(), addr.value));
        return authutils::GenerateOrBroadcastMsgs(f.value.ctx, f.value.txb, {msg});
      },
  });
}

zcli::CommandPtr GetCmdWithdrawAllRewards(const CodecPtr& cdc, const std::string& query_route) {
  auto cmd = zcli::NewCommand({
      .use = "withdraw-all-rewards",
      .short_help = "withdraw all delegations rewards for a delegator",
      .long_help = TxLongHelp("Withdraw all rewards for a single delegator.\n\n"
                              "Example:\n"
                              "$ %s tx distribution withdraw-all-rewards --from mykey\n"),
      .args = zcli::NoArgs(),
      .run = [cdc, query_route](zcli::Command& c, const zcli::Args&) -> errors::Error {
        auto f = gov::client::cli::NewTxFrame(c, cdc);
        if (f.err) return f.err;
        if (f.value.ctx.GenerateOnly) {
          return format::Errorf("command disabled with the provided flag: %s", "generate-only");
        }
        // A negative chunk size has no meaning: refuse it before asking the node.
        const int64_t chunk_size = zcli::Config().GetInt64(kFlagMaxMessagesPerTx);
        if (chunk_size < 0) return format::Errorf("max-msgs must not be negative, got %d", chunk_size);
        // The number of messages is unknown until this returns, which is why the size limit
        // applies here and not to the commands that build a fixed one or two.
        auto msgs = common::WithdrawAllDelegatorRewards(f.value.ctx, query_route, f.value.ctx.GetFromAddress());
        if (msgs.err) return msgs.err;
        return splitAndApply(authutils::GenerateOrBroadcastMsgs, f.value.ctx, f.value.txb, msgs.value, chunk_size);
      },
  });
  // Without the flag a chunk holds at most five messages; 0 reaches splitAndApply as a request for
  // a single call with the whole list.
  cmd->Flags().Int(kFlagMaxMessagesPerTx, 5, "Limit the number of messages per tx (0 for unlimited)");
  return cmd;
}

// The copy is captured by value along with the codec pointer and passed into the message when the
// command runs.
zcli::CommandPtr GetCmdFundCommunityPool(const CodecPtr& cdc, types::Copy copy) {
  return zcli::NewCommand({
      .use = "fund-community-pool [amount]",
      .short_help = "Funds the community pool with the specified amount",
      .long_help = TxLongHelp("Funds the community pool with the specified amount\n\n"
                              "Example:\n"
                              "$ %s tx distribution fund-community-pool 100uatom --from mykey\n"),
      .args = zcli::ExactArgs(1),
      .run = [cdc, copy](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        auto f = gov::client::cli::NewTxFrame(c, cdc);
        if (f.err) return f.err;
        // The whole argument is parsed as one coin string, such as 100uatom in the help text.
        auto amount = sdk::types::ParseCoins(args[0]);
        if (amount.err) return amount.err;
        auto msg = std::make_shared<types::MsgFundCommunityPool>(
            types::NewMsgFundCommunityPool(amount.value, f.value.ctx.GetFromAddress(), copy));
        if (auto err = msg->ValidateBasic()) return err;
        return authutils::GenerateOrBroadcastMsgs(f.value.ctx, f.value.txb, {msg});
      },
  });
}

// Reads the whole file, then decodes it with the given codec. Read and decode errors are returned
// without a prefix, next to an empty proposal, so callers test err before they use value.
errors::Result<CommunityPoolSpendProposalJSON> ParseCommunityPoolSpendProposalJSON(const amino::Codec& cdc,
                                                                                   const std::string& proposal_file) {
  auto contents = os::ReadFile(proposal_file);
  if (contents.err) return {{}, contents.err};
  CommunityPoolSpendProposalJSON proposal;
  if (auto err = amino::json::UnmarshalJSON(cdc, contents.value, &proposal)) return {{}, err};
  return {std::move(proposal), {}};
}

zcli::CommandPtr GetCmdSubmitProposal(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "community-pool-spend [proposal-file]",
      .short_help = "Submit a community pool spend proposal",
      .long_help = TxLongHelp(kCommunityPoolSpendLong),
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        auto f = gov::client::cli::NewTxFrame(c, cdc);
        if (f.err) return f.err;
        // Uses the codec the command was built with, so that codec must be set; it is dereferenced
        // here without a check.
        auto file = ParseCommunityPoolSpendProposalJSON(*cdc, args[0]);
        if (file.err) return file.err;
        // The file holds two separate sums: amount goes into the proposal content together with
        // the recipient, while deposit goes into the governance message below. The sender of that
        // message is the from address, not a field of the file.
        auto content = std::make_shared<types::CommunityPoolSpendProposal>(types::NewCommunityPoolSpendProposal(
            file.value.Title, file.value.Description, file.value.Recipient, file.value.Amount));
        // The content pointer is moved into the message and must not be used after this statement.
        auto msg = std::make_shared<gov::types::MsgSubmitProposal>(
            gov::types::NewMsgSubmitProposal(std::move(content), file.value.Deposit, f.value.ctx.GetFromAddress()));
        // Runs once content, deposit and sender are all in place, so the check sees the message
        // exactly as it would be sent.
        if (auto err = msg->ValidateBasic()) return err;
        return authutils::GenerateOrBroadcastMsgs(f.value.ctx, f.value.txb, {msg});
      },
  });
}

}  // namespace zyx::sdk::distribution::client::cli
