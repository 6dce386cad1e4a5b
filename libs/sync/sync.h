// The project's concurrency kit, in the terms the design is written in:
//
//   sync::Signal     one-shot event, closed once, wakes every waiter
//   sync::Queue<T>   FIFO hand-over (capacity 0) or buffer (capacity N), with close
//   sync::Select     wait on several queues, signals and a timeout at once
//   sync::Context    cancellation with deadline, parent and children
//   sync::Timer      one-shot timer running an action on its own thread
//   sync::Ticker     periodic ticks on a queue
//   sync::OnceValue  a value computed once and published atomically
//   sync::Parker     one thread's sleep until another lets it go (no mutex)
//   sync::NameThread the calling thread's name in profiles and debuggers
//
// Signal and Queue are copyable handles. A Select is built per wait:
// `Receive(q, optional&)`, `Send(q, v)` and `Wait(signal)` each return their
// case index, `Timeout(d)` / `Deadline(tp)` bound it; `Run()` blocks and
// returns the fired index or `kTimedOut`, `Poll()` never blocks (`kNone`);
// `Ok()` is false when the fired queue was closed. Process signals go through
// `os::Notify` (libs/os/signals.h), the one handler for the whole process.
//
// Each has its own header; this one includes them all.
#pragma once

#include "libs/sync/context.h"
#include "libs/sync/once_value.h"
#include "libs/sync/parker.h"
#include "libs/sync/queue.h"
#include "libs/sync/select.h"
#include "libs/sync/signal.h"
#include "libs/sync/thread_name.h"
#include "libs/sync/timer.h"
