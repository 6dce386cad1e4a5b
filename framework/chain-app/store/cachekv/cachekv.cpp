/*
 * Every change lands in cache_ and its key in unsorted_; making an iterator moves the keys of its
 * range from unsorted_ into the ordered sorted_ and hands those pairs to a MemIterator, which a
 * MergeIterator joins with the parent's iterator. Get and Write read cache_ alone, so sorted_
 * serves iteration only. A key changed after it was gathered returns to unsorted_, and the next
 * gathering over it replaces the stale pair. SetCacheValue and GatherDirtyItems take no lock
 * themselves and rely on their callers holding mtx_.
 */
#include "framework/chain-app/store/cachekv/cachekv.h"

#include <algorithm>
#include <vector>

#include "framework/chain-app/store/cachekv/merge_iterator.h"
#include "framework/chain-app/store/tracekv/tracekv.h"
#include "framework/chain-app/store/types/validity.h"
#include "libs/state-db/cv-db/util.h"

namespace zyx::sdk::store::cachekv {
namespace {

// Absent becomes nullopt and an empty value stays an empty vector, so a pending delete and a set
// to empty remain distinct in the pair.
protowire::Bytes ToProto(const Bytes& b) {
  if (b.IsAbsent()) return std::nullopt;
  return b.vec();
}

}  // namespace

Store::Store(types::KVStorePtr parent) : parent_(std::move(parent)) {
  if (!parent_) throw errors::Panic("cachekv: nil parent store");
}

std::shared_ptr<Store> NewStore(types::KVStorePtr parent) { return std::make_shared<Store>(std::move(parent)); }

// A clean entry comes only from Get after a lookup found nothing, so it cannot overwrite a pending
// change.
void Store::SetCacheValue(ByteView key, Bytes value, bool deleted, bool dirty) {
  std::string k(key.str());
  if (dirty) unsorted_.insert(k);
  cache_.insert_or_assign(std::move(k), CValue{std::move(value), deleted, dirty});
}

Bytes Store::Get(ByteView key) {
  std::lock_guard lock(mtx_);
  types::AssertValidKey(key);
  if (auto it = cache_.find(std::string(key.str())); it != cache_.end()) return it->second.value;
  Bytes value = parent_->Get(key);
  SetCacheValue(key, value, false, false);
  return value;
}

void Store::Set(ByteView key, ByteView value) {
  std::lock_guard lock(mtx_);
  types::AssertValidKey(key);
  types::AssertValidValue(value);
  SetCacheValue(key, Bytes(value), false, true);
}

void Store::Delete(ByteView key) {
  std::lock_guard lock(mtx_);
  types::AssertValidKey(key);
  SetCacheValue(key, Bytes(), true, true);
}

void Store::Write() {
  std::lock_guard lock(mtx_);
  // Pointers into cache_ stay good because the map is not altered until the loop over them is
  // done. If the parent throws midway, the clearing is not reached and all pending changes remain.
  std::vector<const std::pair<const std::string, CValue>*> dirty;
  dirty.reserve(unsorted_.size());
  for (const auto& entry : cache_) {
    if (entry.second.dirty) dirty.push_back(&entry);
  }
  std::sort(dirty.begin(), dirty.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : dirty) {
    const ByteView key(entry->first);
    if (entry->second.deleted) {
      parent_->Delete(key);
    } else {
      parent_->Set(key, entry->second.value);
    }
  }
  // Everything goes, remembered reads included: the parent answers again.
  cache_.clear();
  unsorted_.clear();
  sorted_.clear();
}

void Store::GatherDirtyItems(ByteView start, ByteView end) {
  // unsorted_ has no order, so every key in it is tested; those outside the range wait for a later
  // iterator.
  for (auto it = unsorted_.begin(); it != unsorted_.end();) {
    if (!state_db::cv_db::IsKeyInDomain(ByteView(*it), start, end)) {
      ++it;
      continue;
    }
    auto pair = std::make_shared<kv::Pair>();
    pair->Key = std::vector<uint8_t>(it->begin(), it->end());
    pair->Value = ToProto(cache_.at(*it).value);
    sorted_.insert_or_assign(*it, std::move(pair));
    it = unsorted_.erase(it);
  }
}

IteratorPtr Store::MakeIterator(ByteView start, ByteView end, bool ascending) {
  std::lock_guard lock(mtx_);
  IteratorPtr parent = ascending ? parent_->Iterator(start, end) : parent_->ReverseIterator(start, end);
  GatherDirtyItems(start, end);

  // The gathered pairs of the range, ascending.
  auto first = start.IsAbsent() ? sorted_.begin() : sorted_.lower_bound(std::string(start.str()));
  std::vector<MemIterator::PairPtr> items;
  for (auto it = first; it != sorted_.end(); ++it) {
    // Keys ascend from start, so the first one outside the domain lies past the end.
    if (!state_db::cv_db::IsKeyInDomain(ByteView(it->first), start, end)) break;
    items.push_back(it->second);
  }
  auto cache = std::make_unique<MemIterator>(Bytes(start), Bytes(end), std::move(items), ascending);
  return std::make_unique<MergeIterator>(parent_, std::move(parent), std::move(cache), ascending);
}

types::CacheWrapPtr Store::CacheWrap() { return NewStore(shared_from_this()); }

types::CacheWrapPtr Store::CacheWrapWithTrace(types::TraceWriterPtr writer,
                                              std::optional<types::TraceContext> context) {
  return NewStore(tracekv::NewStore(shared_from_this(), std::move(writer), std::move(context)));
}

}  // namespace zyx::sdk::store::cachekv
