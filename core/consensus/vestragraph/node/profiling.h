// The profiling pages: "/debug/pprof/" (an index, the threads and the
// memory counters of the process) and "/debug/vars" (the same as JSON).
// They show counts and sizes only: never the environment, the command line
// or anything read from key files.
#pragma once

#include <string>

#include "libs/log/logger.h"

namespace zyx::vestragraph::node {

// Serves the pages on host:port in a task of its own that nothing stops.
// When serving ends (the port is taken, say) the task logs `failure` at
// error level with "err".
void StartProfilingServer(const std::string& hostPort, const log::Logger& logger, const std::string& failure);

}  // namespace zyx::vestragraph::node
