/*
 * Builds, checks and prints parameter-change proposals. ValidateBasic chains governance's checks
 * to ValidateChanges, while the printed forms take whatever the fields hold, so an unchecked
 * proposal can be printed too.
 */
#include "framework/chain-app/x/params/types/proposal.h"

#include "framework/chain-app/types/yaml_record.h"
#include "framework/chain-app/x/params/types/errors.h"
#include "libs/format/format.h"

namespace zyx::sdk::params::types {

std::string ParamChange::String() const {
  // %X prints the bytes of the value, not a number: "105" comes out as 313035.
  return format::Sprintf("Param Change:\n  Subspace: %s\n  Key:      %s\n  Value:    %X\n", Subspace, Key, Value);
}

std::string ParamChange::MarshalYAML() const { return errors::Must(sdk::types::RecordYAML(*this)); }

ParamChange NewParamChange(std::string subspace, std::string key, std::string value) {
  return ParamChange{std::move(subspace), std::move(key), std::move(value)};
}

errors::Error ParameterChangeProposal::ValidateBasic() const {
  // A blank title is therefore reported even when the list of changes is empty as well.
  if (auto err = gov::types::ValidateAbstract(*this)) return err;
  return ValidateChanges(Changes);
}

std::string ParameterChangeProposal::String() const {
  std::string out = format::Sprintf(
      "Parameter Change Proposal:\n  Title:       %s\n  Description: %s\n  Changes:\n", Title, Description);
  // Each block is indented four spaces deeper than ParamChange::String prints it, so the layout is
  // spelled out again here; a change to one format needs the same change in the other.
  for (const auto& pc : Changes) {
    out += format::Sprintf("    Param Change:\n      Subspace: %s\n      Key:      %s\n      Value:    %X\n",
                           pc.Subspace, pc.Key, pc.Value);
  }
  return out;
}

std::string ParameterChangeProposal::MarshalYAML() const { return errors::Must(sdk::types::RecordYAML(*this)); }

std::shared_ptr<ParameterChangeProposal> NewParameterChangeProposal(std::string title, std::string description,
                                                                    std::vector<ParamChange> changes) {
  return std::make_shared<ParameterChangeProposal>(std::move(title), std::move(description), std::move(changes));
}

errors::Error ValidateChanges(const std::vector<ParamChange>& changes) {
  if (changes.empty()) return ErrEmptyChanges();
  // Stops at the first fault: a change with neither key nor value gives ErrEmptyKey, and later
  // changes are not looked at.
  for (const auto& pc : changes) {
    if (pc.Subspace.empty()) return ErrEmptySubspace();
    if (pc.Key.empty()) return ErrEmptyKey();
    if (pc.Value.empty()) return ErrEmptyValue();
  }
  return {};
}

}  // namespace zyx::sdk::params::types

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::sdk::params::types::ParameterChangeProposal)
