/*
 * Renders a vesting schedule as plain text, each period on its own and the list joined under a
 * heading.
 */
#include "framework/chain-app/x/auth/vesting/types/period.h"

#include "libs/strings/strings.h"

namespace zyx::sdk::auth::vesting::types {

std::string Period::String() const { return "Length: " + std::to_string(Length) + "\n\tAmount: " + Amount.String(); }

std::string PeriodsString(const Periods& periods) {
  std::string joined;
  for (size_t i = 0; i < periods.size(); ++i) {
    if (i) joined += ", ";
    joined += periods[i].String();
  }
  const std::string text = "Vesting Periods:\n\t\t" + joined;
  // Without periods the heading would end in a newline and two tabs.
  return std::string(strings::TrimSpace(text));
}

}  // namespace zyx::sdk::auth::vesting::types
