/*
 * Forwards writes and iteration to the parent store and wraps each parent iterator in a shell that
 * owns it and forwards every call. Set alone adds a check, and both cache-wrapping calls throw
 * before touching the parent.
 */
#include "framework/chain-app/store/nogaskv/nogaskv.h"

#include "framework/chain-app/store/types/validity.h"

namespace zyx::sdk::store::nogaskv {
namespace {

class NoGasIterator final : public types::Iterator {
 public:
  // Takes sole ownership, so the parent's iterator is destroyed together with this wrapper.
  explicit NoGasIterator(IteratorPtr parent) : parent_(std::move(parent)) {}

  void Close() override { parent_->Close(); }
  std::pair<Bytes, Bytes> Domain() const override { return parent_->Domain(); }
  errors::Error Error() override { return parent_->Error(); }
  Bytes Key() override { return parent_->Key(); }
  void Next() override { parent_->Next(); }
  bool Valid() override { return parent_->Valid(); }
  Bytes Value() override { return parent_->Value(); }

 private:
  IteratorPtr parent_;
};

}  // namespace

Store::Store(types::KVStorePtr parent) : parent_(std::move(parent)) {
  // Refused here because the forwarding methods dereference parent_ without testing it.
  if (!parent_) throw errors::Panic("nogaskv: nil parent store");
}

std::shared_ptr<Store> NewStore(types::KVStorePtr parent) { return std::make_shared<Store>(std::move(parent)); }

void Store::Set(ByteView key, ByteView value) {
  // Must come before the parent's Set, so that a refused value changes nothing. A present but
  // empty value passes.
  types::AssertValidValue(value);
  parent_->Set(key, value);
}

IteratorPtr Store::Iterator(ByteView start, ByteView end) {
  return std::make_unique<NoGasIterator>(parent_->Iterator(start, end));
}

IteratorPtr Store::ReverseIterator(ByteView start, ByteView end) {
  return std::make_unique<NoGasIterator>(parent_->ReverseIterator(start, end));
}

types::CacheWrapPtr Store::CacheWrap() { throw errors::Panic("cannot CacheWrap a GasKVStore"); }

types::CacheWrapPtr Store::CacheWrapWithTrace(types::TraceWriterPtr, std::optional<types::TraceContext>) {
  throw errors::Panic("cannot CacheWrapWithTrace a GasKVStore");
}

}  // namespace zyx::sdk::store::nogaskv
