/*
 * Builds the governance command group and turns a command line into one governance message. A run
 * first gets its builder and context from NewTxFrame, then parses its arguments or flags, takes
 * the sender from the context and ends in Send, which validates the message before passing it on.
 * A failing step returns its error at once, so the later steps do not run. The codec is captured
 * by value in the run closures, because they execute after the functions that built the commands
 * have returned.
 */
#include "framework/chain-app/x/gov/client/cli/tx.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/gov/client/utils/utils.h"
#include "framework/chain-app/x/gov/types/content.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/gov/types/status.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::gov::client::cli {

namespace {

namespace zcli = ::zyx::cli;
namespace sdkt = ::zyx::sdk::types;
namespace govt = ::zyx::sdk::gov::types;
namespace govutils = ::zyx::sdk::gov::client::utils;
namespace flags = ::zyx::sdk::client::flags;
namespace input = ::zyx::sdk::client::input;
namespace context = ::zyx::sdk::client::context;
namespace authutils = ::zyx::sdk::auth::client::utils;

// LongHelp passes this twice, so a help template must hold exactly two %s places.
constexpr char kClientName[] = "zyxcli";

// This text is a format string: a literal percent sign added to the JSON or the examples would
// have to be doubled.
constexpr char kSubmitProposalLong[] =
    "Submit a proposal along with an initial deposit.\n"
    "Proposal title, description, type and deposit can be given directly or through a proposal JSON file.\n"
    "\n"
    "Example:\n"
    "$ %s tx gov submit-proposal --proposal=\"path/to/proposal.json\" --from mykey\n"
    "\n"
    "Where proposal.json contains:\n"
    "\n"
    "{\n"
    "  \"title\": \"Test Proposal\",\n"
    "  \"description\": \"My awesome proposal\",\n"
    "  \"type\": \"Text\",\n"
    "  \"deposit\": \"10test\"\n"
    "}\n"
    "\n"
    "Which is equivalent to:\n"
    "\n"
    "$ %s tx gov submit-proposal --title=\"Test Proposal\" --description=\"My awesome proposal\" --type=\"Text\" "
    "--deposit=\"10test\" --from mykey\n";

constexpr char kDepositLong[] =
    "Submit a deposit for an active proposal. You can\n"
    "find the proposal-id by running \"%s query gov proposals\".\n"
    "\n"
    "Example:\n"
    "$ %s tx gov deposit 1 10stake --from mykey\n";

// The double blank line before the example reaches the user, as trimming touches the ends alone;
// the tests compare this text in full.
constexpr char kVoteLong[] =
    "Submit a vote for an active proposal. You can\n"
    "find the proposal-id by running \"%s query gov proposals\".\n"
    "\n"
    "\n"
    "Example:\n"
    "$ %s tx gov vote 1 yes --from mykey\n";

// A long help with the client's name in both places, trimmed.
std::string LongHelp(const char* text) {
  // The copy into a std::string happens within the same full expression, while the formatted
  // temporary is still alive. Trimming drops the newline that ends the templates.
  return std::string(strings::TrimSpace(format::Sprintf(text, kClientName, kClientName)));
}

// Checks the message, then generates or broadcasts it.
errors::Error Send(const TxFrame& f, std::shared_ptr<sdkt::Msg> msg) {
  // Validation has to come first: a refused message then causes no output, no account query and no
  // broadcast. A submission with null content stops here with "missing content".
  if (auto err = msg->ValidateBasic()) return err;
  return authutils::GenerateOrBroadcastMsgs(f.ctx, f.txb, {std::move(msg)});
}

}  // namespace

errors::Result<TxFrame> NewTxFrame(zcli::Command& cmd, const CodecPtr& cdc) {
  // One reader for the builder's keyring and the context, so neither loses
  // what the other has read ahead.
  auto in = std::make_shared<input::Reader>(cmd.InOrStdin());
  auto b = auth::types::NewTxBuilderFromCLI(*in);
  // A failure carries an empty frame, so callers must look at err before they use value.
  if (b.err) return {TxFrame{}, b.err};
  // Encoder and context must share one codec; otherwise a message type registered on one codec
  // could be unknown to the other half.
  TxFrame f{b.value.WithTxEncoder(authutils::GetTxEncoder(cdc)), context::NewCLIContextWithInput(in).WithCodec(cdc)};
  return {std::move(f), {}};
}

zcli::CommandPtr GetTxCmd(const std::string& /*store_key*/, const CodecPtr& cdc,
                          std::vector<zcli::CommandPtr> proposal_cmds) {
  // This run handler answers when no sub-command matched: bare "gov" prints the help, and
  // "depsit", one letter short of "deposit" and so within distance 2, gets a suggestion.
  auto cmd = zcli::NewCommand({
      .use = "gov",
      .short_help = "Governance transactions subcommands",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
  auto submit = GetCmdSubmitProposal(cdc);
  // The kinds get their own pass through PostCommands so that they carry --from and the other
  // transaction flags themselves. An empty list leaves submit-proposal without sub-commands.
  for (const auto& kind : flags::PostCommands(std::move(proposal_cmds))) submit->AddCommand(kind);
  // The tests rely on this order: Commands() yields deposit, vote, submit-proposal.
  for (const auto& child : flags::PostCommands({GetCmdDeposit(cdc), GetCmdVote(cdc), submit})) {
    cmd->AddCommand(child);
  }
  return cmd;
}

zcli::CommandPtr GetCmdSubmitProposal(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "submit-proposal",
      .short_help = "Submit a proposal along with an initial deposit",
      .long_help = LongHelp(kSubmitProposalLong),
      .run = [cdc](zcli::Command& c, const zcli::Args&) -> errors::Error {
        auto f = NewTxFrame(c, cdc);
        if (f.err) return f.err;
        // The flag values do not come from the command object but from the configuration registry,
        // so the root has to bind the flags before this runs.
        auto proposal = ParseSubmitProposalFlags();
        if (proposal.err) return proposal.err;
        auto deposit = sdkt::ParseCoins(proposal.value.Deposit);
        if (deposit.err) return deposit.err;
        // Only text proposals are built here; any other type leaves the
        // content out, which the message's check refuses.
        govt::ContentPtr content;
        // The comparison is exact. From flags, "text" has already become "Text"; from a proposal
        // file it stays "text", so no content is built and validation refuses the message.
        if (proposal.value.Type == govt::kProposalTypeText) {
          content = govt::NewTextProposal(proposal.value.Title, proposal.value.Description);
        }
        auto msg = std::make_shared<govt::MsgSubmitProposal>(
            govt::NewMsgSubmitProposal(std::move(content), std::move(deposit.value), f.value.ctx.GetFromAddress()));
        return Send(f.value, std::move(msg));
      },
  });
  // Just the proposal's own flags are declared here; the transaction flags are added by
  // PostCommands in GetTxCmd.
  auto& fs = cmd->Flags();
  fs.String(kFlagTitle, "", "title of proposal");
  fs.String(kFlagDescription, "", "description of proposal");
  fs.String(kFlagProposalType, "", "proposalType of proposal, types: text/parameter_change/software_upgrade");
  fs.String(kFlagDeposit, "", "deposit of proposal");
  fs.String(kFlagProposal, "", "proposal file path (if this path is given, other proposal flags are ignored)");
  return cmd;
}

zcli::CommandPtr GetCmdDeposit(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "deposit [proposal-id] [deposit]",
      .short_help = "Deposit tokens for an active proposal",
      .long_help = LongHelp(kDepositLong),
      .args = zcli::ExactArgs(2),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        auto f = NewTxFrame(c, cdc);
        if (f.err) return f.err;
        // Plain decimal digits up to 18446744073709551615 pass; "-1", "0x10" and "abc" are
        // refused. The parser's own error is replaced by the message below, which names the
        // argument.
        auto id = sdkt::rest::ParseDecimalUint(args[0]);
        if (id.err) {
          return format::Errorf("proposal-id %s not a valid uint, please input a valid proposal-id", args[0]);
        }
        // Parsing also sorts by denomination, so "5zyx,10stake" becomes 10stake,5zyx. A
        // denomination given twice is an error.
        auto amount = sdkt::ParseCoins(args[1]);
        if (amount.err) return amount.err;
        auto msg = std::make_shared<govt::MsgDeposit>();
        msg->ProposalID = id.value;
        msg->Depositor = f.value.ctx.GetFromAddress();
        msg->Amount = std::move(amount.value);
        return Send(f.value, std::move(msg));
      },
  });
}

zcli::CommandPtr GetCmdVote(const CodecPtr& cdc) {
  return zcli::NewCommand({
      .use = "vote [proposal-id] [option]",
      .short_help = "Vote for an active proposal, options: yes/no/no_with_veto/abstain",
      .long_help = LongHelp(kVoteLong),
      .args = zcli::ExactArgs(2),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        auto f = NewTxFrame(c, cdc);
        if (f.err) return f.err;
        auto id = sdkt::rest::ParseDecimalUint(args[0]);
        if (id.err) {
          return format::Errorf("proposal-id %s not a valid int, please input a valid proposal-id", args[0]);
        }
        // Normalising maps "no_with_veto" to "NoWithVeto" and an unknown word such as "YES" to
        // empty text. The second step then refuses it, which is why the error quotes '' and not
        // what was typed.
        auto option = govt::VoteOptionFromString(govutils::NormalizeVoteOption(args[1]));
        if (option.err) return option.err;
        auto msg = std::make_shared<govt::MsgVote>();
        msg->ProposalID = id.value;
        msg->Voter = f.value.ctx.GetFromAddress();
        msg->Option = option.value;
        return Send(f.value, std::move(msg));
      },
  });
}

}  // namespace zyx::sdk::gov::client::cli
