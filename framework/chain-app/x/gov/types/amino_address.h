// An account address as gov's records hand it to the amino codec: its raw
// bytes in the binary form, its bech32 text in JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::gov::types {

struct AminoAccAddress {
  sdk::types::AccAddress addr;

  AminoAccAddress() = default;
  AminoAccAddress(sdk::types::AccAddress a) : addr(std::move(a)) {}  // NOLINT: a plain conversion

  errors::Result<std::vector<uint8_t>> MarshalAmino() const { return {addr.Bytes(), {}}; }
  errors::Error UnmarshalAmino(std::vector<uint8_t> b) {
    addr = sdk::types::AccAddress(std::move(b));
    return {};
  }
  std::string MarshalJSON() const { return addr.MarshalJSON(); }
  errors::Error UnmarshalJSON(std::string_view json) { return addr.UnmarshalJSON(json); }
};

}  // namespace zyx::sdk::gov::types

template <>
struct zyx::format::Formatter<zyx::sdk::gov::types::AminoAccAddress> {
  static void Format(std::string& out, const Spec& spec, const zyx::sdk::gov::types::AminoAccAddress& v) {
    zyx::format::Formatter<zyx::sdk::types::AccAddress>::Format(out, spec, v.addr);
  }
  static std::string TypeName() { return "types.AccAddress"; }
};
