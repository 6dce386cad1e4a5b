/*
 * Orders byte strings and prints them.
 */
#include "libs/state-db/cv-db/bytes.h"

#include <algorithm>
#include <cstring>

#include "libs/encoding/hex.h"

namespace zyx::state_db::cv_db {

int Compare(ByteView a, ByteView b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  // An absent view has a null pointer, which must not reach memcmp.
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // With equal common bytes the shorter sorts first: 61 before 61 00.
  return a.size() < b.size() ? -1 : 1;
}

std::ostream& operator<<(std::ostream& os, const Bytes& b) {
  if (b.IsAbsent()) return os << "nil";
  return os << '"' << encoding::HexEncodeUpper(b.vec()) << '"';
}

}  // namespace zyx::state_db::cv_db
