// MemDB: the "memdb" backend, a table in process memory guarded by one lock,
// with its keys also kept in order for range reads. No operation fails. A
// point read or write is a hash look-up; a key new to the table waits in an
// unsorted list and joins the order at the next range read, so keys written
// and overwritten or removed before any range read never pay for the order
// (most of a consensus store's keys: they are written far more often than
// ranges are read). An iterator lists the keys of its range alone (a seek
// and a walk, as on disk), never the whole table. Point operations take the
// lock for their run; a batch write holds it across all its operations, so
// nobody sees it half applied. Values are copied in and out, so callers
// never share the stored bytes.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <cstdint>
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
  // Where a stored key stands: in `order_`, or waiting in `pending_` (a
  // removed key waits there too, as a tombstone, until the list is merged or
  // swept: the list points at its entry).
  enum class Place : uint8_t { kOrdered, kPending, kGone };
  using Order = std::set<std::string_view>;
  struct Entry {
    std::vector<uint8_t> value;
    Place place = Place::kPending;
    Order::iterator at;  // the key in `order_` when ordered
  };
  using Table = std::unordered_map<std::string, Entry, Hash, std::equal_to<>>;
  using Slot = Table::value_type;

  // The live entry of `key`, or nullptr.
  const Entry* Live(std::string_view key) const;
  // Puts the waiting keys in order and drops the tombstones.
  void MergePending();
  // Drops the tombstones from the waiting list, leaving the rest unsorted.
  void SweepGone();
  // The keys of [start, end) in visiting order.
  std::vector<std::string> SortedKeys(ByteView start, ByteView end, bool reverse);

  std::mutex mtx_;
  Table db_;
  // The ordered keys (std::string_view orders its characters as unsigned
  // bytes, as the keys order): views of the table's own keys, which stay
  // where they are while their entry does.
  Order order_;
  // The entries added since the last merge, in no order; node pointers stay
  // valid while their entry is in the table.
  std::vector<Slot*> pending_;
  size_t gone_ = 0;  // tombstones in `pending_`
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
