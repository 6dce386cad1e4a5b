// The governance transaction commands under `tx gov`: submit-proposal,
// deposit and vote. Each turns its arguments and flags into one governance
// message signed by `--from`, checks it with its ValidateBasic and hands it
// to the transaction pipeline (printed unsigned with --generate-only, else
// completed, confirmed, signed and broadcast). No command asks the node
// whether the proposal exists or is open: the chain decides that.
//
//   // The proposal kinds of other modules go under submit-proposal.
//   tx->AddCommand(cli::GetTxCmd("gov", cdc, {paramChangeCmd, poolSpendCmd}));
//
// Flag values are read by name from the configuration registry, into which
// the command-line root binds the running command's flags, so they may also
// come from the environment or the configuration file.
//
// Proposal-kind commands of other modules share the set-up with NewTxFrame:
//
//   auto f = cli::NewTxFrame(cmd, cdc);
//   if (f.err) return f.err;
//   ... build msg with f.value.ctx.GetFromAddress() ...
//   return authutils::GenerateOrBroadcastMsgs(f.value.ctx, f.value.txb, {msg});
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/x/auth/types/txbuilder.h"
#include "libs/cli/command.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::gov::client::cli {

using CodecPtr = ::zyx::sdk::client::context::CodecPtr;

// Flag names of submit-proposal (also the registry keys).
inline constexpr char kFlagTitle[] = "title";
inline constexpr char kFlagDescription[] = "description";
inline constexpr char kFlagProposalType[] = "type";
inline constexpr char kFlagDeposit[] = "deposit";
inline constexpr char kFlagProposal[] = "proposal";

// The flags a proposal file replaces, in order: title, description, type,
// deposit.
const std::vector<std::string>& ProposalFlags();

// A text proposal as given by flags or by a proposal file. Deposit is the
// coins text, parsed by the command.
struct Proposal {
  std::string Title;
  std::string Description;
  std::string Type;
  std::string Deposit;
};

// A proposal file's JSON: one object whose members "title", "description",
// "type" and "deposit" are matched regardless of letter case (an exact
// spelling wins over a folded one; of two spellings the later wins), each a
// JSON string or null. Missing members stay empty, other members are
// ignored. Errors read as the standard JSON reader's ("json: cannot
// unmarshal number into Go struct field proposal.title of type string",
// "unexpected end of JSON input", ...).
errors::Result<Proposal> ParseProposalJSON(std::string_view text);

// The proposal from the registry. With "proposal" set: any of the
// ProposalFlags also set fails with "--%s flag provided alongside
// --proposal, which is a noop" (before the file is read); then the file is
// read and decoded (errors returned unchanged), its type kept as written.
// Otherwise title, description and deposit from their settings and the type
// normalised ("Text"/"text" -> "Text", anything else -> "").
errors::Result<Proposal> ParseSubmitProposalFlags();

// The set-up every transaction command shares: one buffered reader over the
// command's input, the builder from the flags with the codec's transaction
// encoder, and the context from the flags with the codec. The sender of a
// message is ctx.GetFromAddress().
struct TxFrame {
  ::zyx::sdk::auth::types::TxBuilder txb;
  ::zyx::sdk::client::context::CLIContext ctx;
};
errors::Result<TxFrame> NewTxFrame(::zyx::cli::Command& cmd, const CodecPtr& cdc);

// The group `gov`: submit-proposal (with each of proposal_cmds under it, in
// the order given, each given the transaction flags), deposit and vote, all
// three with the transaction flags. The store key takes no part.
::zyx::cli::CommandPtr GetTxCmd(const std::string& store_key, const CodecPtr& cdc,
                                std::vector<::zyx::cli::CommandPtr> proposal_cmds = {});

::zyx::cli::CommandPtr GetCmdSubmitProposal(const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdDeposit(const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdVote(const CodecPtr& cdc);

}  // namespace zyx::sdk::gov::client::cli
