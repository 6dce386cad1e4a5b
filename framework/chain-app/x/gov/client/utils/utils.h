// Governance history rebuilt from the node's transaction index, and the
// small operations gov's query commands and REST routes share.
//
// The node keeps a proposal's deposits and votes only during its deposit
// and voting periods; for a finished proposal, and for the proposer of any
// proposal, the answer is rebuilt from committed transactions: an event
// search (30 transactions a page, oldest first) whose transactions' gov
// messages become Deposit, Vote and Proposer records. Messages are picked
// by their concrete type (MsgDeposit, MsgVote, MsgSubmitProposal) and only
// those of the requested proposal (and voter or depositor) count; another
// module's message that happens to share a type word is skipped.
//
//   auto votes = utils::QueryVotesByTxQuery(ctx, {.ProposalID = 3, .Page = 2, .Limit = 10});
//   if (votes.err) return votes.err;
//   // votes.value: the JSON text of the 11th to 20th votes ("[]" if none)
//   auto who = utils::QueryProposerByTxQuery(ctx, 3);   // who.value.Proposer
//   auto raw = utils::QueryProposalByID(3, ctx, "gov");  // the node's bytes
//
// JSON texts are amino JSON with the context's codec (indented by two
// blanks when ctx.Indent is set). Every function works on its own copy of
// the context and keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/x/gov/types/querier.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::gov::client::utils {

using CLIContext = ::zyx::sdk::client::context::CLIContext;

// Transactions asked for per search page.
inline constexpr int kDefaultLimit = 30;
// The window size of the votes list when the request names no limit.
inline constexpr int kDefaultVotesLimit = 100;

// Who submitted a proposal.
struct Proposer {
  uint64_t ProposalID = 0;
  std::string Proposer;  // bech32 account address

  // "Proposal with ID %d was proposed by %s"
  std::string String() const;
  // "proposal_id: %d\nproposer: %s\n"
  std::string MarshalYAML() const;

  ZYX_RECORD(struct Proposer, "utils.Proposer", F(&Proposer::ProposalID, "ProposalID", "proposal_id"),
             F(&Proposer::Proposer, "Proposer", "proposer"))
};

Proposer NewProposer(uint64_t proposal_id, std::string proposer);

// Every deposit message of the proposal, in the order found, one entry per
// message (amounts are not added up). All pages are read, up to a short
// page or the node's total count. No deposit found: the text "null".
errors::Result<std::string> QueryDepositsByTxQuery(CLIContext ctx, const types::QueryProposalParams& params);

// The proposal's votes, window Page (from 1) x Limit (0 counts as 100) of
// all votes found; the search stops once Page x window votes are held or a
// page comes back short. Page 0 or below, or a window past the end: "[]".
// An error of any page fails the whole query.
errors::Result<std::string> QueryVotesByTxQuery(CLIContext ctx, const types::QueryProposalVotesParams& params);

// The voter's latest vote on the proposal (all pages are read): one Vote,
// or "address '%s' did not vote on proposalID %d".
errors::Result<std::string> QueryVoteByTxQuery(CLIContext ctx, const types::QueryVoteParams& params);

// The depositor's first deposit on the proposal (that one message's
// amount): one Deposit, or "address '%s' did not deposit to proposalID %d".
errors::Result<std::string> QueryDepositByTxQuery(CLIContext ctx, const types::QueryDepositParams& params);

// The proposer from the proposal's submission, or "failed to find the
// proposer for proposalID %d".
errors::Result<Proposer> QueryProposerByTxQuery(CLIContext ctx, uint64_t proposal_id);

// The node's answer to "custom/<query_route>/proposal" with the compact
// JSON of QueryProposalParams{proposal_id}; the answer's height is dropped
// and a query error is returned unchanged.
errors::Result<std::vector<uint8_t>> QueryProposalByID(uint64_t proposal_id, CLIContext ctx,
                                                       std::string_view query_route);

// What users type to what the parsers of gov's types read, letter case
// exact: "yes" -> "Yes", "no_with_veto" -> "NoWithVeto" ...; anything
// unlisted (also "YES") gives "".
std::string NormalizeVoteOption(std::string_view option);
// "deposit_period" -> "DepositPeriod", "voting_period", "passed",
// "rejected" likewise; anything else ("failed" too) gives "".
std::string NormalizeProposalStatus(std::string_view status);
// "Text" or "text" -> "Text"; anything else gives "".
std::string NormalizeProposalType(std::string_view type);

}  // namespace zyx::sdk::gov::client::utils
