// The one nesting-depth limit for decoders of outside input (amino binary and
// JSON, the JSON scanner, protobuf-form records, multisig verification). It
// lies well above any depth the system itself writes (threshold keys nest a
// few levels), and far below what would exhaust a thread's stack.
#pragma once

#include <string>

#include "libs/errors/errors.h"

namespace zyx::errors {

inline constexpr int kMaxNestingDepth = 200;

// Returned (wrapped as each decoder's own error texts require) when input
// nests deeper than kMaxNestingDepth.
ZYX_SENTINEL(ErrMaxDepth, "max nesting depth of " + std::to_string(kMaxNestingDepth) + " exceeded")

}  // namespace zyx::errors
