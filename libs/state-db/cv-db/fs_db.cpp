/*
 * Stores each key as one file in a single directory: the name carries the escaped key, the content
 * is the value, and Get reads the file afresh on each call. Operations take mtx_ and then work
 * through helpers that do not lock, since std::mutex cannot be taken twice by one thread. An
 * iterator is built by listing the whole directory, turning names back into keys, keeping those in
 * range and sorting them for MemDBIterator. Its cost therefore grows with all stored keys, however
 * narrow the range.
 */
#include "libs/state-db/cv-db/fs_db.h"

#include <algorithm>
#include <functional>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libs/encoding/hex.h"
#include "libs/encoding/url.h"
#include "libs/format/format.h"
#include "libs/os/os.h"
#include "libs/state-db/cv-db/mem_iterator.h"
#include "libs/state-db/cv-db/util.h"
#include "libs/strings/ascii.h"
#include "libs/tempfile/tempfile.h"

namespace zyx::state_db::cv_db {

namespace {

constexpr std::string_view kKeyPrefix = "k_";
// Owner only, for the directory and for the files in it.
constexpr mode_t kDirPerm = 0700;
constexpr mode_t kFilePerm = 0600;

bool IsTemporary(std::string_view name) { return name.starts_with(tempfile::kAtomicWriteFilePrefix); }

// The entry names of `dir` but "." and "..".
errors::Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return os::PathError("open", dir, errno);
  std::vector<std::string> names;
  errors::Error err;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) err = os::PathError("readdirent", dir, errno);
      break;
    }
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  // Names read before a failure are dropped: a partial list would look like missing keys.
  if (err) return err;
  return names;
}

std::string KeyText(ByteView key) {
  std::string s(kKeyPrefix);
  s += key.str();
  return s;
}

// The hex covers the prefix too: for "getting" and the key "a" the text starts "getting key k_a
// (0x6B5F61)", which keeps unprintable keys readable.
errors::Error WrapKey(std::string_view what, ByteView key, const errors::Error& cause) {
  const std::string text = KeyText(key);
  return errors::WrapPrefix(format::Sprintf("%s key %s (0x%X)", what, text, ByteView(text).span()), cause);
}

}  // namespace

// The prefix gives the empty key a usable name, "k_", and keeps the keys "." and ".." from naming
// directories.
std::string EscapeKeyFile(ByteView key) { return std::string(kKeyPrefix) + encoding::PathEscape(key.str()); }

namespace {

// The key of an unescaped file name: the name after "k_".
errors::Result<std::string_view> KeyOfUnescaped(std::string_view un) {
  if (!un.starts_with(kKeyPrefix))
    return errors::Error::New("Invalid esc key: " + encoding::HexEncode(ByteView(un).span()));
  // A view into the caller's string, which must outlive it.
  return un.substr(kKeyPrefix.size());
}

}  // namespace

errors::Result<Bytes> UnescapeKeyFile(const std::string& name) {
  auto un = encoding::PathUnescape(name);
  if (un.err) return un.err;
  auto key = KeyOfUnescaped(un.value);
  if (key.err) return key.err;
  return Bytes::FromString(key.value);
}

std::shared_ptr<FSDB> NewFSDB(const std::string& dir) {
  if (auto err = os::EnsureDir(dir, kDirPerm)) {
    const errors::Error cause = err.Cause() ? err.Cause() : err;
    throw errors::Panic(errors::Wrap(cause, "Creating FSDB dir " + dir + ": " + cause.Text()));
  }
  // The directory check above lets a failed status query pass (a parent
  // that is a file, say); a database without its directory is of no use.
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) {
    const errors::Error cause = os::PathError("stat", dir, errno);
    throw errors::Panic(errors::Wrap(cause, "Creating FSDB dir " + dir + ": " + cause.Text()));
  }
  // A write interrupted by a crash leaves its temporary file behind; the
  // target still holds the old value, so the temporary is of no use.
  if (auto names = ReadDirNames(dir); names.ok()) {
    for (const auto& n : names.value) {
      if (IsTemporary(n)) ::unlink((dir + "/" + n).c_str());
    }
  }
  return std::make_shared<FSDB>(dir);
}

std::string FSDB::NameToPath(const std::string& name) const {
  if (dir_.empty()) return name;
  if (dir_.back() == '/') return dir_ + name;
  return dir_ + "/" + name;
}

errors::Result<Bytes> FSDB::Get(ByteView key) {
  std::lock_guard<std::mutex> lk(mtx_);
  const std::string path = NameToPath(EscapeKeyFile(key));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since building the error below may change errno.
    const int e = errno;
    // No file means the key is not stored, which is an answer and not an error; other failures to
    // open are reported.
    if (e == ENOENT) return Bytes();
    return WrapKey("getting", key, os::PathError("open", path, e));
  }
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  errors::Error err;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal cut the read short before any data came; nothing is lost by asking again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = os::PathError("read", path, errno);
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  if (err) return WrapKey("getting", key, err);
  return Bytes(std::move(out));
}

errors::Result<bool> FSDB::Has(ByteView key) {
  std::lock_guard<std::mutex> lk(mtx_);
  return FileExists(NameToPath(EscapeKeyFile(key)));
}

errors::Error FSDB::Set(ByteView key, ByteView value) {
  std::lock_guard<std::mutex> lk(mtx_);
  return SetNoLock(key, value);
}

// The caller holds mtx_.
errors::Error FSDB::SetNoLock(ByteView key, ByteView value) {
  // A temporary renamed over the key's file: a crash leaves the old or the
  // new value, never a part of one.
  const std::string path = NameToPath(EscapeKeyFile(key));
  // An absent value is written as an empty file, so the key still counts as stored.
  if (auto err = tempfile::WriteFileAtomic(path, NonNilBytes(value).str(), kFilePerm))
    return WrapKey("setting", key, err);
  return {};
}

errors::Error FSDB::Delete(ByteView key) {
  std::lock_guard<std::mutex> lk(mtx_);
  return DeleteNoLock(key);
}

errors::Error FSDB::DeleteNoLock(ByteView key) {
  const std::string path = NameToPath(EscapeKeyFile(key));
  // A file already gone counts as removed, so deleting a key twice succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return WrapKey("removing", key, os::PathError("remove", path, errno));
  return {};
}

errors::Error FSDB::Print() {
  std::lock_guard<std::mutex> lk(mtx_);
  return errors::Error::New("fsdb.Print not yet implemented");
}

cv_db::Stats FSDB::Stats() {
  std::lock_guard<std::mutex> lk(mtx_);
  throw errors::Panic("FSDB.Stats not yet implemented");
}

BatchPtr FSDB::NewBatch() {
  std::lock_guard<std::mutex> lk(mtx_);
  throw errors::Panic("FSDB.NewBatch not yet implemented");
}

// The caller holds mtx_. Keys come in directory order, unsorted, and a single name that does not
// decode to a key fails the whole listing.
errors::Result<std::vector<std::string>> FSDB::List(ByteView start, ByteView end) {
  auto names = ReadDirNames(dir_);
  if (names.err) return errors::WrapPrefix("Listing keys in " + dir_, names.err);
  std::vector<std::string> keys;
  for (const auto& name : names.value) {
    if (IsTemporary(name)) continue;
    // Each name is unescaped once: the listing runs for every iterator.
    auto un = encoding::PathUnescape(name);
    if (un.err)
      return errors::Error::New("Listing keys in " + dir_ + ": failed to unescape " + name + " while listing");
    auto key = KeyOfUnescaped(un.value);
    if (key.err) return key.err;
    // The range is tested on the unescaped key, because escaping can change the order. With files
    // for a, b, c and d, the range [b, d) keeps b and c. The key is copied here, as its view
    // points into `un`, which ends with this pass.
    if (IsKeyInDomain(ByteView(key.value), start, end)) keys.emplace_back(key.value);
  }
  return keys;
}

errors::Result<IteratorPtr> FSDB::MakeIterator(ByteView start, ByteView end, bool reverse) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto keys = List(start, end);
  if (keys.err) return keys.err;
  // std::string compares as unsigned bytes, the order the interface promises: 0x7F sorts before
  // 0x80.
  if (reverse) {
    std::sort(keys.value.begin(), keys.value.end(), std::greater<>());
  } else {
    std::sort(keys.value.begin(), keys.value.end());
  }
  // The key list is fixed here, so a key set later does not join the walk. The iterator gets a
  // plain `this`, which does not keep the database alive.
  return IteratorPtr(std::make_unique<MemDBIterator>(this, std::move(keys.value), start, end));
}

errors::Result<IteratorPtr> FSDB::Iterator(ByteView start, ByteView end) { return MakeIterator(start, end, false); }

errors::Result<IteratorPtr> FSDB::ReverseIterator(ByteView start, ByteView end) {
  return MakeIterator(start, end, true);
}

}  // namespace zyx::state_db::cv_db
