/*
 * Merges two iterators that run in the same direction by comparing their current keys. Before
 * anything is read, SkipUntilExistsOrInvalid moves both past pending deletes and the parent keys
 * they hide, so the head that comes first is a live pair. Valid and Error do this as well and may
 * therefore move the inputs, though the pair shown stays the same.
 */
#include "framework/chain-app/store/cachekv/merge_iterator.h"

#include "libs/state-db/cv-db/bytes.h"

namespace zyx::sdk::store::cachekv {

MergeIterator::MergeIterator(types::KVStorePtr parent_store, types::IteratorPtr parent,
                             std::unique_ptr<MemIterator> cache, bool ascending)
    : parent_store_(std::move(parent_store)),
      parent_(std::move(parent)),
      cache_(std::move(cache)),
      ascending_(ascending) {}

// The parent's iterator goes before the store that made it.
MergeIterator::~MergeIterator() { parent_.reset(); }

int MergeIterator::Compare(types::ByteView a, types::ByteView b) const {
  const int c = state_db::cv_db::Compare(a, b);
  return ascending_ ? c : -c;
}

// Needs a valid parent iterator. The reference holds until NextParent or Close resets the stored
// key.
const types::Bytes& MergeIterator::ParentKey() {
  if (!parent_key_) parent_key_ = parent_->Key();
  return *parent_key_;
}

void MergeIterator::NextParent() {
  // Without this reset, later comparisons would use the key of the position just left.
  parent_key_.reset();
  parent_->Next();
}

// Stops at the first pending set, or at the first key not before `until`; a null `until` sets no
// bound.
void MergeIterator::SkipCacheDeletes(const types::Bytes* until) {
  while (cache_->Valid() && cache_->ValueView().IsAbsent() &&
         (until == nullptr || Compare(cache_->KeyView(), *until) < 0)) {
    cache_->Next();
  }
}

// Each round either returns or moves past at least one delete, so the loop ends. With a and c in
// the parent and deletes of a and b in the cache, round one drops both a's, round two drops b, and
// round three stops at c.
bool MergeIterator::SkipUntilExistsOrInvalid() {
  for (;;) {
    if (!parent_->Valid()) {
      SkipCacheDeletes(nullptr);
      return cache_->Valid();
    }
    if (!cache_->Valid()) return true;
    const int c = Compare(ParentKey(), cache_->KeyView());
    if (c < 0) return true;  // the parent's key comes first
    if (c == 0) {
      if (!cache_->ValueView().IsAbsent()) return true;
      // A pending delete hides the parent's key.
      NextParent();
      cache_->Next();
      continue;
    }
    if (!cache_->ValueView().IsAbsent()) return true;
    // A pending delete of a key the parent lacks.
    const types::Bytes until = ParentKey();
    // The bound leaves a delete of the parent's own key for the next round, which must advance
    // both sides.
    SkipCacheDeletes(&until);
  }
}

void MergeIterator::AssertValid() {
  if (!SkipUntilExistsOrInvalid()) throw errors::Panic("invalid cacheMergeIterator");
}

void MergeIterator::Next() {
  AssertValid();
  if (!parent_->Valid()) {
    cache_->Next();
    return;
  }
  if (!cache_->Valid()) {
    NextParent();
    return;
  }
  const int c = Compare(ParentKey(), cache_->KeyView());
  if (c < 0) {
    NextParent();
  } else if (c == 0) {
    // Both sides move on equal keys; otherwise the parent's overridden value would appear next as
    // a second pair.
    NextParent();
    cache_->Next();
  } else {
    cache_->Next();
  }
}

types::Bytes MergeIterator::Key() {
  AssertValid();
  if (!parent_->Valid()) return cache_->Key();
  if (!cache_->Valid()) return ParentKey();
  if (Compare(ParentKey(), cache_->KeyView()) <= 0) return ParentKey();
  return cache_->Key();
}

types::Bytes MergeIterator::Value() {
  AssertValid();
  if (!parent_->Valid()) return cache_->Value();
  if (!cache_->Valid()) return parent_->Value();
  if (Compare(ParentKey(), cache_->KeyView()) < 0) return parent_->Value();
  return cache_->Value();  // the cache wins on equal keys
}

errors::Error MergeIterator::Error() {
  if (SkipUntilExistsOrInvalid()) return {};
  return errors::Error::New("invalid cacheMergeIterator");
}

void MergeIterator::Close() {
  parent_key_.reset();
  parent_->Close();
  cache_->Close();
}

std::pair<types::Bytes, types::Bytes> MergeIterator::Domain() const {
  auto [start_p, end_p] = parent_->Domain();
  auto [start_c, end_c] = cache_->Domain();
  types::Bytes start = Compare(start_p, start_c) < 0 ? std::move(start_p) : std::move(start_c);
  types::Bytes end = Compare(end_p, end_c) < 0 ? std::move(end_c) : std::move(end_p);
  return {std::move(start), std::move(end)};
}

}  // namespace zyx::sdk::store::cachekv
