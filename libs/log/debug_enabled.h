// Whether a debug record given to the logger could be written. Callers on a
// hot path ask before building costly items (texts made for the record
// alone); a logger of unknown kind counts as writing.
#pragma once

#include "libs/log/logger.h"

namespace zyx::log {

// False for the no-op logger and for a level filter that drops debug
// records (or passes them only to a logger that drops them).
bool DebugEnabled(const Logger& logger);
// The same for info records.
bool InfoEnabled(const Logger& logger);

}  // namespace zyx::log
