// One step of an EVM execution as the step logger records it. Stack,
// memory and storage are absent when the logger was told to leave them out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"

namespace zyx::ethereum {

struct StructLog {
  uint64_t Pc = 0;
  uint8_t Op = 0;
  uint64_t Gas = 0;
  uint64_t GasCost = 0;
  std::optional<Bytes> Memory;
  int64_t MemorySize = 0;
  std::optional<std::vector<Word>> Stack;  // bottom first
  Bytes ReturnData;
  std::optional<std::map<Hash, Hash>> Storage;
  int64_t Depth = 0;
  uint64_t RefundCounter = 0;
  errors::Error Err;
};

}  // namespace zyx::ethereum
