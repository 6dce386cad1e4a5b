/*
 * Gives the two governance contents their checks and printed forms, and registers them in two
 * places. RegisterCodec puts them and the plan on a codec the caller supplies, while
 * RegisterModule makes them known to governance, once per process. Both use the same names, so a
 * content is written under one name on either codec.
 */
#include "framework/chain-app/x/upgrade/types/proposal.h"

#include <mutex>

#include "framework/chain-app/types/yaml_record.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "libs/amino/json/register.h"
#include "libs/format/format.h"

namespace zyx::sdk::upgrade::types {

errors::Error SoftwareUpgradeProposal::ValidateBasic() const {
  if (auto err = Plan.ValidateBasic()) return err;
  return gov::types::ValidateAbstract(*this);
}

std::string SoftwareUpgradeProposal::String() const {
  return format::Sprintf("Software Upgrade Proposal:\n  Title:       %s\n  Description: %s\n", Title, Description);
}

// Built from the record's fields, so unlike String it includes the plan.
std::string SoftwareUpgradeProposal::MarshalYAML() const { return errors::Must(sdk::types::RecordYAML(*this)); }

errors::Error CancelSoftwareUpgradeProposal::ValidateBasic() const { return gov::types::ValidateAbstract(*this); }

std::string CancelSoftwareUpgradeProposal::String() const {
  return format::Sprintf(
      "Cancel Software Upgrade Proposal:\n  Title:       %s\n  Description: %s\n", Title, Description);
}

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterConcrete<upgrade::types::Plan>(kPlanName);
  cdc.RegisterConcrete<SoftwareUpgradeProposal>(kSoftwareUpgradeProposalName);
  cdc.RegisterConcrete<CancelSoftwareUpgradeProposal>(kCancelSoftwareUpgradeProposalName);
}

namespace {
std::once_flag g_module_once;
}  // namespace

void RegisterModule() {
  // Governance treats a repeated type as fatal; the once flag lets several callers run this
  // start-up, even from different threads.
  std::call_once(g_module_once, [] {
    // Governance's own start-up has to come before the additions to its type set and codec.
    gov::types::RegisterModule();
    gov::types::RegisterProposalType(kProposalTypeSoftwareUpgrade);
    gov::types::RegisterProposalTypeCodec(SoftwareUpgradeProposal{}, kSoftwareUpgradeProposalName);
    gov::types::RegisterProposalType(kProposalTypeCancelSoftwareUpgrade);
    gov::types::RegisterProposalTypeCodec(CancelSoftwareUpgradeProposal{}, kCancelSoftwareUpgradeProposalName);
  });
}

}  // namespace zyx::sdk::upgrade::types

ZYX_RECORD_DEFINE(zyx::sdk::upgrade::types::SoftwareUpgradeProposal)
ZYX_RECORD_DEFINE(zyx::sdk::upgrade::types::CancelSoftwareUpgradeProposal)
