// The records sent as data of gov's "custom/gov/..." queries. They declare
// no JSON names: their codec JSON keys are the field names.
#pragma once

#include <cstdint>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/x/gov/types/status.h"
#include "libs/record/record.h"

namespace zyx::sdk::gov::types {

// The query names under "custom/gov/".
inline constexpr const char* kQueryParams = "params";
inline constexpr const char* kQueryProposals = "proposals";
inline constexpr const char* kQueryProposal = "proposal";
inline constexpr const char* kQueryDeposits = "deposits";
inline constexpr const char* kQueryDeposit = "deposit";
inline constexpr const char* kQueryVotes = "votes";
inline constexpr const char* kQueryVote = "vote";
inline constexpr const char* kQueryTally = "tally";
// Same text as kQueryDeposit, so comparing strings cannot tell the two apart; the meaning depends
// on where the word is used.
inline constexpr const char* kParamDeposit = "deposit";
inline constexpr const char* kParamVoting = "voting";
// Differs from kQueryTally: "tallying" here, "tally" there.
inline constexpr const char* kParamTallying = "tallying";

// ZYX_F gets no name here, so the key is "ProposalID" itself, and renaming the member changes the
// data sent.
struct QueryProposalParams {
  uint64_t ProposalID = 0;
  ZYX_RECORD(QueryProposalParams, "types.QueryProposalParams", ZYX_F(ProposalID))
};

struct QueryDepositParams {
  uint64_t ProposalID = 0;
  sdk::types::AccAddress Depositor;
  ZYX_RECORD(QueryDepositParams, "types.QueryDepositParams", ZYX_F(ProposalID), ZYX_F(Depositor))
};

// The second key is "Voter" where QueryDepositParams has "Depositor", so the two records cannot
// stand in for each other.
struct QueryVoteParams {
  uint64_t ProposalID = 0;
  sdk::types::AccAddress Voter;
  ZYX_RECORD(QueryVoteParams, "types.QueryVoteParams", ZYX_F(ProposalID), ZYX_F(Voter))
};

struct QueryProposalsParams {
  // Page and Limit are signed and start at 0, so whoever reads the record decides what zero or a
  // negative value means.
  int64_t Page = 0;
  int64_t Limit = 0;
  sdk::types::AccAddress Voter;
  sdk::types::AccAddress Depositor;
  // The type is written with its namespace because the member carries the same name and would
  // otherwise hide it.
  gov::types::ProposalStatus ProposalStatus;
  ZYX_RECORD(QueryProposalsParams, "types.QueryProposalsParams", ZYX_F(Page), ZYX_F(Limit), ZYX_F(Voter),
             ZYX_F(Depositor), ZYX_F(ProposalStatus))
};

struct QueryProposalVotesParams {
  uint64_t ProposalID = 0;
  int64_t Page = 0;
  int64_t Limit = 0;
  ZYX_RECORD(QueryProposalVotesParams, "types.QueryProposalVotesParams", ZYX_F(ProposalID), ZYX_F(Page), ZYX_F(Limit))
};

}  // namespace zyx::sdk::gov::types
