// tempfile::WriteFileAtomic: replace a file's content all at once.
//
// The data goes to a fresh temporary file beside the target, written
// synchronously, which is then renamed over the target; the directory is
// synced after the rename, so after a crash the target holds either the old
// or the complete new content. Temporary names are "write-file-atomic-"
// followed by a number from a process-wide generator; two processes writing
// into one directory avoid each other through exclusive creation, and after
// too many name collisions the generator is reseeded on each further one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "libs/errors/errors.h"

namespace zyx::tempfile {

inline constexpr std::string_view kAtomicWriteFilePrefix = "write-file-atomic-";
inline constexpr int kAtomicWriteFileMaxNumConflicts = 5;
inline constexpr int kAtomicWriteFileMaxNumWriteAttempts = 1000;
inline constexpr uint64_t kLcgA = 6364136223846793005ULL;
inline constexpr uint64_t kLcgC = 1442695040888963407ULL;

// Writes `data` to `filename` with permission `perm` (for a new inode; the
// process's file-creation mask applies). No temporary file is left behind.
// When only the final directory sync fails, its error is returned although
// the new content is already in place.
errors::Error WriteFileAtomic(const std::string& filename, std::string_view data, mode_t perm);

// One file replaced again and again (a signer's record of what it signed),
// each Write with WriteFileAtomic's steps and guarantees. The file a write
// replaces is kept open and let go of on a thread of its own: the last
// close of a replaced file frees its blocks, which can take as long as a
// device flush and adds nothing to the new content's durability. One
// writer at a time; other writers of the same name stay correct (the
// replaced file is then freed inside their rename).
class FileReplacer {
 public:
  FileReplacer(std::string filename, mode_t perm);
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;
  // Waits for the closes it handed to its thread.
  ~FileReplacer();

  const std::string& Filename() const { return filename_; }
  // As WriteFileAtomic(Filename(), data, perm).
  errors::Error Write(std::string_view data);

 private:
  struct Releaser;
  std::string filename_;
  mode_t perm_;
  int held_ = -1;  // the file now at filename_, when known
  std::unique_ptr<Releaser> releaser_;
};

// The name generator, exposed for tests and diagnostics: the next suffix
// (the state advanced as a 64-bit linear congruential generator, printed as a
// signed decimal with a leading "-" turned into "0"), and the raw state.
std::string NextAtomicWriteFileSuffix();
uint64_t AtomicWriteFileRandState();
void SetAtomicWriteFileRandState(uint64_t state);

}  // namespace zyx::tempfile
