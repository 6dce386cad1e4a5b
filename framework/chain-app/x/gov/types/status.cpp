/*
 * Turns proposal statuses and vote options into texts and back through two tables in which a
 * text's position is its byte value. JSON reading parses the string, looks it up and stores the
 * result only on success. Byte reading stores the first byte unchecked, so callers that need a
 * known value must ask ValidProposalStatus or ValidVoteOption.
 */
#include "framework/chain-app/x/gov/types/status.h"

#include <array>

#include "libs/json/json.h"

namespace zyx::sdk::gov::types {

namespace {

// Positions must match the Status constants: "Passed" is at index 3, as StatusPassed is 3.
// Reordering would change the meaning of bytes already written.
constexpr std::array<std::string_view, 6> kStatusTexts = {
    "", "DepositPeriod", "VotingPeriod", "Passed", "Rejected", "Failed"};
// The empty first slot puts "Yes" at index 1, in line with OptionYes.
constexpr std::array<std::string_view, 5> kOptionTexts = {"", "Yes", "Abstain", "No", "NoWithVeto"};

template <size_t N>
std::string TextOf(const std::array<std::string_view, N>& texts, uint8_t v) {
  // The bound check keeps unknown bytes from reading past the table: status 6 gives "", the same
  // text as status 0.
  return v < N ? std::string(texts[v]) : std::string();
}

errors::Error NoBytes(std::string_view what) { return errors::Error::New(std::string(what) + ": no bytes to read"); }

// %s the text; every other verb the plain decimal number.
template <class T>
void FormatByte(std::string& out, const format::Spec& spec, const T& v) {
  // Width and other padding settings take effect for %s alone; the number is appended without
  // them.
  if (spec.verb == 's') {
    format::Pad(out, spec, v.String());
  } else {
    out += std::to_string(static_cast<unsigned>(v.value));
  }
}

}  // namespace

std::string ProposalStatus::String() const { return TextOf(kStatusTexts, value); }
std::string ProposalStatus::MarshalJSON() const { return json::Quote(String()); }

errors::Error ProposalStatus::UnmarshalJSON(std::string_view json) {
  auto s = json::ParseString(json);
  if (s.err) return s.err;
  auto st = ProposalStatusFromString(s.value);
  // Must return before the assignment, because a failed lookup also carries the value 255, which
  // would overwrite the old status.
  if (st.err) return st.err;
  *this = st.value;
  return {};
}

errors::Error ProposalStatus::Unmarshal(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return NoBytes("proposal status");
  // Further bytes are ignored.
  value = bytes[0];
  return {};
}

errors::Result<ProposalStatus> ProposalStatusFromString(std::string_view text) {
  // Starts at 0, so the empty text is accepted and gives status 0.
  for (size_t i = 0; i < kStatusTexts.size(); ++i)
    if (kStatusTexts[i] == text) return ProposalStatus(static_cast<uint8_t>(i));
  return {ProposalStatus(0xff), errors::Error::New("'" + std::string(text) + "' is not a valid proposal status")};
}

bool ValidProposalStatus(ProposalStatus status) { return status.value >= 1 && status.value <= 5; }

std::string VoteOption::String() const { return TextOf(kOptionTexts, value); }
std::string VoteOption::MarshalJSON() const { return json::Quote(String()); }

errors::Error VoteOption::UnmarshalJSON(std::string_view json) {
  auto s = json::ParseString(json);
  if (s.err) return s.err;
  auto o = VoteOptionFromString(s.value);
  if (o.err) return o.err;
  *this = o.value;
  return {};
}

errors::Error VoteOption::Unmarshal(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return NoBytes("vote option");
  value = bytes[0];
  return {};
}

errors::Result<VoteOption> VoteOptionFromString(std::string_view text) {
  // Starts at 1, so the empty text is refused, unlike for statuses. OptionEmpty can therefore be
  // written as JSON but not read back.
  for (size_t i = 1; i < kOptionTexts.size(); ++i)
    if (kOptionTexts[i] == text) return VoteOption(static_cast<uint8_t>(i));
  return {VoteOption(0xff), errors::Error::New("'" + std::string(text) + "' is not a valid vote option")};
}

bool ValidVoteOption(VoteOption option) { return option.value >= 1 && option.value <= 4; }

}  // namespace zyx::sdk::gov::types

void zyx::format::Formatter<zyx::sdk::gov::types::ProposalStatus>::Format(
    std::string& out, const Spec& spec, const zyx::sdk::gov::types::ProposalStatus& v) {
  zyx::sdk::gov::types::FormatByte(out, spec, v);
}
void zyx::format::Formatter<zyx::sdk::gov::types::VoteOption>::Format(std::string& out, const Spec& spec,
                                                                      const zyx::sdk::gov::types::VoteOption& v) {
  zyx::sdk::gov::types::FormatByte(out, spec, v);
}
