/*
 * Keeps one watcher pointer per thread, null until set, so access needs no lock.
 */
#include "libs/sync/fd_watch.h"

namespace zyx::sync {
namespace {

thread_local FdWatcher* this_threads_watcher = nullptr;

}  // namespace

FdWatcher* ThisThreadsWatcher() { return this_threads_watcher; }

void SetThisThreadsWatcher(FdWatcher* watcher) { this_threads_watcher = watcher; }

}  // namespace zyx::sync
