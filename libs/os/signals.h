// Process-wide delivery of operating-system signals to queues.
//
// One async-signal-safe handler serves every signal registered here: it only
// writes the signal number into a pipe, and one dispatcher thread hands each
// number to every queue registered for it (dropping it for a queue that is
// full). While at least one queue is registered for a signal, the signal no
// longer takes its default action; when the last one is removed, the
// disposition found before the first registration comes back.
//
//   sync::Queue<int> hup(1);
//   os::Notify(hup, {SIGHUP});
//   ... hup.Receive() ...
//   os::StopNotify(hup);   // before hup.Close(): no delivery finds it closed
//
// Every part of the process that reacts to signals (the auto-closing files'
// SIGHUP, the signal thread turning SIGINT and SIGTERM into exit codes)
// registers through here, so they never fight over a handler.
#pragma once

#include <initializer_list>

#include "libs/sync/queue.h"

namespace zyx::os {

void Notify(const sync::Queue<int>& q, std::initializer_list<int> signals);
// Removes every registration of `q`. Once it returns, nothing more is
// delivered to `q`.
void StopNotify(const sync::Queue<int>& q);

}  // namespace zyx::os
