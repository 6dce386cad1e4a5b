// The EVM's instruction set, one row per opcode: its mnemonic, byte,
// constant gas, stack effect, the fork that brought it and what kind of
// opcode it is. The interpreter's gas and stack table, its code analysis
// and every opcode name a trace shows are read from these rows; a fork
// that reprices or adds an opcode is an edit of rows (libs/evm's
// MakeOpTable holds the older prices).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zyx::ethereum {

// What kind of opcode a row is; a row's flags are an OR of these.
enum OpFlag : uint8_t {
  kOpDynamic = 1 << 0,  // costs more than its constant gas (operands, memory or state)
  // Runs in the interpreter's fast loop: a constant cost, no state, no
  // failure but a bad jump; MLOAD, MSTORE and MSTORE8 also grow memory
  // there, and leave to the full step when it cannot be paid for.
  kOpSimple = 1 << 1,
  kOpWrites = 1 << 2,       // changes state, so fails in a static frame
  kOpWritesValue = 1 << 3,  // changes state when it sends value (CALL)
  kOpJump = 1 << 4,         // sets the program counter from the stack
  kOpGasLeft = 1 << 5,      // reads the gas left, so a run charged at once ends there
  kOpTerminates = 1 << 6,   // ends the frame
};

// The fork whose rules first define the opcode. kOpNever marks a byte that
// is named but never executes (INVALID).
enum class OpSince : uint8_t { kFrontier, kHomestead, kByzantium, kConstantinople, kIstanbul, kNever };

// The rows, in byte order: X(name, byte, gas, in, out, since, flags). Gas
// is the price under the latest rules; in and out are the words taken and
// left.
// clang-format off
#define ZYX_EVM_OPCODES(X)                                                              \
  /* name             byte  gas    in  out since             flags */                  \
  X(STOP,             0x00,     0,  0,  0, kFrontier,       kOpTerminates)             \
  X(ADD,              0x01,     3,  2,  1, kFrontier,       kOpSimple)                 \
  X(MUL,              0x02,     5,  2,  1, kFrontier,       kOpSimple)                 \
  X(SUB,              0x03,     3,  2,  1, kFrontier,       kOpSimple)                 \
  X(DIV,              0x04,     5,  2,  1, kFrontier,       kOpSimple)                 \
  X(SDIV,             0x05,     5,  2,  1, kFrontier,       kOpSimple)                 \
  X(MOD,              0x06,     5,  2,  1, kFrontier,       kOpSimple)                 \
  X(SMOD,             0x07,     5,  2,  1, kFrontier,       kOpSimple)                 \
  X(ADDMOD,           0x08,     8,  3,  1, kFrontier,       kOpSimple)                 \
  X(MULMOD,           0x09,     8,  3,  1, kFrontier,       kOpSimple)                 \
  X(EXP,              0x0a,    10,  2,  1, kFrontier,       kOpDynamic)                \
  X(SIGNEXTEND,       0x0b,     5,  2,  1, kFrontier,       kOpSimple)                 \
  X(LT,               0x10,     3,  2,  1, kFrontier,       kOpSimple)                 \
  X(GT,               0x11,     3,  2,  1, kFrontier,       kOpSimple)                 \
  X(SLT,              0x12,     3,  2,  1, kFrontier,       kOpSimple)                 \
  X(SGT,              0x13,     3,  2,  1, kFrontier,       kOpSimple)                 \
  X(EQ,               0x14,     3,  2,  1, kFrontier,       kOpSimple)                 \
  X(ISZERO,           0x15,     3,  1,  1, kFrontier,       kOpSimple)                 \
  X(AND,              0x16,     3,  2,  1, kFrontier,       kOpSimple)                 \
  X(OR,               0x17,     3,  2,  1, kFrontier,       kOpSimple)                 \
  X(XOR,              0x18,     3,  2,  1, kFrontier,       kOpSimple)                 \
  X(NOT,              0x19,     3,  1,  1, kFrontier,       kOpSimple)                 \
  X(BYTE,             0x1a,     3,  2,  1, kFrontier,       kOpSimple)                 \
  X(SHL,              0x1b,     3,  2,  1, kConstantinople, kOpSimple)                 \
  X(SHR,              0x1c,     3,  2,  1, kConstantinople, kOpSimple)                 \
  X(SAR,              0x1d,     3,  2,  1, kConstantinople, kOpSimple)                 \
  X(SHA3,             0x20,    30,  2,  1, kFrontier,       kOpDynamic)                \
  X(ADDRESS,          0x30,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(BALANCE,          0x31,   700,  1,  1, kFrontier,       0)                         \
  X(ORIGIN,           0x32,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(CALLER,           0x33,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(CALLVALUE,        0x34,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(CALLDATALOAD,     0x35,     3,  1,  1, kFrontier,       kOpSimple)                 \
  X(CALLDATASIZE,     0x36,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(CALLDATACOPY,     0x37,     3,  3,  0, kFrontier,       kOpDynamic)                \
  X(CODESIZE,         0x38,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(CODECOPY,         0x39,     3,  3,  0, kFrontier,       kOpDynamic)                \
  X(GASPRICE,         0x3a,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(EXTCODESIZE,      0x3b,   700,  1,  1, kFrontier,       0)                         \
  X(EXTCODECOPY,      0x3c,   700,  4,  0, kFrontier,       kOpDynamic)                \
  X(RETURNDATASIZE,   0x3d,     2,  0,  1, kByzantium,      kOpSimple)                 \
  X(RETURNDATACOPY,   0x3e,     3,  3,  0, kByzantium,      kOpDynamic)                \
  X(EXTCODEHASH,      0x3f,   700,  1,  1, kConstantinople, 0)                         \
  X(BLOCKHASH,        0x40,    20,  1,  1, kFrontier,       0)                         \
  X(COINBASE,         0x41,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(TIMESTAMP,        0x42,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(NUMBER,           0x43,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(DIFFICULTY,       0x44,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(GASLIMIT,         0x45,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(CHAINID,          0x46,     2,  0,  1, kIstanbul,       kOpSimple)                 \
  X(SELFBALANCE,      0x47,     5,  0,  1, kIstanbul,       0)                         \
  X(POP,              0x50,     2,  1,  0, kFrontier,       kOpSimple)                 \
  X(MLOAD,            0x51,     3,  1,  1, kFrontier,       kOpDynamic | kOpSimple)    \
  X(MSTORE,           0x52,     3,  2,  0, kFrontier,       kOpDynamic | kOpSimple)    \
  X(MSTORE8,          0x53,     3,  2,  0, kFrontier,       kOpDynamic | kOpSimple)    \
  X(SLOAD,            0x54,   800,  1,  1, kFrontier,       0)                         \
  X(SSTORE,           0x55,     0,  2,  0, kFrontier,       kOpDynamic | kOpWrites)    \
  X(JUMP,             0x56,     8,  1,  0, kFrontier,       kOpSimple | kOpJump)       \
  X(JUMPI,            0x57,    10,  2,  0, kFrontier,       kOpSimple | kOpJump)       \
  X(PC,               0x58,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(MSIZE,            0x59,     2,  0,  1, kFrontier,       kOpSimple)                 \
  X(GAS,              0x5a,     2,  0,  1, kFrontier,       kOpSimple | kOpGasLeft)    \
  X(JUMPDEST,         0x5b,     1,  0,  0, kFrontier,       kOpSimple)                 \
  X(PUSH1,            0x60,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH2,            0x61,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH3,            0x62,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH4,            0x63,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH5,            0x64,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH6,            0x65,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH7,            0x66,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH8,            0x67,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH9,            0x68,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH10,           0x69,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH11,           0x6a,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH12,           0x6b,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH13,           0x6c,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH14,           0x6d,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH15,           0x6e,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH16,           0x6f,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH17,           0x70,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH18,           0x71,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH19,           0x72,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH20,           0x73,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH21,           0x74,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH22,           0x75,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH23,           0x76,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH24,           0x77,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH25,           0x78,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH26,           0x79,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH27,           0x7a,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH28,           0x7b,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH29,           0x7c,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH30,           0x7d,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH31,           0x7e,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(PUSH32,           0x7f,     3,  0,  1, kFrontier,       kOpSimple)                 \
  X(DUP1,             0x80,     3,  1,  2, kFrontier,       kOpSimple)                 \
  X(DUP2,             0x81,     3,  2,  3, kFrontier,       kOpSimple)                 \
  X(DUP3,             0x82,     3,  3,  4, kFrontier,       kOpSimple)                 \
  X(DUP4,             0x83,     3,  4,  5, kFrontier,       kOpSimple)                 \
  X(DUP5,             0x84,     3,  5,  6, kFrontier,       kOpSimple)                 \
  X(DUP6,             0x85,     3,  6,  7, kFrontier,       kOpSimple)                 \
  X(DUP7,             0x86,     3,  7,  8, kFrontier,       kOpSimple)                 \
  X(DUP8,             0x87,     3,  8,  9, kFrontier,       kOpSimple)                 \
  X(DUP9,             0x88,     3,  9, 10, kFrontier,       kOpSimple)                 \
  X(DUP10,            0x89,     3, 10, 11, kFrontier,       kOpSimple)                 \
  X(DUP11,            0x8a,     3, 11, 12, kFrontier,       kOpSimple)                 \
  X(DUP12,            0x8b,     3, 12, 13, kFrontier,       kOpSimple)                 \
  X(DUP13,            0x8c,     3, 13, 14, kFrontier,       kOpSimple)                 \
  X(DUP14,            0x8d,     3, 14, 15, kFrontier,       kOpSimple)                 \
  X(DUP15,            0x8e,     3, 15, 16, kFrontier,       kOpSimple)                 \
  X(DUP16,            0x8f,     3, 16, 17, kFrontier,       kOpSimple)                 \
  X(SWAP1,            0x90,     3,  2,  2, kFrontier,       kOpSimple)                 \
  X(SWAP2,            0x91,     3,  3,  3, kFrontier,       kOpSimple)                 \
  X(SWAP3,            0x92,     3,  4,  4, kFrontier,       kOpSimple)                 \
  X(SWAP4,            0x93,     3,  5,  5, kFrontier,       kOpSimple)                 \
  X(SWAP5,            0x94,     3,  6,  6, kFrontier,       kOpSimple)                 \
  X(SWAP6,            0x95,     3,  7,  7, kFrontier,       kOpSimple)                 \
  X(SWAP7,            0x96,     3,  8,  8, kFrontier,       kOpSimple)                 \
  X(SWAP8,            0x97,     3,  9,  9, kFrontier,       kOpSimple)                 \
  X(SWAP9,            0x98,     3, 10, 10, kFrontier,       kOpSimple)                 \
  X(SWAP10,           0x99,     3, 11, 11, kFrontier,       kOpSimple)                 \
  X(SWAP11,           0x9a,     3, 12, 12, kFrontier,       kOpSimple)                 \
  X(SWAP12,           0x9b,     3, 13, 13, kFrontier,       kOpSimple)                 \
  X(SWAP13,           0x9c,     3, 14, 14, kFrontier,       kOpSimple)                 \
  X(SWAP14,           0x9d,     3, 15, 15, kFrontier,       kOpSimple)                 \
  X(SWAP15,           0x9e,     3, 16, 16, kFrontier,       kOpSimple)                 \
  X(SWAP16,           0x9f,     3, 17, 17, kFrontier,       kOpSimple)                 \
  X(LOG0,             0xa0,   375,  2,  0, kFrontier,       kOpDynamic | kOpWrites)    \
  X(LOG1,             0xa1,   750,  3,  0, kFrontier,       kOpDynamic | kOpWrites)    \
  X(LOG2,             0xa2,  1125,  4,  0, kFrontier,       kOpDynamic | kOpWrites)    \
  X(LOG3,             0xa3,  1500,  5,  0, kFrontier,       kOpDynamic | kOpWrites)    \
  X(LOG4,             0xa4,  1875,  6,  0, kFrontier,       kOpDynamic | kOpWrites)    \
  X(CREATE,           0xf0, 32000,  3,  1, kFrontier,       kOpDynamic | kOpWrites)    \
  X(CALL,             0xf1,   700,  7,  1, kFrontier,       kOpDynamic | kOpWritesValue) \
  X(CALLCODE,         0xf2,   700,  7,  1, kFrontier,       kOpDynamic)                \
  X(RETURN,           0xf3,     0,  2,  0, kFrontier,       kOpDynamic | kOpTerminates) \
  X(DELEGATECALL,     0xf4,   700,  6,  1, kHomestead,      kOpDynamic)                \
  X(CREATE2,          0xf5, 32000,  4,  1, kConstantinople, kOpDynamic | kOpWrites)    \
  X(STATICCALL,       0xfa,   700,  6,  1, kByzantium,      kOpDynamic)                \
  X(REVERT,           0xfd,     0,  2,  0, kByzantium,      kOpDynamic | kOpTerminates) \
  X(INVALID,          0xfe,     0,  0,  0, kNever,          kOpTerminates)             \
  X(SELFDESTRUCT,     0xff,  5000,  1,  0, kFrontier,       kOpDynamic | kOpWrites | kOpTerminates)
// clang-format on

// The opcodes by name: `Op::SSTORE` is the byte 0x55. A plain enumeration
// in a struct, so a name stands wherever an opcode byte does (a case label,
// a comparison, a byte of code).
struct Op {
#define ZYX_EVM_OP_CONSTANT(name, byte, gas, in, out, since, flags) name = byte,
  enum : uint8_t { ZYX_EVM_OPCODES(ZYX_EVM_OP_CONSTANT) };
#undef ZYX_EVM_OP_CONSTANT
};

// One row of the table; a byte without a row is not `defined`.
struct OpSpec {
  std::string_view name;
  uint32_t gas = 0;
  uint8_t in = 0;
  uint8_t out = 0;
  OpSince since = OpSince::kNever;
  uint8_t flags = 0;
  bool defined = false;
};

// The rows indexed by byte.
inline constexpr std::array<OpSpec, 256> kOpSpecs = [] {
  std::array<OpSpec, 256> t{};
#define ZYX_EVM_OP_ROW(op, byte, g, i, o, s, f) \
  t[byte] = OpSpec{#op, g, i, o, OpSince::s, static_cast<uint8_t>(f), true};
  ZYX_EVM_OPCODES(ZYX_EVM_OP_ROW)
#undef ZYX_EVM_OP_ROW
  return t;
}();

// The families whose members differ by a count.
constexpr bool IsPush(uint8_t op) { return op >= Op::PUSH1 && op <= Op::PUSH32; }
constexpr unsigned PushBytes(uint8_t op) { return op - Op::PUSH1 + 1u; }  // of a push
constexpr bool IsDup(uint8_t op) { return op >= Op::DUP1 && op <= Op::DUP16; }
constexpr bool IsSwap(uint8_t op) { return op >= Op::SWAP1 && op <= Op::SWAP16; }
constexpr bool IsLog(uint8_t op) { return op >= Op::LOG0 && op <= Op::LOG4; }
constexpr unsigned LogTopics(uint8_t op) { return op - Op::LOG0; }  // of a log

// "ADD", "SHA3" (0x20), "SELFDESTRUCT" (0xff), ...; empty for an unnamed byte.
std::string_view OpCodeName(uint8_t op);
// The name, or "opcode 0x%x not defined" (lower-case hex) for an unnamed byte.
std::string OpCodeString(uint8_t op);

}  // namespace zyx::ethereum
