/*
 * Rejects absent keys and values by throwing, and turns a prefix into the range from the prefix up
 * to PrefixEndBytes, which the store's ordinary iterators then walk.
 */
#include "framework/chain-app/store/types/validity.h"

namespace zyx::sdk::store::types {

void AssertValidKey(ByteView key) {
  if (key.IsAbsent()) throw errors::Panic("key is nil");
}

void AssertValidValue(ByteView value) {
  if (value.IsAbsent()) throw errors::Panic("value is nil");
}

IteratorPtr KVStorePrefixIterator(KVStore& store, ByteView prefix) {
  return store.Iterator(prefix, PrefixEndBytes(prefix));
}

IteratorPtr KVStoreReversePrefixIterator(KVStore& store, ByteView prefix) {
  return store.ReverseIterator(prefix, PrefixEndBytes(prefix));
}

}  // namespace zyx::sdk::store::types
