/*
 * Computes key ranges and copies byte strings for the backends. IteratePrefix turns a prefix into
 * a half-open range ending at PrefixEndBytes, and IsKeyInDomain is the matching membership test.
 */
#include "libs/state-db/cv-db/util.h"

#include "libs/os/os.h"

namespace zyx::state_db::cv_db {

errors::Result<IteratorPtr> IteratePrefix(DB& db, ByteView prefix) {
  if (prefix.empty()) return db.Iterator(std::nullopt, std::nullopt);
  // The end is the first key past the prefix's range: simply increasing the
  // prefix as a number (61 FF -> 62 00) would admit the key 62.
  const Bytes start = Cp(prefix);
  const Bytes end = PrefixEndBytes(prefix);
  auto r = db.Iterator(start, end);
  if (r.err) return r.err;
  return r;
}

Bytes PrefixEndBytes(ByteView prefix) {
  std::vector<uint8_t> end(prefix.data(), prefix.data() + prefix.size());
  while (!end.empty() && end.back() == 0xFF) end.pop_back();
  // Nothing is left of an all-0xFF prefix; the absent end leaves the range open, so it runs to the
  // last key.
  if (end.empty()) return {};
  // This cannot wrap, as the trailing 0xFF bytes are gone.
  ++end.back();
  return Bytes(std::move(end));
}

Bytes Cp(ByteView bz) { return Bytes(std::vector<uint8_t>(bz.data(), bz.data() + bz.size())); }

Bytes CpIncr(ByteView bz) {
  if (bz.empty()) throw errors::Panic("cpIncr expects non-zero bz length");
  std::vector<uint8_t> out(bz.data(), bz.data() + bz.size());
  for (size_t i = out.size(); i-- > 0;) {
    if (out[i] < 0xFF) {
      ++out[i];
      return Bytes(std::move(out));
    }
    // A 0xFF byte rolls over and carries to the left: 12 FF FF becomes 13 00 00.
    out[i] = 0x00;
  }
  return {};
}

bool IsKeyInDomain(ByteView key, ByteView start, ByteView end) noexcept {
  if (Compare(key, start) < 0) return false;
  // Compare treats absent and empty alike, so presence has to be tested first, or an open end
  // would exclude every key.
  if (end.IsPresent() && Compare(end, key) <= 0) return false;
  return true;
}

bool FileExists(const std::string& path) { return os::FileExists(path); }

}  // namespace zyx::state_db::cv_db
