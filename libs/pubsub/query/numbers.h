// Decimal readers for operands and event values: plain decimal text with an
// optional leading "-", nothing else (no "+", blanks, prefixes or exponents
// ever reach them).
#pragma once

#include <cstdint>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::pubsub::query::detail {

// Errors read `parsing "<text>": invalid syntax` or `... value out of range`.
errors::Result<int64_t> ParseInt64(std::string_view text);
errors::Result<double> ParseFloat64(std::string_view text);

// Toward zero, saturating at the int64 range.
int64_t TruncateToInt64(double v);

}  // namespace zyx::pubsub::query::detail
