// The per-type JSON operations that registration (register.h) stores in
// ConcreteOps::json when a concrete type is registered, so that values held
// in interface slots (known only at run time) are written and read as JSON.
#pragma once

#include <string>
#include <string_view>

#include "libs/amino/json/decode.h"
#include "libs/amino/json/encode.h"

namespace zyx::amino::json {

namespace detail {
template <class T>
struct OpsImpl {
  static errors::Error Encode(const Codec& cdc, std::string& out, const void* obj, uint32_t flags, int depth) {
    return enc::Value(cdc, out, *static_cast<const T*>(obj), flags, depth);
  }
  static errors::Error Decode(const Codec& cdc, std::string_view raw, void* obj, uint32_t flags, int depth) {
    return dec::Value(cdc, raw, *static_cast<T*>(obj), flags, depth);
  }
  static constexpr JsonOps kOps{&Encode, &Decode};
};
}  // namespace detail

template <class T>
const JsonOps* OpsFor() {
  return &detail::OpsImpl<T>::kOps;
}

}  // namespace zyx::amino::json
