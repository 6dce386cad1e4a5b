// Internal to the package: the opcode table and the loop that runs one frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "libs/evm/evm.h"

namespace zyx::evm {

struct OpInfo {
  uint64_t gas = 0;  // constant part of the cost
  uint8_t in = 0;    // operands taken
  uint8_t out = 0;   // results left
  bool valid = false;
  bool dynamic = false;  // has a cost beyond `gas`
  // Runs in the loop without tracer straight from the table: a constant
  // cost, no memory, no state and no failure but a bad jump.
  bool simple = false;
  // The stack heights the opcode accepts are in .. in + room: it needs
  // `in` words and leaves at most the limit.
  uint16_t room = 0;
};
using OpTable = std::array<OpInfo, 256>;
struct OpTableHolder {
  OpTable t;
};

OpTable MakeOpTable(const Rules& rules);
// One bit per code byte: set where a JUMPDEST opcode (not PUSH data) is.
std::vector<uint64_t> AnalyzeJumpDests(const Bytes& code);

class Interpreter {
 public:
  static CallResult Run(EVM& evm, Contract& contract, bool readOnly);
};

}  // namespace zyx::evm
