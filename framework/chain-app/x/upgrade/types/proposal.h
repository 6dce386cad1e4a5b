// The two governance contents of the upgrade module, their codec
// registration and the module's start-up.
//
// Start-up (RegisterModule, idempotent, after governance's own): the types
// "SoftwareUpgrade" and "CancelSoftwareUpgrade" join governance's valid
// set and both contents go on governance's codec, so a MsgSubmitProposal
// carrying either passes governance's check and signs. A second
// registration of either is fatal (governance's rule).
#pragma once

#include <string>

#include "framework/chain-app/x/gov/types/content.h"
#include "framework/chain-app/x/upgrade/types/plan.h"
#include "libs/amino/amino.h"
#include "libs/record/record.h"

namespace zyx::sdk::upgrade::types {

inline constexpr const char* kProposalTypeSoftwareUpgrade = "SoftwareUpgrade";
inline constexpr const char* kProposalTypeCancelSoftwareUpgrade = "CancelSoftwareUpgrade";
inline constexpr const char* kPlanName = "halden-sdk/Plan";
inline constexpr const char* kSoftwareUpgradeProposalName = "halden-sdk/SoftwareUpgradeProposal";
inline constexpr const char* kCancelSoftwareUpgradeProposalName = "halden-sdk/CancelSoftwareUpgradeProposal";

class SoftwareUpgradeProposal final : public gov::types::Content {
 public:
  std::string Title;
  std::string Description;
  upgrade::types::Plan Plan;

  std::string GetTitle() const override { return Title; }
  std::string GetDescription() const override { return Description; }
  std::string ProposalRoute() const override { return kRouterKey; }
  std::string ProposalType() const override { return kProposalTypeSoftwareUpgrade; }
  // The plan's error first, then governance's common checks.
  errors::Error ValidateBasic() const override;
  // Title and description only; the plan is not shown.
  std::string String() const override;
  std::string MarshalYAML() const override;

  ZYX_RECORD(SoftwareUpgradeProposal, "types.SoftwareUpgradeProposal", ZYX_F(Title, "title"),
             ZYX_F(Description, "description"), ZYX_F(Plan, "plan"))
};

class CancelSoftwareUpgradeProposal final : public gov::types::Content {
 public:
  std::string Title;
  std::string Description;

  std::string GetTitle() const override { return Title; }
  std::string GetDescription() const override { return Description; }
  std::string ProposalRoute() const override { return kRouterKey; }
  std::string ProposalType() const override { return kProposalTypeCancelSoftwareUpgrade; }
  // Governance's common checks.
  errors::Error ValidateBasic() const override;
  std::string String() const override;

  ZYX_RECORD(CancelSoftwareUpgradeProposal, "types.CancelSoftwareUpgradeProposal", ZYX_F(Title, "title"),
             ZYX_F(Description, "description"))
};

// Plan, then the two contents, under their "halden-sdk/" names.
void RegisterCodec(amino::Codec& cdc);

void RegisterModule();

}  // namespace zyx::sdk::upgrade::types
