// An address as module records carry it through the amino codec: its raw
// bytes in the binary form, its bech32 text in JSON. Records put it in the
// representation they hand the codec, so one record gives both forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::sdk::types {

template <class A>
struct AminoAddress {
  A addr;

  AminoAddress() = default;
  AminoAddress(A a) : addr(std::move(a)) {}  // NOLINT: a plain conversion

  zyx::errors::Result<std::vector<uint8_t>> MarshalAmino() const { return {addr.Bytes(), {}}; }
  zyx::errors::Error UnmarshalAmino(std::vector<uint8_t> b) {
    addr = A(std::move(b));
    return {};
  }
  std::string MarshalJSON() const { return addr.MarshalJSON(); }
  zyx::errors::Error UnmarshalJSON(std::string_view json) { return addr.UnmarshalJSON(json); }
};

}  // namespace zyx::sdk::types

template <class A>
struct zyx::format::Formatter<zyx::sdk::types::AminoAddress<A>> {
  static void Format(std::string& out, const Spec& spec, const zyx::sdk::types::AminoAddress<A>& v) {
    zyx::format::Formatter<A>::Format(out, spec, v.addr);
  }
  static std::string TypeName() { return zyx::format::Formatter<A>::TypeName(); }
};
