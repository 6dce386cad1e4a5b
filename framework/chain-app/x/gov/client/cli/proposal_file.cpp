// Reading the proposal of submit-proposal from a JSON file or from flags.

#include <cerrno>
#include <string>
#include <string_view>

#include "framework/chain-app/x/gov/client/cli/tx.h"
#include "framework/chain-app/x/gov/client/utils/utils.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/os/os.h"

namespace zyx::sdk::gov::client::cli {

namespace {

namespace zcli = ::zyx::cli;
namespace govutils = ::zyx::sdk::gov::client::utils;

// Whether a member name read from the file matches `name` (lower-case
// ASCII) the way the standard JSON reader folds: ASCII letters in either
// case, the long s (U+017F) for "s" and the Kelvin sign (U+212A) for "k".
bool FoldedEqual(std::string_view key, std::string_view name) {
  size_t i = 0;
  for (char want : name) {
    if (i >= key.size()) return false;
    const char got = key[i];
    if (want >= 'a' && want <= 'z') {
      if (got == want || got == want - ('a' - 'A')) {
        ++i;
        continue;
      }
      if (want == 's' && key.substr(i, 2) == "\xC5\xBF") {
        i += 2;
        continue;
      }
      if (want == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
        i += 3;
        continue;
      }
      return false;
    }
    if (got != want) return false;
    ++i;
  }
  return i == key.size();
}

}  // namespace

const std::vector<std::string>& ProposalFlags() {
  static const std::vector<std::string> names = {kFlagTitle, kFlagDescription, kFlagProposalType, kFlagDeposit};
  return names;
}

errors::Result<Proposal> ParseProposalJSON(std::string_view text) {
  if (auto err = json::Validate(text)) return {Proposal{}, err};
  // A top-level null decodes into nothing and leaves every member empty.
  if (json::IsNull(text)) return {Proposal{}, {}};
  if (json::KindOf(text) != json::Kind::kObject) {
    return {Proposal{}, format::Errorf("json: cannot unmarshal %s into Go value of type cli.proposal",
                                       json::KindWord(json::KindOf(text)))};
  }
  auto members = json::ObjectMembers(text);
  if (members.err) return {Proposal{}, members.err};

  Proposal p;
  struct Target {
    const char* name;
    std::string* field;
  } targets[] = {{kFlagTitle, &p.Title},
                 {kFlagDescription, &p.Description},
                 {kFlagProposalType, &p.Type},
                 {kFlagDeposit, &p.Deposit}};
  errors::Error first_type_error;
  for (const auto& m : members.value) {
    for (const auto& t : targets) {
      if (!FoldedEqual(m.key, t.name)) continue;
      if (json::IsNull(m.raw)) break;  // null leaves the member as it was
      if (json::KindOf(m.raw) != json::Kind::kString) {
        // The reader goes on with the other members and reports the first
        // mismatch at the end.
        if (!first_type_error) {
          first_type_error = format::Errorf("json: cannot unmarshal %s into Go struct field proposal.%s of type string",
                                            json::KindWord(json::KindOf(m.raw)), t.name);
        }
        break;
      }
      auto s = json::ParseString(m.raw);
      if (s.err) return {Proposal{}, s.err};
      *t.field = std::move(s.value);
      break;
    }
  }
  if (first_type_error) return {p, first_type_error};
  return {std::move(p), {}};
}

errors::Result<Proposal> ParseSubmitProposalFlags() {
  auto& reg = zcli::Config();
  const std::string file = reg.GetString(kFlagProposal);
  if (file.empty()) {
    Proposal p;
    p.Title = reg.GetString(kFlagTitle);
    p.Description = reg.GetString(kFlagDescription);
    p.Type = govutils::NormalizeProposalType(reg.GetString(kFlagProposalType));
    p.Deposit = reg.GetString(kFlagDeposit);
    return {std::move(p), {}};
  }
  for (const auto& name : ProposalFlags()) {
    if (!reg.GetString(name).empty()) {
      return {Proposal{}, format::Errorf("--%s flag provided alongside --proposal, which is a noop", name)};
    }
  }
  auto contents = os::ReadFile(file);
  if (contents.err) return {Proposal{}, contents.err};
  return ParseProposalJSON(contents.value);
}

}  // namespace zyx::sdk::gov::client::cli
