// Checks of keys and values, prefix bounds and prefix iteration.
#pragma once

#include "framework/chain-app/store/types/store.h"
#include "libs/kv/kv.h"
#include "libs/state-db/cv-db/util.h"

namespace zyx::sdk::store::types {

// The key-value pair clients decode from store queries: the same record as
// the key-value pair of kv (fields 1 "key" and 2 "value").
using KVPair = kv::Pair;

// errors::Panic "key is nil" for an absent key (an empty key is valid).
void AssertValidKey(ByteView key);
// errors::Panic "value is nil" for an absent value (an empty value is valid).
void AssertValidValue(ByteView value);

// The least key greater than every key beginning with `prefix`; absent for
// an empty or all-0xFF prefix (0x01 0xFF -> 0x02).
using state_db::cv_db::PrefixEndBytes;

// The store's ascending iterator over the keys that begin with `prefix`.
IteratorPtr KVStorePrefixIterator(KVStore& store, ByteView prefix);
// The same, descending.
IteratorPtr KVStoreReversePrefixIterator(KVStore& store, ByteView prefix);

}  // namespace zyx::sdk::store::types
