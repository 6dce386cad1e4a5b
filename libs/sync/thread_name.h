// sync::NameThread: the calling thread's name as perf, top -H, gdb and
// /proc/<pid>/task/<tid>/comm show it, so that a profile tells the
// engine's threads apart by role ("zyx-gossip", "zyx-deliver").
//
// Name a long-lived thread first thing on it. A name longer than the 15
// bytes the kernel keeps is cut there (at a whole UTF-8 character), never
// refused; a name that cannot be set leaves the thread as it was, and the
// caller goes on either way.
#pragma once

#include <string_view>

namespace zyx::sync {

void NameThread(std::string_view name);

}  // namespace zyx::sync
