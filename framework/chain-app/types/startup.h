// Start-up of the amount types, in their fixed order: the coin patterns,
// then the decimal constants, error values and precision multipliers, then
// the alphanumeric check and the power reduction. Idempotent; the program's
// start-up calls it before any command runs (every accessor also builds what
// it needs on first use, so tests may skip it).
#pragma once

namespace zyx::sdk::types {

void RegisterAmounts();

}  // namespace zyx::sdk::types
