// Start-up of the amount types, in their fixed order: the decimal
// constants, error values and precision multipliers, then the power
// reduction (the text patterns are compiled by their first use). Idempotent; the program's
// start-up calls it before any command runs (every accessor also builds what
// it needs on first use, so tests may skip it).
#pragma once

namespace zyx::sdk::types {

void RegisterAmounts();

}  // namespace zyx::sdk::types
