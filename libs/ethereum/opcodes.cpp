/*
 * Looks opcode names up in kOpSpecs, whose 256 rows cover the whole range of uint8_t, so no bounds
 * check is needed.
 */
#include "libs/ethereum/opcodes.h"

#include "libs/format/format.h"

namespace zyx::ethereum {

std::string_view OpCodeName(uint8_t op) { return kOpSpecs[op].name; }

std::string OpCodeString(uint8_t op) {
  const std::string_view name = kOpSpecs[op].name;
  if (name.empty()) return format::Sprintf("opcode 0x%x not defined", static_cast<unsigned>(op));
  return std::string(name);
}

}  // namespace zyx::ethereum
