// The signal trap of long-running commands: SIGINT and SIGTERM end the
// process with 130 and 143 after an optional cleanup.
#pragma once

#include <functional>

namespace zyx::sdk::server {

// Has SIGINT and SIGTERM delivered to a background thread and returns at
// once. On the first of them the thread runs `cleanup` (when given), flushes
// the standard streams and ends the process with 130 (SIGINT) or 143
// (SIGTERM), whatever the cleanup did. Meant to be called once per process.
void TrapSignal(std::function<void()> cleanup = nullptr);

}  // namespace zyx::sdk::server
