/*
 * Builds the command that turns a proposal file into a governance message. When it runs, it first
 * sets up the transaction frame from the flags, then parses the file, wraps its changes as
 * proposal content, validates the message and passes it on to be generated or broadcast. Each
 * stage returns its error at once, so nothing reaches that last call after a failure.
 */
#include "framework/chain-app/x/params/client/cli/tx.h"

#include <memory>
#include <string>

#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/gov/client/cli/tx.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/params/client/utils/utils.h"
#include "framework/chain-app/x/params/types/proposal.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::params::client::cli {

namespace {

namespace zcli = ::zyx::cli;

constexpr char kClientName[] = "zyxcli";

// This is a format string with one %s, filled with the client name; a literal percent sign added
// to the text would have to be doubled.
constexpr char kLongHelp[] =
    "Submit a parameter proposal along with an initial deposit.\n"
    "The proposal details must be supplied via a JSON file. For values that contains\n"
    "objects, only non-empty fields will be updated.\n"
    "\n"
    "IMPORTANT: Currently parameter changes are evaluated but not validated, so it is\n"
    "very important that any \"value\" change is valid (ie. correct type and within bounds)\n"
    "for its respective parameter, eg. \"MaxValidators\" should be an integer and not a decimal.\n"
    "\n"
    "Proper vetting of a parameter change proposal should prevent this from happening\n"
    "(no deposits should occur during the governance process), but it should be noted\n"
    "regardless.\n"
    "\n"
    "Example:\n"
    "$ %s tx gov submit-proposal param-change <path/to/proposal.json> --from=<key_or_address>\n"
    "\n"
    "Where proposal.json contains:\n"
    "\n"
    "{\n"
    "  \"title\": \"Staking Param Change\",\n"
    "  \"description\": \"Update max validators\",\n"
    "  \"changes\": [\n"
    "    {\n"
    "      \"subspace\": \"staking\",\n"
    "      \"key\": \"MaxValidators\",\n"
    "      \"value\": 105\n"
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

zcli::CommandPtr GetCmdSubmitProposal(const ::zyx::sdk::client::context::CodecPtr& cdc) {
  // The run callback holds its own copy of the codec pointer, because it executes after this
  // function has returned. Trimming the help text drops the newline after its closing brace.
  return zcli::NewCommand({
      .use = "param-change [proposal-file]",
      .short_help = "Submit a parameter change proposal",
      .long_help = std::string(strings::TrimSpace(format::Sprintf(kLongHelp, kClientName))),
      .args = zcli::ExactArgs(1),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        // Comes before the file is read, so a flag or context error is reported ahead of a missing
        // file.
        auto f = gov::client::cli::NewTxFrame(c, cdc);
        if (f.err) return f.err;
        auto file = utils::ParseParamChangeProposalJSON(*cdc, args[0]);
        if (file.err) return file.err;
        // The proposer is the sender's address from the context; the file supplies the title,
        // description, changes and deposit.
        const auto from = f.value.ctx.GetFromAddress();
        auto content = params::types::NewParameterChangeProposal(
            file.value.Title, file.value.Description, file.value.Changes.ToParamChanges());
        auto msg = std::make_shared<gov::types::MsgSubmitProposal>(
            gov::types::NewMsgSubmitProposal(std::move(content), file.value.Deposit, from));
        // Checked locally, so an empty change list or blank title is refused before any
        // transaction is produced.
        if (auto err = msg->ValidateBasic()) return err;
        return auth::client::utils::GenerateOrBroadcastMsgs(f.value.ctx, f.value.txb, {msg});
      },
  });
}

}  // namespace zyx::sdk::params::client::cli
