// Internal to the package: the opcode table for the rules in force (read
// from the instruction set in libs/ethereum/opcodes.h) and the loop that
// runs one frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "libs/ethereum/opcodes.h"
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
// What the loop without tracer needs of a code, worked out once per code
// (and rule set).
struct CodeAnalysis {
  // Zero bytes after the code: every push reads its data, and the end of
  // the code reads as STOP, without a bounds check.
  static constexpr size_t kPadding = 33;
  // The four undefined bytes after SIGNEXTEND stand in the padded copy
  // for PUSH1 JUMP, PUSH1 JUMPI, PUSH2 JUMP and PUSH2 JUMPI whose
  // destination is valid (at the push; its data stays).
  static constexpr uint8_t kFusedJump = ethereum::Op::SIGNEXTEND + 1;
  static_assert(!ethereum::kOpSpecs[kFusedJump].defined && !ethereum::kOpSpecs[kFusedJump + 1].defined &&
                    !ethereum::kOpSpecs[kFusedJump + 2].defined && !ethereum::kOpSpecs[kFusedJump + 3].defined,
                "the fused jumps take bytes no rules define");
  // The four undefined bytes after SHA3 stand likewise for PUSH1 before
  // MLOAD, MSTORE, MSTORE8 and CALLDATALOAD (how compilers reach the
  // free memory pointer, their scratch words and the call's arguments):
  // the access at a constant offset, below 256.
  static constexpr uint8_t kFusedMemory = ethereum::Op::SHA3 + 1;
  static_assert(!ethereum::kOpSpecs[kFusedMemory].defined && !ethereum::kOpSpecs[kFusedMemory + 1].defined &&
                    !ethereum::kOpSpecs[kFusedMemory + 2].defined && !ethereum::kOpSpecs[kFusedMemory + 3].defined,
                "the fused memory accesses take bytes no rules define");

  // The simple opcodes from one position to the end of their run: a run
  // ends after a jump, a conditional jump or GAS (which reads the gas
  // left), and before any opcode that is not simple. When the stack
  // height h and the gas pass the run's checks, no opcode in the run
  // fails its own, so the loop charges the run at once and checks nothing
  // until its end. Runs are kept for every byte; only those at opcodes
  // are used.
  struct Run {
    uint32_t gas = 0;             // the constant gas of the run's opcodes
    uint16_t need = 0;            // the run needs h >= need ...
    uint16_t span = kStackLimit;  // ... and h - need <= span (stays within the limit)
  };

  std::vector<uint64_t> jumpDests;  // one bit per code byte: a JUMPDEST opcode (not PUSH data)
  Bytes padded;                     // the code and kPadding zero bytes
  std::vector<Run> runs;            // one per byte of `padded`
};
CodeAnalysis AnalyzeCode(const Bytes& code, const OpTable& table);

class Interpreter {
 public:
  static CallResult Run(EVM& evm, Contract& contract, bool readOnly);
};

}  // namespace zyx::evm
