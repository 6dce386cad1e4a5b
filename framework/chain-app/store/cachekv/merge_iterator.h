// MergeIterator: the cache store's view of a range, the parent's iterator
// merged with the cache's pending changes (the cache wins on equal keys and
// a pending delete hides the parent's key). Next, Key and Value when not
// valid throw errors::Panic "invalid cacheMergeIterator".
#pragma once

#include <memory>
#include <optional>

#include "framework/chain-app/store/cachekv/mem_iterator.h"
#include "framework/chain-app/store/types/store.h"

namespace zyx::sdk::store::cachekv {

class MergeIterator final : public types::Iterator {
 public:
  // `parent_store` is kept alive while the parent's iterator is.
  MergeIterator(types::KVStorePtr parent_store, types::IteratorPtr parent, std::unique_ptr<MemIterator> cache,
                bool ascending);
  ~MergeIterator() override;

  void Close() override;
  std::pair<types::Bytes, types::Bytes> Domain() const override;
  errors::Error Error() override;
  types::Bytes Key() override;
  void Next() override;
  bool Valid() override { return SkipUntilExistsOrInvalid(); }
  types::Bytes Value() override;

 private:
  // Order in the iteration's direction: below 0 when a comes first.
  int Compare(types::ByteView a, types::ByteView b) const;
  const types::Bytes& ParentKey();
  void NextParent();
  void SkipCacheDeletes(const types::Bytes* until);
  bool SkipUntilExistsOrInvalid();
  void AssertValid();

  types::KVStorePtr parent_store_;
  types::IteratorPtr parent_;
  std::unique_ptr<MemIterator> cache_;
  bool ascending_;
  // The parent's current key, read once per position.
  std::optional<types::Bytes> parent_key_;
};

}  // namespace zyx::sdk::store::cachekv
