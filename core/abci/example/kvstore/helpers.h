// Small helpers shared by the two applications of this package.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/abci/types/types.h"
#include "libs/errors/errors.h"

namespace zyx::abci::example::kvstore::detail {

inline std::vector<uint8_t> ToBytes(std::string_view s) { return {s.begin(), s.end()}; }

// The bytes of an optional byte field, empty when absent.
inline const std::vector<uint8_t>& BytesOf(const types::Bytes& b) {
  static const std::vector<uint8_t> kEmpty;
  return b ? *b : kEmpty;
}

// Fatal: the node must stop rather than go on from a state it cannot trust.
[[noreturn]] inline void Fatal(const errors::Error& err) { throw errors::Panic(err); }

}  // namespace zyx::abci::example::kvstore::detail
