// Gov's three messages. Each implements the framework's Msg (route "gov");
// the sign bytes are the sorted compact JSON of the message under gov's own
// ModuleCdc, {"type":"halden-sdk/Msg...","value":{...}}, so every content
// type a submission carries must be registered there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/x/gov/types/amino_address.h"
#include "framework/chain-app/x/gov/types/content.h"
#include "framework/chain-app/x/gov/types/status.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::gov::types {

inline constexpr std::string_view kTypeMsgSubmitProposal = "submit_proposal";
inline constexpr std::string_view kTypeMsgDeposit = "deposit";
inline constexpr std::string_view kTypeMsgVote = "vote";

class MsgSubmitProposal final : public sdk::types::Msg {
 public:
  ContentPtr Content;  // may be absent, which ValidateBasic refuses
  sdk::types::Coins InitialDeposit;
  sdk::types::AccAddress Proposer;

  std::string Route() const override { return std::string(kRouterKey); }
  std::string Type() const override { return std::string(kTypeMsgSubmitProposal); }
  // Missing content, empty proposer, invalid deposit coins, a proposal type
  // outside the valid set, then the content's own checks.
  errors::Error ValidateBasic() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  std::vector<sdk::types::AccAddress> GetSigners() const override { return {Proposer}; }
  // "Submit Proposal Message:\n  Content:         %s\n  Initial Deposit: %s\n"
  std::string String() const;

  struct Amino {
    ContentPtr Content;
    sdk::types::Coins InitialDeposit;
    AminoAccAddress Proposer;
    ZYX_RECORD(Amino, "types.MsgSubmitProposal", ZYX_F(Content, "content"), ZYX_F(InitialDeposit, "initial_deposit"),
               ZYX_F(Proposer, "proposer"))
  };
  errors::Result<Amino> MarshalAmino() const { return Amino{Content, InitialDeposit, Proposer}; }
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgSubmitProposal, "types.MsgSubmitProposal", ZYX_F(Content, "content"),
             ZYX_F(InitialDeposit, "initial_deposit"), ZYX_F(Proposer, "proposer"))
  ZYX_AMINO_OUT_OF_LINE(MsgSubmitProposal);
};

// The three fields as given; nothing is checked.
MsgSubmitProposal NewMsgSubmitProposal(ContentPtr content, sdk::types::Coins initial_deposit,
                                       sdk::types::AccAddress proposer);

class MsgDeposit final : public sdk::types::Msg {
 public:
  uint64_t ProposalID = 0;
  sdk::types::AccAddress Depositor;
  sdk::types::Coins Amount;

  std::string Route() const override { return std::string(kRouterKey); }
  std::string Type() const override { return std::string(kTypeMsgDeposit); }
  // Empty depositor, then invalid coins; the proposal ID is not checked.
  errors::Error ValidateBasic() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  std::vector<sdk::types::AccAddress> GetSigners() const override { return {Depositor}; }
  // "Deposit Message:\n  Depositer:   %s\n  Proposal ID: %d\n  Amount:      %s\n"
  std::string String() const;

  struct Amino {
    uint64_t ProposalID = 0;
    AminoAccAddress Depositor;
    sdk::types::Coins Amount;
    ZYX_RECORD(Amino, "types.MsgDeposit", ZYX_F(ProposalID, "proposal_id"), ZYX_F(Depositor, "depositor"),
               ZYX_F(Amount, "amount"))
  };
  errors::Result<Amino> MarshalAmino() const { return Amino{ProposalID, Depositor, Amount}; }
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgDeposit, "types.MsgDeposit", ZYX_F(ProposalID, "proposal_id"), ZYX_F(Depositor, "depositor"),
             ZYX_F(Amount, "amount"))
  ZYX_AMINO_OUT_OF_LINE(MsgDeposit);
};

class MsgVote final : public sdk::types::Msg {
 public:
  uint64_t ProposalID = 0;
  sdk::types::AccAddress Voter;
  VoteOption Option;

  std::string Route() const override { return std::string(kRouterKey); }
  std::string Type() const override { return std::string(kTypeMsgVote); }
  // Empty voter, then an option outside 1..4 (ErrInvalidVote with an empty
  // wrap text); the proposal ID is not checked.
  errors::Error ValidateBasic() const override;
  std::vector<uint8_t> GetSignBytes() const override;
  std::vector<sdk::types::AccAddress> GetSigners() const override { return {Voter}; }
  // "Vote Message:\n  Proposal ID: %d\n  Option:      %s\n"
  std::string String() const;

  struct Amino {
    uint64_t ProposalID = 0;
    AminoAccAddress Voter;
    VoteOption Option;
    ZYX_RECORD(Amino, "types.MsgVote", ZYX_F(ProposalID, "proposal_id"), ZYX_F(Voter, "voter"), ZYX_F(Option, "option"))
  };
  errors::Result<Amino> MarshalAmino() const { return Amino{ProposalID, Voter, Option}; }
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgVote, "types.MsgVote", ZYX_F(ProposalID, "proposal_id"), ZYX_F(Voter, "voter"), ZYX_F(Option, "option"))
  ZYX_AMINO_OUT_OF_LINE(MsgVote);
};

}  // namespace zyx::sdk::gov::types
