// ProposalStatus and VoteOption: one byte each, written in JSON as their
// texts ("VotingPeriod", "Yes") and in YAML and with %v/%d as numbers; %s
// writes the text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/record/record.h"

namespace zyx::sdk::gov::types {

struct ProposalStatus {
  uint8_t value = 0;

  constexpr ProposalStatus() = default;
  constexpr explicit ProposalStatus(uint8_t v) : value(v) {}
  friend constexpr bool operator==(ProposalStatus a, ProposalStatus b) { return a.value == b.value; }

  // The table text; "" for 0 and for any value outside the table.
  std::string String() const;
  std::string MarshalJSON() const;
  // A JSON string converted with ProposalStatusFromString; on error the
  // value stays as it was.
  errors::Error UnmarshalJSON(std::string_view json);
  std::vector<uint8_t> Marshal() const { return {value}; }
  // Takes the first byte; no bytes at all is an error.
  errors::Error Unmarshal(std::span<const uint8_t> bytes);

  ZYX_NEWTYPE(ProposalStatus, "types.ProposalStatus", &ProposalStatus::value);
};

inline constexpr ProposalStatus StatusNil{0};
inline constexpr ProposalStatus StatusDepositPeriod{1};
inline constexpr ProposalStatus StatusVotingPeriod{2};
inline constexpr ProposalStatus StatusPassed{3};
inline constexpr ProposalStatus StatusRejected{4};
inline constexpr ProposalStatus StatusFailed{5};

// "DepositPeriod" 1 ... "Failed" 5, "" 0 (letter case must match); any
// other text: "'%s' is not a valid proposal status" with the value 255.
errors::Result<ProposalStatus> ProposalStatusFromString(std::string_view text);
// One of the five statuses (0 is not).
bool ValidProposalStatus(ProposalStatus status);

struct VoteOption {
  uint8_t value = 0;

  constexpr VoteOption() = default;
  constexpr explicit VoteOption(uint8_t v) : value(v) {}
  friend constexpr bool operator==(VoteOption a, VoteOption b) { return a.value == b.value; }

  std::string String() const;  // "" outside 1..4
  std::string MarshalJSON() const;
  errors::Error UnmarshalJSON(std::string_view json);
  std::vector<uint8_t> Marshal() const { return {value}; }
  errors::Error Unmarshal(std::span<const uint8_t> bytes);

  ZYX_NEWTYPE(VoteOption, "types.VoteOption", &VoteOption::value);
};

inline constexpr VoteOption OptionEmpty{0};
inline constexpr VoteOption OptionYes{1};
inline constexpr VoteOption OptionAbstain{2};
inline constexpr VoteOption OptionNo{3};
inline constexpr VoteOption OptionNoWithVeto{4};

// "Yes" 1, "Abstain" 2, "No" 3, "NoWithVeto" 4; any other text, "" too:
// "'%s' is not a valid vote option" with the value 255.
errors::Result<VoteOption> VoteOptionFromString(std::string_view text);
bool ValidVoteOption(VoteOption option);  // 1..4

}  // namespace zyx::sdk::gov::types

template <>
struct zyx::format::Formatter<zyx::sdk::gov::types::ProposalStatus> {
  static void Format(std::string& out, const Spec& spec, const zyx::sdk::gov::types::ProposalStatus& v);
  static std::string TypeName() {
    return std::string(zyx::record::Descriptor<zyx::sdk::gov::types::ProposalStatus>::Name());
  }
};
template <>
struct zyx::format::Formatter<zyx::sdk::gov::types::VoteOption> {
  static void Format(std::string& out, const Spec& spec, const zyx::sdk::gov::types::VoteOption& v);
  static std::string TypeName() {
    return std::string(zyx::record::Descriptor<zyx::sdk::gov::types::VoteOption>::Name());
  }
};
