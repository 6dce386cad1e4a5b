// MemDBIterator: an iterator over a sorted list of keys fixed when it is
// made; each Value is read through the database's Get at the time of the
// call. Keys stored later are not visited; keys removed later are still
// visited, with an absent value. The memory and file-system backends hand it
// out.
#pragma once

#include <string>
#include <vector>

#include "libs/state-db/cv-db/db.h"

namespace zyx::state_db::cv_db {

class MemDBIterator final : public Iterator {
 public:
  // `db` must outlive the iterator; `keys` are already in visiting order.
  MemDBIterator(DB* db, std::vector<std::string> keys, ByteView start, ByteView end);

  void Close() override;
  std::pair<Bytes, Bytes> Domain() const override { return {start_, end_}; }
  errors::Error Error() override { return {}; }
  Bytes Key() override;
  void Next() override;
  bool Valid() override { return db_ != nullptr && cur_ < keys_.size(); }
  Bytes Value() override;
  // The key list's own bytes; values go through Get, so the default copy.
  ByteView KeyView() override;

 private:
  void AssertValid();

  DB* db_;
  size_t cur_ = 0;
  std::vector<std::string> keys_;
  Bytes start_, end_;
};

}  // namespace zyx::state_db::cv_db
