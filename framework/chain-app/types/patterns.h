// The compiled text patterns of the amount types: denomination, coin and
// decimal coin expressions, and the alphanumeric key check. Each is compiled
// by its first use (a process that parses no amount never compiles one) and
// read-only afterwards; a bad pattern panics there.
#pragma once

#include <string>
#include <string_view>

namespace zyx::sdk::types {

// The denomination pattern text: a lower-case letter, then 2 to 15
// lower-case letters or digits.
inline constexpr std::string_view kDenomPattern = "[a-z][a-z0-9]{2,15}";

// The whole text is a denomination.
bool MatchDenom(std::string_view s);
// "<digits><blanks><denom>": fills the amount digits and the denomination.
bool MatchCoin(std::string_view s, std::string& amount, std::string& denom);
// "<digits?>.<digits><blanks><denom>".
bool MatchDecCoin(std::string_view s, std::string& amount, std::string& denom);
// Non-empty and ASCII letters and digits only.
bool MatchAlphaNumeric(std::string_view s);

}  // namespace zyx::sdk::types
