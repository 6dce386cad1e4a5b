// The governance module's read-only commands under `query gov`: proposals
// (one, or a filtered page), votes, deposits, the tally, the parameters and
// the proposer of a proposal.
//
//   auto gov = cli::GetQueryCmd("gov", cdc);   // the group
//   query->AddCommand(gov);
//
// Each command asks the node with an application query on
// "custom/<route>/<query>", the query record as codec JSON of `cdc`, and
// prints the decoded record with the context's PrintOutput. The votes and
// deposits of proposals past their deposit and voting periods, a vote or
// deposit the node's state no longer holds, and every proposer are rebuilt
// from the node's transaction index (gov/client/utils). A node answer that
// does not decode ends the command with the decoding error; nothing is
// printed then.
#pragma once

#include <string>

#include "framework/chain-app/client/context/context.h"
#include "libs/cli/command.h"

namespace zyx::sdk::gov::client::cli {

using CodecPtr = ::zyx::sdk::client::context::CodecPtr;

// The group `gov` with its children, in this order: proposal, proposals,
// vote, votes, param, params, proposer, deposit, deposits, tally. Each child
// carries the query flags.
::zyx::cli::CommandPtr GetQueryCmd(const std::string& query_route, const CodecPtr& cdc);

::zyx::cli::CommandPtr GetCmdQueryProposal(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryProposals(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryVote(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryVotes(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryParam(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryParams(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryProposer(const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryDeposit(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryDeposits(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryTally(const std::string& query_route, const CodecPtr& cdc);

}  // namespace zyx::sdk::gov::client::cli
