// The level filter: passes records of the allowed levels on to the next
// logger. `With` of a configured key-value pair (normally ("module", name))
// chooses that entry's level for the derived logger.
//
//   auto l = log::NewFilter(next, {log::AllowError(), log::AllowDebugWith("module", "consensus")});
//
// A dropped record costs one bit test; nothing is formatted.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/log/logger.h"

namespace zyx::log {

// The allowed-level bits.
inline constexpr uint8_t kLevelDebug = 1;
inline constexpr uint8_t kLevelInfo = 2;
inline constexpr uint8_t kLevelError = 4;

struct FilterConfig;
using Option = std::function<void(FilterConfig&)>;

Option AllowDebug();  // 7
Option AllowInfo();   // 6
Option AllowError();  // 4
Option AllowNone();   // 0
// "debug", "info", "error" or "none" (exact lower case).
errors::Result<Option> AllowLevel(std::string_view lvl);

Option AllowDebugWith(Value key, Value value);
Option AllowInfoWith(Value key, Value value);
Option AllowErrorWith(Value key, Value value);
Option AllowNoneWith(Value key, Value value);

// Without options every record is dropped.
Logger NewFilter(Logger next, const std::vector<Option>& options = {});

}  // namespace zyx::log
