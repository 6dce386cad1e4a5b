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

// The name generator, exposed for tests and diagnostics: the next suffix
// (the state advanced as a 64-bit linear congruential generator, printed as a
// signed decimal with a leading "-" turned into "0"), and the raw state.
std::string NextAtomicWriteFileSuffix();
uint64_t AtomicWriteFileRandState();
void SetAtomicWriteFileRandState(uint64_t state);

}  // namespace zyx::tempfile
