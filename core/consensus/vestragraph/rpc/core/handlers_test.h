// What the route handlers' tests share: the call context of a plain call
// and the error text of a height above the store's.
#pragma once

#include "core/consensus/vestragraph/rpc/core/handlers.h"

namespace zyx::vestragraph::rpc::core::testing_support {

inline const Ctx kCtx{};
inline constexpr const char* kHeightTooHigh = "height must be less than or equal to the current blockchain height";

}  // namespace zyx::vestragraph::rpc::core::testing_support
