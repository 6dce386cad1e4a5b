// The EVM's opcode mnemonics (the Istanbul instruction set).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zyx::ethereum {

// "ADD", "SHA3" (0x20), "SELFDESTRUCT" (0xff), ...; empty for an unnamed byte.
std::string_view OpCodeName(uint8_t op);
// The name, or "opcode 0x%x not defined" (lower-case hex) for an unnamed byte.
std::string OpCodeString(uint8_t op);

}  // namespace zyx::ethereum
