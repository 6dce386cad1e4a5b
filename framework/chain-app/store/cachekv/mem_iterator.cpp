/*
 * Keeps the unread pairs as an index range that shrinks from the front when ascending and from the
 * back when descending, so one ascending list serves both directions.
 */
#include "framework/chain-app/store/cachekv/mem_iterator.h"

namespace zyx::sdk::store::cachekv {
namespace {

// An absent value stays absent in the view, which is how MergeIterator recognises a pending
// delete.
types::ByteView ViewOf(const protowire::Bytes& b) { return b ? types::ByteView(*b) : types::ByteView(); }

}  // namespace

// hi_ is declared after items_, so it takes its size from the filled member, not the moved-from
// parameter.
MemIterator::MemIterator(types::Bytes start, types::Bytes end, std::vector<PairPtr> items, bool ascending)
    : start_(std::move(start)),
      end_(std::move(end)),
      items_(std::move(items)),
      hi_(items_.size()),
      ascending_(ascending) {}

void MemIterator::Close() {
  start_ = types::Bytes();
  end_ = types::Bytes();
  items_.clear();
  lo_ = hi_ = 0;
}

errors::Error MemIterator::Error() {
  if (!Valid()) return errors::Error::New("invalid memIterator");
  return {};
}

const kv::Pair& MemIterator::Current() const {
  if (lo_ >= hi_) throw errors::Panic("invalid memIterator");
  // With a, b and c in descending order, hi_ starts at 3 and index 2 gives c.
  return ascending_ ? *items_[lo_] : *items_[hi_ - 1];
}

types::ByteView MemIterator::KeyView() { return ViewOf(Current().Key); }
types::ByteView MemIterator::ValueView() { return ViewOf(Current().Value); }
types::Bytes MemIterator::Key() { return types::Bytes(KeyView()); }
types::Bytes MemIterator::Value() { return types::Bytes(ValueView()); }

void MemIterator::Next() {
  if (lo_ >= hi_) throw errors::Panic("invalid memIterator");
  if (ascending_) {
    ++lo_;
  } else {
    --hi_;
  }
}

}  // namespace zyx::sdk::store::cachekv
