// The body of every copy-and-modify setter (`X WithY(v) const`): a copy of
// the value with one member replaced, the original left alone.
//
//   CLIContext CLIContext::WithHeight(int64_t h) const { return types::CopyWith(*this, &CLIContext::Height, h); }
#pragma once

#include <utility>

namespace zyx::sdk::types {

template <class T, class Owner, class M, class V>
T CopyWith(const T& self, M Owner::* member, V&& value) {
  T out = self;
  out.*member = std::forward<V>(value);
  return out;
}

}  // namespace zyx::sdk::types
