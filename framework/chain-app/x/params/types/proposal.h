// The parameter-change proposal: governance content that names, per
// change, a subspace, a key and the new value as raw JSON text, with its
// checks and printed forms.
//
//   auto p = NewParameterChangeProposal("title", "why",
//                                       {NewParamChange("staking", "MaxValidators", "105")});
//   if (auto err = p->ValidateBasic()) ...;   // gov's checks, then the changes
//
// Nothing here knows whether a subspace or key exists or whether a value
// fits its parameter: the node decides that when the proposal passes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/x/gov/types/content.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::params::types {

inline constexpr std::string_view kModuleName = "params";
inline constexpr std::string_view kRouterKey = "params";
inline constexpr std::string_view kProposalTypeChange = "ParameterChange";

// One change: the value is the raw JSON text (the three characters 105, or
// "\"105\"" with its quotation marks).
struct ParamChange {
  std::string Subspace;
  std::string Key;
  std::string Value;

  // "Param Change:\n  Subspace: %s\n  Key:      %s\n  Value:    %X\n"
  std::string String() const;
  // "subspace: ...\nkey: ...\nvalue: ...\n"
  std::string MarshalYAML() const;

  friend bool operator==(const ParamChange&, const ParamChange&) = default;

  ZYX_RECORD(ParamChange, "proposal.ParamChange", ZYX_F(Subspace, "subspace"), ZYX_F(Key, "key"), ZYX_F(Value, "value"))
};

ParamChange NewParamChange(std::string subspace, std::string key, std::string value);

class ParameterChangeProposal final : public gov::types::Content {
 public:
  std::string Title;
  std::string Description;
  std::vector<ParamChange> Changes;

  ParameterChangeProposal() = default;
  ParameterChangeProposal(std::string title, std::string description, std::vector<ParamChange> changes)
      : Title(std::move(title)), Description(std::move(description)), Changes(std::move(changes)) {}

  std::string GetTitle() const override { return Title; }
  std::string GetDescription() const override { return Description; }
  std::string ProposalRoute() const override { return std::string(kRouterKey); }
  std::string ProposalType() const override { return std::string(kProposalTypeChange); }
  // Gov's common content checks first, then ValidateChanges.
  errors::Error ValidateBasic() const override;
  // "Parameter Change Proposal:\n  Title: ...\n  Changes:\n" and one block
  // per change (values in upper-case hexadecimal).
  std::string String() const override;
  // title, description and the changes as a sequence ("changes: []" when
  // there are none).
  std::string MarshalYAML() const override;

  ZYX_RECORD(ParameterChangeProposal, "proposal.ParameterChangeProposal", ZYX_F(Title, "title"),
             ZYX_F(Description, "description"), ZYX_F(Changes, "changes"))
};

std::shared_ptr<ParameterChangeProposal> NewParameterChangeProposal(std::string title, std::string description,
                                                                    std::vector<ParamChange> changes);

// ErrEmptyChanges for an empty list; else the first change with an empty
// subspace (ErrEmptySubspace), key (ErrEmptyKey) or value (ErrEmptyValue),
// checked in that order per change.
errors::Error ValidateChanges(const std::vector<ParamChange>& changes);

}  // namespace zyx::sdk::params::types
