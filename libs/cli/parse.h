// Text-to-value conversions with the system's own rules and error texts,
// shared by flags, the configuration registry and commands that read
// settings:
//   ParseBool:     "1" "t" "T" "TRUE" "true" "True" / "0" "f" "F" "FALSE" "false" "False"
//   ParseInt/Uint: decimal, or with a 0x, 0o, 0b or leading-0 prefix; "_" between digits after a prefix
//   ParseDuration: a sequence of decimal numbers with units ns us µs ms s m h, as "1h30m" or "1.5s"
// Errors read like `strconv.ParseBool: parsing "x": invalid syntax`.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::cli {

errors::Result<bool> ParseBool(std::string_view s);
// Where "_" may stand: only after a base prefix (flags and settings), or
// between any two digits as in Go's base-0 literals ("1_000").
enum class Underscores { kAfterPrefix, kBetweenDigits };
errors::Result<int64_t> ParseInt(std::string_view s, int bits = 64);
errors::Result<int64_t> ParseInt(std::string_view s, int bits, Underscores underscores);
errors::Result<uint64_t> ParseUint(std::string_view s, int bits = 64);
errors::Result<double> ParseFloat(std::string_view s);
errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);

// "1h2m3.5s", "1.5ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);
// The shortest text that reads back as the same double, in the exponent
// form when the decimal exponent is below -4 or at least `exp_threshold`
// ("1", "0.5", "1e+06"; 21 gives the plain form up to 1e+20).
std::string FormatFloat(double f, int exp_threshold = 6);

}  // namespace zyx::cli
