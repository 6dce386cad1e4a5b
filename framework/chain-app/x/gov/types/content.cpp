/*
 * Implements the checks and text forms that proposal contents share and keeps the process-wide set
 * of valid proposal types. TextProposal hands its validation to ValidateAbstract, which reads the
 * content only through its interface, so other kinds can call it too. The type set is guarded by a
 * mutex, and its public functions run RegisterModule before they lock, so "Text" is in the set
 * before a lookup or an insertion.
 */
#include "framework/chain-app/x/gov/types/content.h"

#include <mutex>
#include <set>

#include "framework/chain-app/types/yaml.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/errors.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"
// After the amount headers: its namespace errors shadows zyx::errors inside sdk::types.
#include "framework/chain-app/types/errors/errors.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::gov::types {

namespace sdkerrors = ::zyx::sdk::types::errors;

// Hand-written: an interface has no field list the writer could read.
std::string Content::MarshalYAML() const {
  return sdk::types::RenderYAML(sdk::types::YAMLNode::Mapping()
                                    .Add("title", sdk::types::YAMLNode::Text(GetTitle()))
                                    .Add("description", sdk::types::YAMLNode::Text(GetDescription())));
}

std::string TextProposal::String() const {
  return format::Sprintf("Text Proposal:\n  Title:       %s\n  Description: %s\n", Title, Description);
}

errors::Error TextProposal::ValidateBasic() const { return ValidateAbstract(*this); }

ContentPtr NewTextProposal(std::string title, std::string description) {
  return std::make_shared<TextProposal>(std::move(title), std::move(description));
}

errors::Error ValidateAbstract(const Content& content) {
  const std::string title = content.GetTitle();
  // Trimming serves this test only: the length below counts the untrimmed title, so padding uses
  // up part of its 140 bytes. Title errors are reported before description errors.
  if (strings::TrimSpace(title).empty()) {
    return sdkerrors::Wrap(ErrInvalidProposalContent(), "proposal title cannot be blank");
  }
  if (title.size() > kMaxTitleLength) {
    return sdkerrors::Wrapf(
        ErrInvalidProposalContent(), "proposal title is longer than max length of %d", kMaxTitleLength);
  }
  const std::string description = content.GetDescription();
  if (description.empty()) {
    return sdkerrors::Wrap(ErrInvalidProposalContent(), "proposal description cannot be blank");
  }
  if (description.size() > kMaxDescriptionLength) {
    return sdkerrors::Wrapf(
        ErrInvalidProposalContent(), "proposal description is longer than max length of %d", kMaxDescriptionLength);
  }
  return {};
}

namespace {
std::mutex g_types_mu;
// std::less<> lets contains take a string_view without building a string.
std::set<std::string, std::less<>>& ValidTypes() {
  static std::set<std::string, std::less<>> types;  // filled by RegisterModule
  return types;
}
}  // namespace

namespace detail {
void InitValidProposalTypes() {
  std::lock_guard lock(g_types_mu);
  ValidTypes().insert(std::string(kProposalTypeText));
}
}  // namespace detail

void RegisterProposalType(std::string type) {
  // Must come before the lock: start-up takes g_types_mu itself in InitValidProposalTypes, and a
  // std::mutex must not be locked twice by one thread.
  RegisterModule();
  std::lock_guard lock(g_types_mu);
  // insert reports false for a duplicate and leaves the set as it was; the guard unlocks while the
  // panic unwinds.
  if (!ValidTypes().insert(type).second) throw errors::Panic("already registered proposal type: " + type);
}

bool IsValidProposalType(std::string_view type) {
  RegisterModule();
  std::lock_guard lock(g_types_mu);
  return ValidTypes().contains(type);
}

}  // namespace zyx::sdk::gov::types

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::sdk::gov::types::TextProposal)

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::gov::types::TextProposal)
