/*
 * Builds the upgrade module's command-line commands: two queries, an empty transaction group and
 * the command that submits a software-upgrade proposal. Both queries ask the node through a custom
 * path and treat an empty answer as nothing found; the applied query then calls the node again for
 * the block's header. The submit command turns flags into proposal content, wraps it in a
 * governance message with a deposit and the sender's address, validates that and hands it on to be
 * generated or broadcast. The closures capture the codec by value, since they run after the
 * building function has returned.
 */
#include "framework/chain-app/x/upgrade/client/cli/cli.h"

#include <iostream>
#include <memory>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/gov/client/cli/tx.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/upgrade/types/proposal.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::upgrade::client::cli {

namespace {

namespace zcli = ::zyx::cli;
namespace flags = ::zyx::sdk::client::flags;
using types::Plan;

std::string QueryPath(const char* name) { return format::Sprintf("custom/%s/%s", types::kQuerierKey, name); }

// Only "2006-01-02T15:04:05Z": digits where the layout has them, the
// separators as written, and nothing after the Z.
errors::Result<time::Time> ParseUpgradeTime(const std::string& text) {
  const std::string_view layout = kTimeFormat;
  // Lengths must match before the loop indexes text by layout positions. The loop also ends at the
  // first mismatch, because shaped is part of its condition.
  bool shaped = text.size() == layout.size();
  for (size_t i = 0; shaped && i < layout.size(); ++i) {
    const bool digit = layout[i] >= '0' && layout[i] <= '9';
    shaped = digit ? (text[i] >= '0' && text[i] <= '9') : text[i] == layout[i];
  }
  if (!shaped) {
    return {time::Time{}, format::Errorf("parsing time %q as %q: not in that form", text, std::string(layout))};
  }
  // Only the shape is settled so far: 2030-13-01T00:00:00Z passes the loop, and the parser has to
  // judge the month. A time with an offset, such as 2030-01-02T15:04:05+00:00, has 25 characters
  // against the layout's 20 and does not get here, though RFC 3339 allows it.
  return time::ParseRFC3339(text);
}

// Collects the proposal from the flags and gives a null content with the error of the first step
// that fails. The flags must already be defined on cmd, as GetCmdSubmitUpgradeProposal does.
// Checking the finished plan is left to the message's ValidateBasic in the caller.
errors::Result<std::shared_ptr<types::SoftwareUpgradeProposal>> ParseArgsToContent(zcli::Command& cmd,
                                                                                   const std::string& name) {
  auto& fs = cmd.Flags();
  auto title = fs.GetString(gov::client::cli::kFlagTitle);
  if (title.err) return {nullptr, title.err};
  auto description = fs.GetString(gov::client::cli::kFlagDescription);
  if (description.err) return {nullptr, description.err};
  auto height = fs.GetInt64(kFlagUpgradeHeight);
  if (height.err) return {nullptr, height.err};
  auto time_text = fs.GetString(kFlagUpgradeTime);
  if (time_text.err) return {nullptr, time_text.err};
  // Height 0 and an empty time stand for a flag not given, so an explicit height of 0 together
  // with a time is accepted. Giving neither also passes this test and leaves a plan with the zero
  // time and height 0.
  if (height.value != 0 && !time_text.value.empty()) {
    return {nullptr, errors::Error::New("only one of --upgrade-time or --upgrade-height should be specified")};
  }
  time::Time at = time::ZeroTime();
  if (!time_text.value.empty()) {
    auto parsed = ParseUpgradeTime(time_text.value);
    if (parsed.err) return {nullptr, parsed.err};
    at = parsed.value;
  }
  auto info = fs.GetString(kFlagUpgradeInfo);
  if (info.err) return {nullptr, info.err};
  auto content = std::make_shared<types::SoftwareUpgradeProposal>();
  content->Title = title.value;
  content->Description = description.value;
  content->Plan.Name = name;
  content->Plan.Time = at;
  content->Plan.Height = height.value;
  content->Plan.Info = info.value;
  return {content, {}};
}

}  // namespace

zcli::CommandPtr GetPlanCmd(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "plan",
      .short_help = "get upgrade plan (if one exists)",
      .long_help = "Gets the currently scheduled upgrade plan, if one exists",
      .args = zcli::NoArgs(),
      .run = [cdc](zcli::Command&, const zcli::Args&) -> errors::Error {
        auto ctx = sdk::client::context::NewCLIContext().WithCodec(cdc);
        auto res = ctx.QueryWithData(QueryPath(types::kQueryCurrent), {});
        if (res.err) return res.err;
        // No bytes means no plan, so this test has to come before decoding, which expects the JSON
        // of a Plan.
        if (res.value.value.empty()) return errors::Error::New("no upgrade scheduled");
        Plan plan;
        const std::string text(res.value.value.begin(), res.value.value.end());
        if (auto err = amino::json::UnmarshalJSON(*cdc, text, &plan)) return err;
        return ctx.PrintOutput(plan);
      },
  });
}

zcli::CommandPtr GetAppliedHeightCmd(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "applied [upgrade-name]",
      .short_help = "block header for height at which a completed upgrade was applied",
      .long_help = "If upgrade-name was previously executed on the chain, this returns the header for the block at "
                   "which it was applied.\nThis helps a client determine which binary was valid over a given range "
                   "of blocks, as well as more context to understand past migrations.",
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command&, const zcli::Args& args) -> errors::Error {
        auto ctx = sdk::client::context::NewCLIContext().WithCodec(cdc);
        auto params = amino::json::MarshalJSON(*cdc, types::QueryAppliedParams{args[0]});
        if (params.err) return params.err;
        auto res = ctx.QueryWithData(
            QueryPath(types::kQueryApplied), std::vector<uint8_t>(params.value.begin(), params.value.end()));
        if (res.err) return res.err;
        const auto& bz = res.value.value;
        if (bz.empty()) return errors::Error::New("no upgrade found");
        // The height comes as eight raw bytes, not as JSON; with another length the loop below
        // would still yield a number, but a wrong one.
        if (bz.size() != 8) return errors::Error::New("unknown format for applied-upgrade");
        uint64_t raw = 0;
        // Most significant byte first: six zero bytes, then 0x01 and 0x2c give 1 << 8 | 0x2c =
        // 300. The shift binds tighter than the |, so it is done first.
        for (uint8_t b : bz) raw = raw << 8 | b;
        const auto height = static_cast<int64_t>(raw);

        auto node = ctx.GetNode();
        if (node.err) return node.err;
        // The same height as both bounds asks for that single block.
        auto info = node.value->BlockchainInfo(height, height);
        if (info.err) return info.err;
        // The list test must come before the look at entry 0, and the null test before the
        // dereference below.
        if (info.value.BlockMetas.empty() || !info.value.BlockMetas[0]) {
          return format::Errorf("no headers returned for height %d", height);
        }
        auto out = amino::json::MarshalJSONIndent(*cdc, *info.value.BlockMetas[0], "", "  ");
        if (out.err) return out.err;
        std::cout << out.value << '\n' << std::flush;
        return {};
      },
  });
}

zcli::CommandPtr GetQueryCmd(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = types::kModuleName,
      .short_help = "Querying commands for the upgrade module",
  });
  for (const auto& child : flags::GetCommands({GetPlanCmd(cdc), GetAppliedHeightCmd(cdc)})) cmd->AddCommand(child);
  return cmd;
}

zcli::CommandPtr GetTxCmd() {
  return zcli::NewCommand({
      .use = types::kModuleName,
      .short_help = "Upgrade transaction subcommands",
  });
}

zcli::CommandPtr GetCmdSubmitUpgradeProposal(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "software-upgrade [name] (--upgrade-height [height] | --upgrade-time [time]) (--upgrade-info [info]) "
             "[flags]",
      .short_help = "Submit a software upgrade proposal",
      .long_help = "Submit a software upgrade along with an initial deposit.\n"
                   "Please specify a unique name and height OR time for the upgrade to take effect.\n"
                   "You may include info to reference a binary download link, in a format compatible with: "
                   "https://github.com/regen-network/cosmosd",
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        // Proposal flags are read before the transaction frame is set up, so a malformed time or a
        // clash of time and height is reported first.
        auto content = ParseArgsToContent(c, args[0]);
        if (content.err) return content.err;
        auto f = gov::client::cli::NewTxFrame(c, cdc);
        if (f.err) return f.err;
        auto deposit_text = c.Flags().GetString(gov::client::cli::kFlagDeposit);
        if (deposit_text.err) return deposit_text.err;
        auto deposit = sdk::types::ParseCoins(deposit_text.value);
        if (deposit.err) return deposit.err;
        // The proposer is the from address held by the frame's context, so the frame must exist by
        // now.
        auto msg = std::make_shared<gov::types::MsgSubmitProposal>(
            gov::types::NewMsgSubmitProposal(content.value, deposit.value, f.value.ctx.GetFromAddress()));
        // A message that fails its own checks stops here, before anything is generated or sent.
        if (auto err = msg->ValidateBasic()) return err;
        return auth::client::utils::GenerateOrBroadcastMsgs(f.value.ctx, f.value.txb, {msg});
      },
  });
  auto& fs = cmd->Flags();
  // Defined after the command is built but before it runs. Names and types must agree with the
  // GetString and GetInt64 calls that read them in the closure above and in ParseArgsToContent.
  fs.String(gov::client::cli::kFlagTitle, "", "title of proposal");
  fs.String(gov::client::cli::kFlagDescription, "", "description of proposal");
  fs.String(gov::client::cli::kFlagDeposit, "", "deposit of proposal");
  fs.Int64(kFlagUpgradeHeight, 0,
           "The height at which the upgrade must happen (not to be used together with --upgrade-time)");
  fs.String(kFlagUpgradeTime, "",
            format::Sprintf("The time at which the upgrade must happen (ex. %s) (not to be used together with "
                            "--upgrade-height)",
                            kTimeFormat));
  fs.String(kFlagUpgradeInfo, "", "Optional info for the planned upgrade such as commit hash, etc.");
  return cmd;
}

}  // namespace zyx::sdk::upgrade::client::cli
