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
// each Write as durable and as atomic as WriteFileAtomic, with fewer device
// flushes and no file made or freed. The new content goes into a spare
// file beside the target (Filename() + kSpareSuffix), written in place and
// synced, and the two names are then swapped in one rename, the directory
// synced after it: after a crash the target holds the old or the new
// content, complete. The spare then holds the replaced content and takes
// the next write; the first write makes it, and the replacer's end
// removes it. Where names cannot be swapped (the file system, a target
// that is not a regular file) or a step before the swap fails, the write
// is WriteFileAtomic's. One replacer per file; another writer of the same
// name in between is harmless (its file becomes the spare).
class FileReplacer {
 public:
  static constexpr std::string_view kSpareSuffix = ".spare";

  FileReplacer(std::string filename, mode_t perm);
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;
  ~FileReplacer();

  const std::string& Filename() const { return filename_; }
  // As WriteFileAtomic(Filename(), data, perm), including its errors when
  // the write falls back to it.
  errors::Error Write(std::string_view data);

 private:
  enum class Step { kUntouched, kReplaced };
  static constexpr mode_t kNoMode = static_cast<mode_t>(-1);

  // The swap; kUntouched when the target was left as it was (err unset),
  // kReplaced when the new content is in place (err: the directory sync's).
  Step writeInPlace(std::string_view data, errors::Error& err);
  // Opens the spare for writing: a new one, or the file the last swap put
  // under its name. False when it cannot be used.
  bool openSpare(bool fresh);
  void dropSpare();

  std::string filename_;
  std::string spare_;
  mode_t perm_;
  mode_t mode_ = kNoMode;  // the mode the first spare was made with
  int spareFd_ = -1;
  off_t spareSize_ = 0;
  bool spareModeWrong_ = false;
  bool sparesMade_ = false;
  bool exchangeOff_ = false;  // every write goes through WriteFileAtomic
};

// The name generator, exposed for tests and diagnostics: the next suffix
// (the state advanced as a 64-bit linear congruential generator, printed as a
// signed decimal with a leading "-" turned into "0"), and the raw state.
std::string NextAtomicWriteFileSuffix();
uint64_t AtomicWriteFileRandState();
void SetAtomicWriteFileRandState(uint64_t state);

}  // namespace zyx::tempfile
