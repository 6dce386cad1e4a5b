// Helpers shared by the backends and their users: ranges, prefixes and copies.
#pragma once

#include <string>

#include "libs/errors/errors.h"
#include "libs/state-db/cv-db/bytes.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::state_db::cv_db {

// An iterator over the keys that begin with `prefix` (an empty or absent
// prefix: the whole database), or the database's error.
errors::Result<IteratorPtr> IteratePrefix(DB& db, ByteView prefix);

// The smallest key greater than every key that begins with `prefix`: the
// prefix without its trailing 0xFF bytes, its last byte increased (61 FF ->
// 62). Absent when there is none (an empty or all-0xFF prefix).
Bytes PrefixEndBytes(ByteView prefix);

// A fresh copy, present even for an absent or empty input.
Bytes Cp(ByteView bz);
// A copy increased by one as a big-endian number of the same length (12 FF
// -> 13 00); absent when every byte is 0xFF. Panic on an empty input.
Bytes CpIncr(ByteView bz);

// Whether start <= key < end (an absent start never excludes; an absent end
// is open; a present empty end admits nothing).
bool IsKeyInDomain(ByteView key, ByteView start, ByteView end) noexcept;

// False only when the file system says the path does not exist.
bool FileExists(const std::string& path);

// The view itself, or a present empty view when it is absent.
inline ByteView NonNilBytes(ByteView bz) noexcept { return bz.IsAbsent() ? ByteView(std::string_view()) : bz; }

}  // namespace zyx::state_db::cv_db
