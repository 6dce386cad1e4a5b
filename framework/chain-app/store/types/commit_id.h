// The identifier of a store commit: its version and root hash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/format/format.h"

namespace zyx::sdk::store::types {

struct CommitID {
  int64_t Version = 0;
  std::vector<uint8_t> Hash{};

  // True for version 0 with an empty hash.
  bool IsZero() const noexcept { return Version == 0 && Hash.empty(); }
  // "CommitID{<HASH IN UPPER-CASE HEX>:<version>}", e.g. CommitID{AB01:7}.
  std::string String() const;

  friend bool operator==(const CommitID&, const CommitID&) = default;
};

}  // namespace zyx::sdk::store::types

namespace zyx::format {
template <>
struct Formatter<sdk::store::types::CommitID> {
  static void Format(std::string& out, const Spec&, const sdk::store::types::CommitID& v) { out += v.String(); }
  static std::string TypeName() { return "types.CommitID"; }
};
}  // namespace zyx::format
