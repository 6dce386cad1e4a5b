// The engine codec and the canonical encoding behind every engine hash.
//
// The engine codec holds the key types and nothing else: the block records
// are not registered, so their binary form carries no type prefix.
//
//   types::RegisterTypes();                 // start-up
//   auto bz = types::CdcEncode(header);     // canonical bytes
#pragma once

#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/record/traits.h"

namespace zyx::vestragraph::types {

using Bytes = std::vector<uint8_t>;

// Initialises the engine-record package, in this order: creates the engine
// codec, makes the event bus's queries (eventbus.h),
// fills the key-type table (ABCIPubKeyTypesToAminoNames) and registers the
// key types on the codec, which is then sealed. Idempotent; a start-up step
// after the key packages' codecs.
void RegisterTypes();

// The engine codec (RegisterTypes runs first when start-up has not).
const amino::Codec& Cdc();

namespace detail {
template <class T>
using IsVector = record::IsStdVector<T>;
template <class T>
using IsMap = record::IsStdMap<T>;
template <class T>
using IsSharedPtr = record::IsSharedPtr<T>;
}  // namespace detail

// The canonical encoding: no bytes for an absent reference or an empty list,
// text or table; otherwise the amino bare form on the engine codec. An
// encoding failure is a broken invariant (Panic).
template <class T>
Bytes CdcEncode(const T& v) {
  if constexpr (detail::IsSharedPtr<T>::value || std::is_pointer_v<T>) {
    if (!v) return {};
    return CdcEncode(*v);
  } else if constexpr (detail::IsVector<T>::value || detail::IsMap<T>::value || std::is_same_v<T, std::string>) {
    if (v.empty()) return {};
    return errors::Must(Cdc().MarshalBinaryBare(v));
  } else {
    return errors::Must(Cdc().MarshalBinaryBare(v));
  }
}

}  // namespace zyx::vestragraph::types
