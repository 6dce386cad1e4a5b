/*
 * Puts the prefix in front of each key on the way to the parent and cuts it off again while
 * iterating. Point operations go through Key; both iteration directions go through MakeIterator,
 * which works out the parent's range and hands the parent's iterator to a PrefixIterator. That
 * iterator tests the prefix at each position it reaches, so it ends at the first foreign key even
 * if the parent's range runs on.
 */
#include "framework/chain-app/store/prefix/prefix.h"

#include <algorithm>

#include "framework/chain-app/store/cachekv/cachekv.h"
#include "framework/chain-app/store/tracekv/tracekv.h"
#include "framework/chain-app/store/types/validity.h"

namespace zyx::sdk::store::prefix {
namespace {

// Builds a new buffer, so the stored prefix is never altered: "a" and "1" give "a1".
Bytes CloneAppend(const Bytes& prefix, ByteView key) {
  std::vector<uint8_t> out;
  out.reserve(prefix.size() + key.size());
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.insert(out.end(), key.data(), key.data() + key.size());
  return Bytes(std::move(out));
}

bool HasPrefix(ByteView key, const Bytes& prefix) {
  // The size test must come first: std::equal reads prefix.size() bytes from the key and would run
  // past the end of a shorter one.
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.data());
}

class PrefixIterator final : public types::Iterator {
 public:
  PrefixIterator(Bytes prefix, Bytes start, Bytes end, IteratorPtr parent)
      : prefix_(std::move(prefix)), start_(std::move(start)), end_(std::move(end)), iter_(std::move(parent)) {
    // Valid is asked before KeyView, since an exhausted parent has no key to view.
    valid_ = iter_->Valid() && HasPrefix(iter_->KeyView(), prefix_);
  }

  std::pair<Bytes, Bytes> Domain() const override { return {start_, end_}; }
  bool Valid() override { return valid_ && iter_->Valid(); }

  void Next() override {
    if (!valid_) throw errors::Panic("prefixIterator invalid, cannot call Next()");
    iter_->Next();
    if (!iter_->Valid() || !HasPrefix(iter_->KeyView(), prefix_)) valid_ = false;  // for good
  }

  Bytes Key() override {
    if (!valid_) throw errors::Panic("prefixIterator invalid, cannot call Key()");
    return StripPrefix(iter_->Key());
  }

  Bytes Value() override {
    if (!valid_) throw errors::Panic("prefixIterator invalid, cannot call Value()");
    return iter_->Value();
  }

  // The parent's views, the key's past the prefix.
  ByteView KeyView() override {
    if (!valid_) throw errors::Panic("prefixIterator invalid, cannot call Key()");
    const ByteView key = iter_->KeyView();
    if (!HasPrefix(key, prefix_)) throw errors::Panic("should not happen");
    // No copy is made: with prefix "a" the parent's "a1" shows as "1", and the view lasts no
    // longer than the parent's own.
    return ByteView(key.span().subspan(prefix_.size()));
  }

  ByteView ValueView() override {
    if (!valid_) throw errors::Panic("prefixIterator invalid, cannot call Value()");
    return iter_->ValueView();
  }

  void Close() override { iter_->Close(); }

  errors::Error Error() override {
    // The answer depends on validity alone: an error once the walk has ended, none before.
    if (!Valid()) return errors::Error::New("invalid prefixIterator");
    return {};
  }

 private:
  Bytes StripPrefix(const Bytes& key) const {
    if (!HasPrefix(key, prefix_)) throw errors::Panic("should not happen");
    return Bytes(std::vector<uint8_t>(key.begin() + static_cast<std::ptrdiff_t>(prefix_.size()), key.end()));
  }

  Bytes prefix_;
  Bytes start_, end_;
  IteratorPtr iter_;
  // Cleared when the parent ends or leaves the prefix. Next, Key and Value then throw without
  // asking the parent.
  bool valid_ = false;
};

}  // namespace

// An absent prefix becomes the empty one, under which keys reach the parent with the same bytes.
Store::Store(types::KVStorePtr parent, Bytes prefix)
    : parent_(std::move(parent)), prefix_(prefix.IsAbsent() ? Bytes::Empty() : std::move(prefix)) {
  if (!parent_) throw errors::Panic("prefix: nil parent store");
}

std::shared_ptr<Store> NewStore(types::KVStorePtr parent, Bytes prefix) {
  return std::make_shared<Store>(std::move(parent), std::move(prefix));
}

Bytes Store::Key(ByteView key) const {
  // Without this test an absent key would act like an empty one and name the entry stored under
  // the prefix itself.
  if (key.IsAbsent()) throw errors::Panic("nil key on Store");
  return CloneAppend(prefix_, key);
}

Bytes Store::Get(ByteView key) { return parent_->Get(Key(key)); }
bool Store::Has(ByteView key) { return parent_->Has(Key(key)); }
void Store::Delete(ByteView key) { parent_->Delete(Key(key)); }

void Store::Set(ByteView key, ByteView value) {
  // Checked ahead of Key, which is why Set reports an absent key with a different text from Get,
  // Has and Delete.
  types::AssertValidKey(key);
  types::AssertValidValue(value);
  parent_->Set(Key(key), value);
}

IteratorPtr Store::MakeIterator(ByteView start, ByteView end, bool reverse) {
  const Bytes new_start = CloneAppend(prefix_, start);  // the prefix alone for an absent start
  // PrefixEndBytes gives the first key after all those with the prefix: 61 gives 62, and 61 FF
  // gives 62 too. FF has no such key, so the end stays open.
  const Bytes new_end = end.IsPresent() ? CloneAppend(prefix_, end) : types::PrefixEndBytes(prefix_);
  IteratorPtr parent = reverse ? parent_->ReverseIterator(new_start, new_end) : parent_->Iterator(new_start, new_end);
  // The iterator gets the caller's bare bounds, not the prefixed ones, because Domain reports
  // them.
  return std::make_unique<PrefixIterator>(prefix_, Bytes(start), Bytes(end), std::move(parent));
}

IteratorPtr Store::Iterator(ByteView start, ByteView end) { return MakeIterator(start, end, false); }
IteratorPtr Store::ReverseIterator(ByteView start, ByteView end) { return MakeIterator(start, end, true); }

// The cache owns a copy of this store, so it stays usable after this object is gone.
types::CacheWrapPtr Store::CacheWrap() { return cachekv::NewStore(std::make_shared<Store>(*this)); }

types::CacheWrapPtr Store::CacheWrapWithTrace(types::TraceWriterPtr writer,
                                              std::optional<types::TraceContext> context) {
  // With the trace store above the prefix store, traced keys appear without the prefix.
  return cachekv::NewStore(tracekv::NewStore(std::make_shared<Store>(*this), std::move(writer), std::move(context)));
}

}  // namespace zyx::sdk::store::prefix
