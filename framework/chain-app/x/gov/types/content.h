// The proposal content interface that every proposal kind implements, the
// text proposal, the common content checks and the set of valid proposal
// types.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::gov::types {

inline constexpr std::string_view kRouterKey = "gov";
inline constexpr std::string_view kProposalTypeText = "Text";
inline constexpr size_t kMaxTitleLength = 140;         // bytes
inline constexpr size_t kMaxDescriptionLength = 5000;  // bytes

class Content {
 public:
  ZYX_INTERFACE(Content, "types.Content");
  virtual ~Content() = default;
  virtual std::string GetDescription() const = 0;
  virtual std::string GetTitle() const = 0;
  // The route of the module that executes the proposal.
  virtual std::string ProposalRoute() const = 0;
  // Checked against the set of valid proposal types.
  virtual std::string ProposalType() const = 0;
  virtual std::string String() const = 0;
  virtual errors::Error ValidateBasic() const = 0;
  // The content's fields as a YAML mapping (the lines of the text output,
  // unindented, each ending in a line break). The default writes title and
  // description; kinds with further fields override it.
  virtual std::string MarshalYAML() const;
};

using ContentPtr = std::shared_ptr<const Content>;

class TextProposal final : public Content {
 public:
  std::string Title;
  std::string Description;

  TextProposal() = default;
  TextProposal(std::string title, std::string description)
      : Title(std::move(title)), Description(std::move(description)) {}

  std::string GetDescription() const override { return Description; }
  std::string GetTitle() const override { return Title; }
  std::string ProposalRoute() const override { return std::string(kRouterKey); }
  std::string ProposalType() const override { return std::string(kProposalTypeText); }
  // "Text Proposal:\n  Title:       %s\n  Description: %s\n"
  std::string String() const override;
  errors::Error ValidateBasic() const override;

  ZYX_RECORD(TextProposal, "types.TextProposal", ZYX_F(Title, "title"), ZYX_F(Description, "description"))
  ZYX_AMINO_OUT_OF_LINE(TextProposal);
};

ContentPtr NewTextProposal(std::string title, std::string description);

// The checks every content shares, each ErrInvalidProposalContent wrapped
// with: "proposal title cannot be blank" (blank once trimmed), "proposal
// title is longer than max length of 140", "proposal description cannot be
// blank" (empty; not trimmed), "proposal description is longer than max
// length of 5000".
errors::Error ValidateAbstract(const Content& content);

// Adds a type text to the valid set; fatal "already registered proposal
// type: %s" when it is there already. The set starts as {"Text"}.
void RegisterProposalType(std::string type);
bool IsValidProposalType(std::string_view type);

}  // namespace zyx::sdk::gov::types
