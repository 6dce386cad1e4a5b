// FSDB: the "fsdb" backend, one file per key in one directory, the file's
// whole content being the value. The file of a key is "k_" followed by the
// key's bytes escaped as a URL path segment (the key a/b is the file
// k_a%2Fb, the empty key the file k_).
//
// Every Set is durable when it returns and replaces the value whole: the
// value goes to a temporary file (named "write-file-atomic-<n>", which no key
// file can be) that is renamed over the key's file, and the directory is
// synced. Listings skip such temporaries and opening the database removes
// leftovers of an interrupted write. Iterators are MemDBIterators over a
// sorted listing; a name in the directory that is not a key file makes
// Iterator and ReverseIterator fail with an error. Batches and statistics
// are not available (NewBatch and Stats throw Panic).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/state-db/cv-db/db.h"

namespace zyx::state_db::cv_db {

class FSDB final : public DB {
 public:
  explicit FSDB(std::string dir) : dir_(std::move(dir)) {}

  errors::Error Close() override { return {}; }
  errors::Error Delete(ByteView key) override;
  errors::Error DeleteSync(ByteView key) override { return Delete(key); }
  errors::Result<Bytes> Get(ByteView key) override;
  errors::Result<bool> Has(ByteView key) override;
  errors::Result<IteratorPtr> Iterator(ByteView start, ByteView end) override;
  BatchPtr NewBatch() override;
  errors::Error Print() override;
  errors::Result<IteratorPtr> ReverseIterator(ByteView start, ByteView end) override;
  errors::Error Set(ByteView key, ByteView value) override;
  errors::Error SetSync(ByteView key, ByteView value) override { return Set(key, value); }
  cv_db::Stats Stats() override;

  errors::Error SetNoLock(ByteView key, ByteView value);
  errors::Error DeleteNoLock(ByteView key);
  std::mutex& Mutex() { return mtx_; }
  const std::string& Dir() const noexcept { return dir_; }

 private:
  std::string NameToPath(const std::string& name) const;
  errors::Result<IteratorPtr> MakeIterator(ByteView start, ByteView end, bool reverse);
  errors::Result<std::vector<std::string>> List(ByteView start, ByteView end);

  std::mutex mtx_;
  std::string dir_;
};

// Creates `dir` and its parents (0700) and gives the database in it. A
// directory that cannot be made throws Panic "Creating FSDB dir <dir>: <cause>".
std::shared_ptr<FSDB> NewFSDB(const std::string& dir);

// The file name of a key and the key of a file name ("k_" and the URL path
// segment escape). UnescapeKeyFile fails with "invalid URL escape ..." or
// "Invalid esc key: <hex>".
std::string EscapeKeyFile(ByteView key);
errors::Result<Bytes> UnescapeKeyFile(const std::string& name);

}  // namespace zyx::state_db::cv_db
