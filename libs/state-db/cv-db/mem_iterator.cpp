/*
 * Walks a fixed list of keys by index and asks the database for a value only when Value is called.
 * After Close, or past the last key, Key, KeyView, Next and Value throw Panic.
 */
#include "libs/state-db/cv-db/mem_iterator.h"

namespace zyx::state_db::cv_db {

MemDBIterator::MemDBIterator(DB* db, std::vector<std::string> keys, ByteView start, ByteView end)
    : db_(db), keys_(std::move(keys)), start_(start), end_(end) {}

void MemDBIterator::Close() {
  db_ = nullptr;
  keys_.clear();
  keys_.shrink_to_fit();
}

void MemDBIterator::AssertValid() {
  if (!Valid()) throw errors::Panic("memDBIterator is invalid");
}

Bytes MemDBIterator::Key() {
  AssertValid();
  return Bytes::FromString(keys_[cur_]);
}

// The view points into keys_, so it must not be used after Close.
ByteView MemDBIterator::KeyView() {
  AssertValid();
  return ByteView(keys_[cur_]);
}

void MemDBIterator::Next() {
  AssertValid();
  ++cur_;
}

Bytes MemDBIterator::Value() {
  AssertValid();
  auto r = db_->Get(keys_[cur_]);
  // A failed read gives the same absent value as a removed key.
  if (r.err) return {};
  return std::move(r.value);
}

}  // namespace zyx::state_db::cv_db
