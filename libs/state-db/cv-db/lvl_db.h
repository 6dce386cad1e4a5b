// LvlDB: the LevelDB backend ("goleveldb" in the registry), a database kept
// on disk in LevelDB's format in the directory <dir>/<name>.db.
//
// An iterator sees the store as it was when it was made. Key and Value hand
// out fresh copies. The synchronous flag is set only by SetSync, DeleteSync
// and WriteSync. A store iterator's error is raised as a Panic by Valid, Key,
// Value and Next, and given by Error. An open iterator keeps the store open
// until it is closed, even across Close of the database.
#pragma once

#include <memory>
#include <string_view>

#include "libs/state-db/cv-db/db.h"

namespace leveldb {
class DB;
struct Options;
}  // namespace leveldb

namespace zyx::state_db::cv_db {

class LvlDB final : public cv_db::DB {
 public:
  explicit LvlDB(std::shared_ptr<leveldb::DB> db) : db_(std::move(db)) {}

  errors::Error Close() override;
  errors::Error Delete(ByteView key) override;
  errors::Error DeleteSync(ByteView key) override;
  errors::Result<Bytes> Get(ByteView key) override;
  errors::Result<bool> Has(ByteView key) override;
  errors::Result<IteratorPtr> Iterator(ByteView start, ByteView end) override;
  BatchPtr NewBatch() override;
  errors::Error Print() override;
  errors::Result<IteratorPtr> ReverseIterator(ByteView start, ByteView end) override;
  errors::Error Set(ByteView key, ByteView value) override;
  errors::Error SetSync(ByteView key, ByteView value) override;
  cv_db::Stats Stats() override;

  // The store handle (nullptr after Close).
  leveldb::DB* DB() const noexcept { return db_.get(); }

 private:
  errors::Error Put(ByteView key, ByteView value, bool sync);
  errors::Error Remove(ByteView key, bool sync);
  errors::Result<IteratorPtr> MakeIterator(ByteView start, ByteView end, bool reverse);

  std::shared_ptr<leveldb::DB> db_;
};

// Opens or creates the store <dir>/<name>.db with the store's defaults.
errors::Result<std::shared_ptr<LvlDB>> NewLvlDB(std::string_view name, std::string_view dir);
// The same with the caller's options (nullptr: the defaults, creating a
// missing store). The store's open error is given unchanged.
errors::Result<std::shared_ptr<LvlDB>> NewLvlDBWithOpts(std::string_view name, std::string_view dir,
                                                        const leveldb::Options* options);

}  // namespace zyx::state_db::cv_db
