// The community pool spend proposal: a governance content asking the chain
// to pay coins from the community pool to a recipient. One type for both
// copies, known to gov's codec as "halden-sdk/CommunityPoolSpendProposal".
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/amino_address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/x/gov/types/content.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::distribution::types {

inline constexpr std::string_view kProposalTypeCommunityPoolSpend = "CommunityPoolSpend";

class CommunityPoolSpendProposal final : public gov::types::Content {
 public:
  std::string Title;
  std::string Description;
  sdk::types::AccAddress Recipient;
  sdk::types::Coins Amount;

  std::string GetTitle() const override { return Title; }
  std::string GetDescription() const override { return Description; }
  std::string ProposalRoute() const override;  // "distribution"
  std::string ProposalType() const override;   // "CommunityPoolSpend"
  // gov's common checks, then ErrInvalidProposalAmount, then ErrEmptyProposalRecipient.
  errors::Error ValidateBasic() const override;
  // "Community Pool Spend Proposal:\n  Title:       ...\n" ending in a line break.
  std::string String() const override;
  std::string MarshalYAML() const override;

  struct Amino {
    std::string Title;
    std::string Description;
    sdk::types::AminoAddress<sdk::types::AccAddress> Recipient;
    sdk::types::Coins Amount;
    ZYX_RECORD(Amino, "types.CommunityPoolSpendProposal", ZYX_F(Title, "title"), ZYX_F(Description, "description"),
               ZYX_F(Recipient, "recipient"), ZYX_F(Amount, "amount"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(CommunityPoolSpendProposal, "types.CommunityPoolSpendProposal", ZYX_F(Title, "title"),
             ZYX_F(Description, "description"), ZYX_F(Recipient, "recipient"), ZYX_F(Amount, "amount"))
  ZYX_AMINO_OUT_OF_LINE(CommunityPoolSpendProposal);
};

CommunityPoolSpendProposal NewCommunityPoolSpendProposal(std::string title, std::string description,
                                                         sdk::types::AccAddress recipient, sdk::types::Coins amount);

}  // namespace zyx::sdk::distribution::types
