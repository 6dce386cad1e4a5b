// The log-level option: a comma-separated list of module:level pairs, as in
// "consensus:debug,*:error". "*" names the default level; a bare level
// ("info") is the default alone.
#pragma once

#include <string_view>

#include "libs/errors/errors.h"
#include "libs/log/logger.h"

namespace zyx::cli::flags {

// A level filter over `logger` built from the list; `default_level` applies
// when the list names no "*" level.
errors::Result<log::Logger> ParseLogLevel(std::string_view lvl, log::Logger logger, std::string_view default_level);

}  // namespace zyx::cli::flags
