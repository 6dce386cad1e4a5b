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

// Serialises concurrent writes to `w` under one lock. It reports the
// descriptor of `w`, so a terminal check sees through it.
WriterPtr NewSyncWriter(WriterPtr w);

// True when `w` reports a descriptor on which the terminal-attributes query
// succeeds.
bool IsTerminal(const Writer& w);

}  // namespace zyx::log
