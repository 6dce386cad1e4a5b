// Where log lines go: a writer receives one write per record.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::log {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual errors::Error Write(std::string_view bytes) = 0;
  // The operating-system file descriptor behind the writer, or -1.
  virtual int Fd() const { return -1; }
};
using WriterPtr = std::shared_ptr<Writer>;

// A writer over a file descriptor it does not own (writes all bytes,
// retrying short writes and interrupted calls).
WriterPtr NewFdWriter(int fd);
// Standard output and standard error.
WriterPtr Stdout();
WriterPtr Stderr();

// The writer for threads that must not wait on the output: each Write
// copies its bytes into a buffer of the writing thread's own, and one
// thread of the writer's own hands them on to `w` in batches. Records stay
// whole and each thread's in the order it wrote them (records of different
// threads may be out in another order than written); none is dropped: a
// full buffer makes its thread wait for room. A failure of `w` is returned
// by the next Write. It reports the descriptor of `w`, so a terminal check
// sees through it.
//
// Over standard output or standard error (a writer reporting descriptor 1
// or 2) every call returns the one writer of that descriptor, so that
// loggers made apart keep their lines in order too; it lives as long as the
// process. Over any other writer the result is its own, and its last owner
// waits until everything has been written.
WriterPtr NewSyncWriter(WriterPtr w);

// Returns when every record written so far to the writers of NewSyncWriter
// has reached their writers. The process calls it on its way out: at exit,
// on std::terminate (an uncaught panic) and in os::Exit.
void FlushWriters();

// True when `w` reports a descriptor on which the terminal-attributes query
// succeeds.
bool IsTerminal(const Writer& w);

}  // namespace zyx::log
