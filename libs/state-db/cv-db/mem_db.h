// MemDB: the "memdb" backend, a table in process memory guarded by one lock,
// with the keys also in order. No operation fails. An iterator lists the
// keys of its range alone (a seek and a walk, as on disk), never the whole
// table: a store that scans one event's few keys among millions stays as
// fast as over LevelDB, while a point read or write of a stored key stays a
// hash look-up. Point operations take the lock for their run; a batch
// write holds it across all its operations, so nobody sees it half applied.
// Values are copied in and out, so callers never share the stored bytes.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/state-db/cv-db/db.h"

namespace zyx::state_db::cv_db {

// What a memory batch writes through: the database's lock and writes that
// do not take it.
class AtomicSetDeleter {
 public:
  virtual ~AtomicSetDeleter() = default;
  virtual void DeleteNoLock(ByteView key) = 0;
  virtual void DeleteNoLockSync(ByteView key) = 0;
  // The lock a batch holds across its write; nullptr for none.
  virtual std::mutex* Mutex() = 0;
  virtual void SetNoLock(ByteView key, ByteView value) = 0;
  virtual void SetNoLockSync(ByteView key, ByteView value) = 0;
};

class MemDB final : public DB, public AtomicSetDeleter {
 public:
  MemDB() = default;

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

  void DeleteNoLock(ByteView key) override;
  void DeleteNoLockSync(ByteView key) override { DeleteNoLock(key); }
  std::mutex* Mutex() override { return &mtx_; }
  void SetNoLock(ByteView key, ByteView value) override;
  void SetNoLockSync(ByteView key, ByteView value) override { SetNoLock(key, value); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  // The keys of [start, end) in visiting order.
  std::vector<std::string> SortedKeys(ByteView start, ByteView end, bool reverse);

  std::mutex mtx_;
  std::unordered_map<std::string, std::vector<uint8_t>, Hash, std::equal_to<>> db_;
  // The table's keys in order (std::string_view orders its characters as
  // unsigned bytes, as the keys order). Views of the table's own keys, which
  // stay where they are while their entry does.
  std::set<std::string_view> order_;
};

std::shared_ptr<MemDB> NewMemDB();

// MemBatch: records operations (copying their bytes) until Close, and
// applies them under the database's lock on every Write.
class MemBatch final : public Batch {
 public:
  explicit MemBatch(AtomicSetDeleter* db) : db_(db) {}

  void Close() override { ops_.clear(); }
  void Delete(ByteView key) override;
  void Set(ByteView key, ByteView value) override;
  errors::Error Write() override;
  errors::Error WriteSync() override;

 private:
  enum class OpType { kSet = 1, kDelete = 2 };
  struct Operation {
    OpType type;
    Bytes key;
    Bytes value;  // absent for a delete
  };
  void WriteOps(bool sync);

  AtomicSetDeleter* db_;
  std::vector<Operation> ops_;
};

}  // namespace zyx::state_db::cv_db
