// The interpreter loop. One table gives every opcode its stack needs and
// constant gas for the rules in force; the loop checks those, adds the
// dynamic gas (memory expansion in checked 64-bit arithmetic), reports the
// step to the tracer and executes. Without a tracer, runs of the plain
// arithmetic, stack and jump opcodes take a tighter loop (RunSimple) that
// checks a whole run at once, from an analysis made once per code. The
// operand stack and memory are on the heap, so a frame costs the native
// stack only this function's locals.
#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "libs/crypto/keccak/keccak.h"
#include "libs/ethereum/opcodes.h"
#include "libs/evm/evm.h"
#include "libs/evm/interpreter.h"

#include "libs/evm/words.h"

namespace zyx::evm {

using ethereum::Op;
using ethereum::OpSince;
using ethereum::OpSpec;

namespace {

constexpr uint64_t kMaxMemory = 0x1FFFFFFFE0;  // beyond this the quadratic cost overflows

bool AddOverflow(uint64_t a, uint64_t b, uint64_t* r) { return __builtin_add_overflow(a, b, r); }
bool MulOverflow(uint64_t a, uint64_t b, uint64_t* r) { return __builtin_mul_overflow(a, b, r); }

using detail::Words;

// The memory size an access of `size` bytes at `offset` needs; false when
// it does not fit 64 bits.
bool MemoryEnd(const Uint256& offset, const Uint256& size, uint64_t* end) {
  if (size.IsZero()) {
    *end = 0;
    return true;
  }
  if (!offset.FitsU64() || !size.FitsU64()) return false;
  return !AddOverflow(offset.Low64(), size.Low64(), end);
}

Hash ToHash(const Uint256& v) { return v.ToBytes32(); }
Uint256 FromHash(const Hash& h) { return Uint256::FromBigEndian(h); }
Address ToAddress(const Uint256& v) {
  auto b = v.ToBytes32();
  Address a;
  std::memcpy(a.data(), b.data() + 12, 20);
  return a;
}
// Straight from the address's bytes: a copy into a zeroed 32-byte buffer
// read back as whole limbs would read across the copy's stores, which the
// store buffer cannot forward.
Uint256 FromAddress(const Address& a) {
  static_assert(sizeof(Address) == 20 && std::endian::native == std::endian::little);
  uint32_t hi;
  uint64_t mid, lo;
  std::memcpy(&hi, a.data(), 4);
  std::memcpy(&mid, a.data() + 4, 8);
  std::memcpy(&lo, a.data() + 12, 8);
  return {__builtin_bswap64(lo), __builtin_bswap64(mid), __builtin_bswap32(hi), 0};
}

// Copies src[offset, offset+len) into dst, zero-filling past the end of src.
void CopyPadded(uint8_t* dst, const uint8_t* src, size_t srcLen, const Uint256& offset, uint64_t len) {
  uint64_t off = offset.SaturatedU64();
  uint64_t avail = off < srcLen ? srcLen - off : 0;
  uint64_t n = std::min<uint64_t>(avail, len);
  if (n) std::memcpy(dst, src + off, n);
  if (len > n) std::memset(dst + n, 0, len - n);
}

// Stack words are written limb by limb (arithmetic, pushes); a copy as two
// 16-byte vector moves then reads across two 8-byte stores, which the
// store buffer cannot forward and which stalls every DUP and SWAP. Taking
// the limbs through general registers keeps each load on one store.
inline void CopyWord(Uint256* dst, const Uint256* src) {
  uint64_t a = src->w[0], b = src->w[1], c = src->w[2], d = src->w[3];
  asm("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d));
  dst->w = {a, b, c, d};
}
inline void SwapWords(Uint256* x, Uint256* y) {
  Uint256 t;
  CopyWord(&t, x);
  CopyWord(x, y);
  CopyWord(y, &t);
}

// Whether rules that bring opcodes from `since` on are in force.
bool InForce(const Rules& r, OpSince since) {
  switch (since) {
    case OpSince::kFrontier: return true;
    case OpSince::kHomestead: return r.IsHomestead;
    case OpSince::kByzantium: return r.IsByzantium;
    case OpSince::kConstantinople: return r.IsConstantinople;
    case OpSince::kIstanbul: return r.IsIstanbul;
    case OpSince::kNever: return false;
  }
  return false;
}

// The table for the rules; BuildOpTable reads nothing of them but the
// flags MakeOpTable keys its tables by.
OpTable BuildOpTable(const Rules& r) {
  OpTable t{};
  for (int op = 0; op < 256; ++op) {
    const OpSpec& spec = ethereum::kOpSpecs[op];
    OpInfo& info = t[op];
    if (spec.defined && InForce(r, spec.since)) {
      info.gas = spec.gas;
      info.in = spec.in;
      info.out = spec.out;
      info.valid = true;
      info.dynamic = (spec.flags & ethereum::kOpDynamic) != 0;
      info.simple = (spec.flags & ethereum::kOpSimple) != 0;
    }
    info.room = static_cast<uint16_t>(kStackLimit - info.out);
  }
  // The rows carry the latest prices; older rules are edits of them. An
  // opcode not yet defined keeps its zero cost (a trace shows it).
  auto price = [&](uint8_t op, uint64_t gas) {
    if (t[op].valid) t[op].gas = gas;
  };
  if (!r.IsIstanbul) {  // before the state reads were repriced
    price(Op::BALANCE, r.IsEIP150 ? 400 : 20);
    price(Op::EXTCODEHASH, 400);
    price(Op::SLOAD, r.IsEIP150 ? 200 : 50);
  }
  if (!r.IsEIP150) {  // before the reads of other accounts and calls were repriced
    for (uint8_t op : {Op::EXTCODESIZE, Op::EXTCODECOPY}) price(op, 20);
    for (uint8_t op : {Op::CALL, Op::CALLCODE, Op::DELEGATECALL}) price(op, 40);
    price(Op::SELFDESTRUCT, 0);
  }
  return t;
}

}  // namespace

// An EVM is made for every transaction and every call from outside, so the
// table of each combination of the rules it reads is built once.
OpTable MakeOpTable(const Rules& r) {
  constexpr size_t kCombinations = 32;
  auto key = [](const Rules& rules) {
    return size_t{rules.IsHomestead} | size_t{rules.IsEIP150} << 1 | size_t{rules.IsByzantium} << 2 |
           size_t{rules.IsConstantinople} << 3 | size_t{rules.IsIstanbul} << 4;
  };
  static const std::array<OpTable, kCombinations> kTables = [&] {
    std::array<OpTable, kCombinations> tables;
    for (size_t k = 0; k < kCombinations; ++k) {
      Rules rules;
      rules.IsHomestead = (k & 1) != 0;
      rules.IsEIP150 = (k & 2) != 0;
      rules.IsByzantium = (k & 4) != 0;
      rules.IsConstantinople = (k & 8) != 0;
      rules.IsIstanbul = (k & 16) != 0;
      tables[key(rules)] = BuildOpTable(rules);
    }
    return tables;
  }();
  return kTables[key(r)];
}

namespace {

// The bytes the padded copy of a code gives to its fused opcodes.
bool IsFusedByte(uint8_t op) {
  return (op >= CodeAnalysis::kFusedJump && op < CodeAnalysis::kFusedJump + 4) ||
         (op >= CodeAnalysis::kFusedMemory && op < CodeAnalysis::kFusedMemory + 4);
}

// Which fused memory access a PUSH1 before `op` becomes (its place after
// kFusedMemory), or -1.
int FusedMemoryAccess(uint8_t op) {
  switch (op) {
    case Op::MLOAD: return 0;
    case Op::MSTORE: return 1;
    case Op::MSTORE8: return 2;
    case Op::CALLDATALOAD: return 3;
    default: return -1;
  }
}

}  // namespace

CodeAnalysis AnalyzeCode(const Bytes& code, const OpTable& table) {
  using Run = CodeAnalysis::Run;
  CodeAnalysis a;
  const size_t n = code.size();
  a.jumpDests.assign((n + 63) / 64, 0);
  for (size_t pc = 0; pc < n; ++pc) {
    uint8_t op = code[pc];
    if (op == Op::JUMPDEST) a.jumpDests[pc / 64] |= uint64_t{1} << (pc % 64);
    else if (ethereum::IsPush(op)) pc += ethereum::PushBytes(op);
  }
  a.padded.reserve(n + CodeAnalysis::kPadding);
  a.padded.assign(code.begin(), code.end());
  a.padded.resize(n + CodeAnalysis::kPadding, 0);
  // Past the end and at opcodes that are not simple the run is empty:
  // it passes its checks and leaves at once.
  a.runs.assign(n + CodeAnalysis::kPadding, Run{});
  constexpr Run kNever{0, 0xffff, 0};  // fails its checks at every height
  // From the end backwards, each run from the one after its first opcode.
  // Positions inside push data get runs too; nothing reads them.
  for (size_t pc = n; pc-- > 0;) {
    const uint8_t op = code[pc];
    const OpInfo& info = table[op];
    if (!info.simple) continue;
    // The opcode alone: in <= h and h + delta <= the limit.
    const int64_t delta = int64_t{info.out} - info.in;
    int64_t need = info.in, most = kStackLimit - std::max<int64_t>(delta, 0);
    uint64_t gas = info.gas;
    if ((ethereum::kOpSpecs[op].flags & (ethereum::kOpJump | ethereum::kOpGasLeft)) == 0) {
      // The rest of the run holds at h + delta.
      const Run& rest = a.runs[pc + 1 + (ethereum::IsPush(op) ? ethereum::PushBytes(op) : 0)];
      need = std::max<int64_t>(need, int64_t{rest.need} - delta);
      most = std::min<int64_t>(most, int64_t{rest.need} + rest.span - delta);
      gas += rest.gas;
    }
    a.runs[pc] = need > most || gas > UINT32_MAX
                     ? kNever
                     : Run{static_cast<uint32_t>(gas), static_cast<uint16_t>(need), static_cast<uint16_t>(most - need)};
  }
  // A one- or two-byte push of a valid destination straight before a jump
  // (how compilers write every jump) becomes one fused opcode in the
  // padded copy, which jumps without the push. The run still counts both
  // opcodes; checked opcode by opcode, the fused byte is not simple, so
  // the full step runs the original push. A PUSH1 before a memory or
  // call data access fuses the same way.
  for (size_t pc = 0; pc < n; ++pc) {
    const uint8_t op = code[pc];
    // Those bytes in the code itself are undefined opcodes: INVALID, for
    // the loop, leaves for the full step, which reports the byte there.
    if (IsFusedByte(op)) a.padded[pc] = Op::INVALID;
    if (!ethereum::IsPush(op)) continue;
    const size_t len = ethereum::PushBytes(op), jump = pc + 1 + len;
    if (len <= 2 && jump < n && (code[jump] == Op::JUMP || code[jump] == Op::JUMPI)) {
      const uint64_t dest = len == 1 ? code[pc + 1] : uint64_t{code[pc + 1]} << 8 | code[pc + 2];
      if (dest < n && ((a.jumpDests[dest / 64] >> (dest % 64)) & 1) != 0)
        a.padded[pc] = static_cast<uint8_t>(CodeAnalysis::kFusedJump + 2 * (len - 1) + (code[jump] == Op::JUMPI));
    } else if (len == 1 && jump < n) {
      const int access = FusedMemoryAccess(code[jump]);
      if (access >= 0) a.padded[pc] = static_cast<uint8_t>(CodeAnalysis::kFusedMemory + access);
    }
    pc += len;
  }
  return a;
}

namespace {

// The dispatch tables of the loop without tracer (Frame::RunSimple), one
// for each combination of the forks that brought simple opcodes after
// Frontier (Byzantium, Constantinople, Istanbul): under rules before a
// fork its opcodes are undefined and leave for the full step.
struct SimpleHandler {
  int first, last;  // the bytes it serves
  const void* at;
};
constexpr size_t kHandlerSets = 8;
size_t HandlerSet(const Rules& r) {
  return size_t{r.IsByzantium} | size_t{r.IsConstantinople} << 1 | size_t{r.IsIstanbul} << 2;
}
using SimpleHandlers = std::array<std::array<const void*, 256>, kHandlerSets>;
SimpleHandlers MakeSimpleHandlers(const void* leave, std::initializer_list<SimpleHandler> handlers) {
  std::array<const void*, 256> latest;
  latest.fill(leave);
  for (const SimpleHandler& e : handlers)
    for (int op = e.first; op <= e.last; ++op) latest[op] = e.at;
  SimpleHandlers h;
  for (size_t set = 0; set < kHandlerSets; ++set) {
    h[set] = latest;
    for (int op = 0; op < 256; ++op) {
      const OpSince since = ethereum::kOpSpecs[op].since;
      const bool inForce =
          since == OpSince::kFrontier || (since == OpSince::kByzantium && (set & 1) != 0) ||
          (since == OpSince::kConstantinople && (set & 2) != 0) || (since == OpSince::kIstanbul && (set & 4) != 0);
      // The fused opcodes take undefined bytes (see CodeAnalysis).
      if (!inForce && !IsFusedByte(static_cast<uint8_t>(op))) h[set][op] = leave;
    }
  }
  return h;
}

// Whether the opcode changes state (and so fails in a static frame).
bool Writes(uint8_t op, const Stack& st) {
  const uint8_t flags = ethereum::kOpSpecs[op].flags;
  if ((flags & ethereum::kOpWrites) != 0) return true;
  return (flags & ethereum::kOpWritesValue) != 0 && !st.Back(2).IsZero();  // CALL with value
}

}  // namespace

// The state of one running frame. It lives on the native stack, so it
// stays small: the operand stack and memory are heap blocks.
struct Frame {
  EVM& evm;
  Contract& contract;
  const Bytes& code;
  const CodeAnalysis& analysis;
  Stack stack;
  Memory mem;
  uint64_t pc = 0;
  Bytes ret;

  Uint256& S(int i) { return stack.data_[stack.size_ - 1 - i]; }
  Uint256 Pop() { return stack.data_[--stack.size_]; }
  void Push(const Uint256& v) { stack.data_[stack.size_++] = v; }

  bool IsJumpDest(const Uint256& dest) const {
    if (!dest.FitsU64() || dest.Low64() >= code.size()) return false;
    uint64_t d = dest.Low64();
    return ((analysis.jumpDests[d / 64] >> (d % 64)) & 1) != 0;
  }

  // The additional gas memory expansion to `end` bytes costs; false when
  // it does not fit 64 bits.
  bool MemoryGas(uint64_t end, uint64_t* gas) const {
    if (end <= mem.data_.size()) return true;
    if (end > kMaxMemory) return false;
    uint64_t words = Words(end);
    uint64_t total = words * 3 + words * words / 512;
    return !AddOverflow(*gas, total - mem.lastGasCost_, gas);
  }
  // The same for memory known to grow to `end` (at most kMaxMemory).
  uint64_t ExpansionGas(uint64_t end) const {
    const uint64_t words = Words(end);
    return words * 3 + words * words / 512 - mem.lastGasCost_;
  }
  void Grow(uint64_t end) {
    if (end <= mem.data_.size()) return;
    uint64_t words = Words(end);
    mem.lastGasCost_ = words * 3 + words * words / 512;
    mem.data_.resize(words * 32);
  }
  // Widens *end to cover the range; false when the range, in whole words,
  // cannot be addressed in 64 bits.
  static bool Reach(const Uint256& off, const Uint256& size, uint64_t* end) {
    uint64_t e;
    if (!MemoryEnd(off, size, &e) || e > UINT64_MAX - 31) return false;
    *end = std::max(*end, e);
    return true;
  }
  // gas += per * words(size); false when that does not fit 64 bits.
  static bool WordGas(const Uint256& size, uint64_t per, uint64_t* gas) {
    uint64_t w;
    return size.FitsU64() && !MulOverflow(Words(size.Low64()), per, &w) && !AddOverflow(*gas, w, gas);
  }
  uint8_t* MemPtr(const Uint256& off) { return mem.data_.data() + off.Low64(); }

  void RunSimple(const OpTable& table);
  // Memory grown to cover `len` bytes at `offset` for RunSimple, its
  // expansion paid out of `gas`; not ok (nothing changed) when the offset is
  // beyond what memory can reach or the gas left cannot pay.
  struct MemoryGrowth {
    bool ok;
    uint64_t gas;
  };
  MemoryGrowth GrowMemory(uint64_t offset, uint64_t len, uint64_t gas);
  bool MemoryReach(uint8_t op, uint64_t* end);
  bool DynamicGas(uint8_t op, uint64_t end, uint64_t* gas, uint64_t* callGas);
  errors::Error Execute(uint8_t op, bool* stop);
  // The opcodes of Execute with large locals (a hash, a log record, a copy
  // of code, a message), apart so that Execute's own frame stays small.
  Uint256 CallDataWord(const Uint256& off) const;
  void Sha3();
  void Log(uint8_t op);
  void ExtCodeCopy();
  void PushLong(uint8_t op);
  errors::Error InvalidOpCode(uint8_t op) const;
  errors::Error DoCreate(uint8_t op);
  errors::Error DoCall(uint8_t op, uint64_t callGas);
  bool SstoreGas(uint64_t* gas);
};

// False when the gas left is within the call stipend, which EIP-2200
// keeps from paying for a write.
bool Frame::SstoreGas(uint64_t* gas) {
  StateDB& st = evm.state_;
  const Rules& r = evm.rules_;
  Hash key = ToHash(S(0));
  Uint256 value = S(1);
  Uint256 current = FromHash(st.GetState(contract.Self, key));
  // Constantinople alone meters net of the transaction's earlier writes
  // (Petersburg took that back, Istanbul brought it again with the
  // stipend guard and a dearer no-op).
  const bool net = r.IsIstanbul || (r.IsConstantinople && !r.IsPetersburg);
  if (!net) {
    if (current.IsZero() && !value.IsZero()) {
      *gas = 20000;
    } else if (!current.IsZero() && value.IsZero()) {
      st.AddRefund(15000);
      *gas = 5000;
    } else {
      *gas = 5000;
    }
    return true;
  }
  // Net metering: a slot's first change in the transaction pays for the
  // write; later changes pay as a read, with refunds for restoring it.
  const uint64_t read = r.IsIstanbul ? 800 : 200;
  if (r.IsIstanbul && contract.Gas <= 2300) return false;
  if (current == value) {
    *gas = read;
    return true;
  }
  Uint256 original = FromHash(st.GetCommittedState(contract.Self, key));
  if (original == current) {
    if (original.IsZero()) {
      *gas = 20000;
      return true;
    }
    if (value.IsZero()) st.AddRefund(15000);
    *gas = 5000;
    return true;
  }
  if (!original.IsZero()) {
    if (current.IsZero()) st.SubRefund(15000);
    else if (value.IsZero()) st.AddRefund(15000);
  }
  // Restoring the committed value gives back all but the read's price.
  if (original == value) st.AddRefund((original.IsZero() ? 20000 : 5000) - read);
  *gas = read;
  return true;
}

// The memory size is worked out before any price: only a range that
// cannot be addressed fails as a gas overflow. Every failure in pricing
// after that (a price beyond 64 bits included) is out of gas.
// clang-format off
bool Frame::MemoryReach(uint8_t op, uint64_t* end) {
  switch (op) {
    case Op::SHA3: case Op::RETURN: case Op::REVERT: case Op::LOG0: case Op::LOG1: case Op::LOG2: case Op::LOG3: case Op::LOG4:
      return Reach(S(0), S(1), end);
    case Op::CALLDATACOPY: case Op::CODECOPY: case Op::RETURNDATACOPY: return Reach(S(0), S(2), end);  // CALLDATACOPY, CODECOPY, RETURNDATACOPY
    case Op::EXTCODECOPY: return Reach(S(1), S(3), end);  // EXTCODECOPY
    case Op::MLOAD: case Op::MSTORE: return Reach(S(0), 32, end);
    case Op::MSTORE8: return Reach(S(0), 1, end);
    case Op::CREATE: case Op::CREATE2: return Reach(S(1), S(2), end);  // CREATE, CREATE2
    case Op::CALL: case Op::CALLCODE: return Reach(S(3), S(4), end) && Reach(S(5), S(6), end);
    case Op::DELEGATECALL: case Op::STATICCALL: return Reach(S(2), S(3), end) && Reach(S(4), S(5), end);
    default: return true;
  }
}

bool Frame::DynamicGas(uint8_t op, uint64_t end, uint64_t* gas, uint64_t* callGas) {
  const Rules& r = evm.rules_;
  StateDB& st = evm.state_;
  switch (op) {
    case Op::EXP:  // EXP
      *gas = (r.IsEIP158 ? 50 : 10) * uint64_t{S(1).ByteLen()};
      return true;
    case Op::SHA3:  // SHA3
      return WordGas(S(1), 6, gas) && MemoryGas(end, gas);
    case Op::CALLDATACOPY: case Op::CODECOPY: case Op::RETURNDATACOPY:
      return WordGas(S(2), 3, gas) && MemoryGas(end, gas);
    case Op::EXTCODECOPY:
      return WordGas(S(3), 3, gas) && MemoryGas(end, gas);
    case Op::SSTORE:
      return SstoreGas(gas);
    case Op::LOG0: case Op::LOG1: case Op::LOG2: case Op::LOG3: case Op::LOG4: {
      uint64_t g;
      return S(1).FitsU64() && !MulOverflow(S(1).Low64(), 8, &g) && !AddOverflow(*gas, g, gas) && MemoryGas(end, gas);
    }
    case Op::CREATE2:  // CREATE2 also hashes the init code
      return WordGas(S(2), 6, gas) && MemoryGas(end, gas);
    case Op::CALL: case Op::CALLCODE: case Op::DELEGATECALL: case Op::STATICCALL: {
      if (op == Op::CALL) {
        Address to = ToAddress(S(1));
        bool transfers = !S(2).IsZero();
        if (r.IsEIP158) {
          if (transfers && st.Empty(to)) *gas += 25000;
        } else if (!st.Exist(to)) {
          *gas += 25000;
        }
      }
      if ((op == Op::CALL || op == Op::CALLCODE) && !S(2).IsZero()) *gas += 9000;
      if (!MemoryGas(end, gas)) return false;
      // The 63/64 rule: the callee gets at most all but one 64th of what
      // is left after this opcode's own cost.
      const Uint256& requested = S(0);
      if (r.IsEIP150) {
        if (contract.Gas < *gas) return false;
        uint64_t avail = contract.Gas - *gas;
        avail -= avail / 64;
        *callGas = (!requested.FitsU64() || requested.Low64() > avail) ? avail : requested.Low64();
      } else {
        if (!requested.FitsU64()) return false;
        *callGas = requested.Low64();
      }
      return !AddOverflow(*gas, *callGas, gas);
    }
    case Op::SELFDESTRUCT: {  // SELFDESTRUCT
      if (!r.IsEIP150) return true;
      Address to = ToAddress(S(0));
      if (r.IsEIP158) {
        if (st.Empty(to) && !st.GetBalance(contract.Self).IsZero()) *gas += 25000;
      } else if (!st.Exist(to)) {
        *gas += 25000;
      }
      return true;
    }
    default:  // MLOAD, MSTORE, MSTORE8, CREATE, RETURN, REVERT: memory alone
      return MemoryGas(end, gas);
  }
}
// clang-format on

// Out of line, so that the loop's memory opcodes keep no registers for
// the growth they seldom need.
__attribute__((noinline)) Frame::MemoryGrowth Frame::GrowMemory(uint64_t offset, uint64_t len, uint64_t gas) {
  if (offset > kMaxMemory) return {false, gas};
  const uint64_t end = offset + len;
  const uint64_t cost = end > kMaxMemory ? ~uint64_t{0} : ExpansionGas(end);
  if (cost > gas) return {false, gas};
  Grow(end);
  return {true, gas - cost};
}

// clang-format off
// The loop without tracer: runs simple opcodes with the program counter,
// stack top and gas in locals, until it meets an opcode that needs the full
// step (or one whose checks fail, which the full step then reports). Each
// opcode does exactly what Execute does for it.
//
// Where a run (see CodeAnalysis) begins, its gas and stack checks are made
// once; when they pass, its opcodes follow one another with no check at
// all (`next` is the handler table). When they fail (gas or stack nearly
// exhausted), the opcodes are checked one by one (`next` is the table of
// the check) until the next run begins, and the one that fails its check
// is left to the full step. Every handler ends in its own indirect jump,
// which the branch predictor learns per opcode pair. Cancellation is
// noticed at taken jumps, which every loop passes.
// GCC would merge the handlers' identical endings into one shared
// indirect jump, which predicts worse than one jump per handler.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-crossjumping")))
#endif
void Frame::RunSimple(const OpTable& table) {
  // The handler of each simple opcode; every other byte leaves for the
  // full step. Label addresses exist only in this function, so the table
  // is filled here, once.
  static const SimpleHandlers kHandlers = MakeSimpleHandlers(
      &&done, {
                  {Op::ADD, Op::ADD, &&op_ADD},
                  {Op::MUL, Op::MUL, &&op_MUL},
                  {Op::SUB, Op::SUB, &&op_SUB},
                  {Op::DIV, Op::DIV, &&op_DIV},
                  {Op::SDIV, Op::SDIV, &&op_SDIV},
                  {Op::MOD, Op::MOD, &&op_MOD},
                  {Op::SMOD, Op::SMOD, &&op_SMOD},
                  {Op::ADDMOD, Op::ADDMOD, &&op_ADDMOD},
                  {Op::MULMOD, Op::MULMOD, &&op_MULMOD},
                  {Op::SIGNEXTEND, Op::SIGNEXTEND, &&op_SIGNEXTEND},
                  // the fused pushes and jumps, see CodeAnalysis
                  {CodeAnalysis::kFusedJump, CodeAnalysis::kFusedJump, &&op_jump1},
                  {CodeAnalysis::kFusedJump + 1, CodeAnalysis::kFusedJump + 1, &&op_jumpi1},
                  {CodeAnalysis::kFusedJump + 2, CodeAnalysis::kFusedJump + 2, &&op_jump2},
                  {CodeAnalysis::kFusedJump + 3, CodeAnalysis::kFusedJump + 3, &&op_jumpi2},
                  {CodeAnalysis::kFusedMemory, CodeAnalysis::kFusedMemory, &&op_mload1},
                  {CodeAnalysis::kFusedMemory + 1, CodeAnalysis::kFusedMemory + 1, &&op_mstore1},
                  {CodeAnalysis::kFusedMemory + 2, CodeAnalysis::kFusedMemory + 2, &&op_mstore8_1},
                  {CodeAnalysis::kFusedMemory + 3, CodeAnalysis::kFusedMemory + 3, &&op_calldataload1},
                  {Op::LT, Op::LT, &&op_LT},
                  {Op::GT, Op::GT, &&op_GT},
                  {Op::SLT, Op::SLT, &&op_SLT},
                  {Op::SGT, Op::SGT, &&op_SGT},
                  {Op::EQ, Op::EQ, &&op_EQ},
                  {Op::ISZERO, Op::ISZERO, &&op_ISZERO},
                  {Op::AND, Op::AND, &&op_AND},
                  {Op::OR, Op::OR, &&op_OR},
                  {Op::XOR, Op::XOR, &&op_XOR},
                  {Op::NOT, Op::NOT, &&op_NOT},
                  {Op::BYTE, Op::BYTE, &&op_BYTE},
                  {Op::SHL, Op::SHL, &&op_SHL},
                  {Op::SHR, Op::SHR, &&op_SHR},
                  {Op::SAR, Op::SAR, &&op_SAR},
                  {Op::POP, Op::POP, &&op_POP},
                  {Op::JUMP, Op::JUMP, &&op_JUMP},
                  {Op::JUMPI, Op::JUMPI, &&op_JUMPI},
                  {Op::PC, Op::PC, &&op_PC},
                  {Op::MSIZE, Op::MSIZE, &&op_MSIZE},
                  {Op::GAS, Op::GAS, &&op_GAS},
                  {Op::JUMPDEST, Op::JUMPDEST, &&op_JUMPDEST},
                  {Op::PUSH1, Op::PUSH1, &&op_push1},
                  {Op::PUSH2, Op::PUSH8, &&op_push8},
                  {Op::PUSH9, Op::PUSH31, &&op_push},
                  {Op::PUSH32, Op::PUSH32, &&op_push32},
                  {Op::DUP1, Op::DUP1, &&op_dup1},
                  {Op::DUP2, Op::DUP2, &&op_dup2},
                  {Op::DUP3, Op::DUP3, &&op_dup3},
                  {Op::DUP4, Op::DUP4, &&op_dup4},
                  {Op::DUP5, Op::DUP5, &&op_dup5},
                  {Op::DUP6, Op::DUP6, &&op_dup6},
                  {Op::DUP7, Op::DUP7, &&op_dup7},
                  {Op::DUP8, Op::DUP8, &&op_dup8},
                  {Op::DUP9, Op::DUP9, &&op_dup9},
                  {Op::DUP10, Op::DUP10, &&op_dup10},
                  {Op::DUP11, Op::DUP11, &&op_dup11},
                  {Op::DUP12, Op::DUP12, &&op_dup12},
                  {Op::DUP13, Op::DUP13, &&op_dup13},
                  {Op::DUP14, Op::DUP14, &&op_dup14},
                  {Op::DUP15, Op::DUP15, &&op_dup15},
                  {Op::DUP16, Op::DUP16, &&op_dup16},
                  {Op::SWAP1, Op::SWAP1, &&op_swap1},
                  {Op::SWAP2, Op::SWAP2, &&op_swap2},
                  {Op::SWAP3, Op::SWAP3, &&op_swap3},
                  {Op::SWAP4, Op::SWAP4, &&op_swap4},
                  {Op::SWAP5, Op::SWAP5, &&op_swap5},
                  {Op::SWAP6, Op::SWAP6, &&op_swap6},
                  {Op::SWAP7, Op::SWAP7, &&op_swap7},
                  {Op::SWAP8, Op::SWAP8, &&op_swap8},
                  {Op::SWAP9, Op::SWAP9, &&op_swap9},
                  {Op::SWAP10, Op::SWAP10, &&op_swap10},
                  {Op::SWAP11, Op::SWAP11, &&op_swap11},
                  {Op::SWAP12, Op::SWAP12, &&op_swap12},
                  {Op::SWAP13, Op::SWAP13, &&op_swap13},
                  {Op::SWAP14, Op::SWAP14, &&op_swap14},
                  {Op::SWAP15, Op::SWAP15, &&op_swap15},
                  {Op::SWAP16, Op::SWAP16, &&op_swap16},
                  {Op::MLOAD, Op::MLOAD, &&op_MLOAD},
                  {Op::MSTORE, Op::MSTORE, &&op_MSTORE},
                  {Op::MSTORE8, Op::MSTORE8, &&op_MSTORE8},
                  {Op::ADDRESS, Op::ADDRESS, &&op_ADDRESS},
                  {Op::ORIGIN, Op::ORIGIN, &&op_ORIGIN},
                  {Op::CALLER, Op::CALLER, &&op_CALLER},
                  {Op::CALLVALUE, Op::CALLVALUE, &&op_CALLVALUE},
                  {Op::CALLDATALOAD, Op::CALLDATALOAD, &&op_CALLDATALOAD},
                  {Op::CALLDATASIZE, Op::CALLDATASIZE, &&op_CALLDATASIZE},
                  {Op::CODESIZE, Op::CODESIZE, &&op_CODESIZE},
                  {Op::GASPRICE, Op::GASPRICE, &&op_GASPRICE},
                  {Op::RETURNDATASIZE, Op::RETURNDATASIZE, &&op_RETURNDATASIZE},
                  {Op::COINBASE, Op::COINBASE, &&op_COINBASE},
                  {Op::TIMESTAMP, Op::TIMESTAMP, &&op_TIMESTAMP},
                  {Op::NUMBER, Op::NUMBER, &&op_NUMBER},
                  {Op::DIFFICULTY, Op::DIFFICULTY, &&op_DIFFICULTY},
                  {Op::GASLIMIT, Op::GASLIMIT, &&op_GASLIMIT},
                  {Op::CHAINID, Op::CHAINID, &&op_CHAINID},
              });
#define C &&checked
#define C16 C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C
  static const void* const kChecked[256] = {C16, C16, C16, C16, C16, C16, C16, C16,
                                            C16, C16, C16, C16, C16, C16, C16, C16};
#undef C16
#undef C
  static_assert(std::endian::native == std::endian::little, "pushes load their data as little-endian words");

  // The opcodes of later forks are simple only where their rules are in force.
  const void* const* const handlers = kHandlers[HandlerSet(evm.rules_)].data();
  const void* const* next = handlers;
  const uint8_t* const text = analysis.padded.data();
  const CodeAnalysis::Run* const runs = analysis.runs.data();
  Uint256* const base = stack.data_.get();
  Uint256* top = base + stack.size_;  // one past the top word
  uint64_t at = pc;
  uint64_t gas = contract.Gas;
  // What the jumps read, taken out of the frame once.
  const uint64_t codeSize = code.size();
  const uint64_t* const dests = analysis.jumpDests.data();
  const bool& cancelled = evm.cancelled_;
  auto isDest = [&](const Uint256& d) {
    return d.FitsU64() && d.Low64() < codeSize && ((dests[d.Low64() / 64] >> (d.Low64() % 64)) & 1) != 0;
  };
  const Contract& self = contract;
  // The memory's block and size in locals: the frame's copies would be
  // loaded again after every store into memory (a byte store may alias
  // them). Only growth here changes them; calls and creations, which could
  // too, run in the full step, which this loop is entered afresh after.
  uint8_t* memData = mem.data_.data();
  uint64_t memSize = mem.data_.size();
  // How many offsets have a whole word of memory after them (the size is
  // a multiple of 32): a word at o is within it when o < memWordEnds.
  uint64_t memWordEnds = memSize == 0 ? 0 : memSize - 31;
  // The call data's start, and how many offsets have a whole word after
  // them: a word at o is within the data when o < inputWords.
  const uint8_t* const input = contract.Input.data();
  const uint64_t inputWords = contract.Input.size() >= 32 ? contract.Input.size() - 31 : 0;

  // The opcode is read again where a handler needs it (a push's length,
  // the checks), not kept in a register across the jump: that copy would
  // cost every opcode an instruction.
#define DISPATCH()        \
  do {                    \
    goto* next[text[at]]; \
  } while (0)
  // Begins the run at `at`: charged at once when its checks pass, else
  // checked opcode by opcode.
#define ENTER()                                                                                     \
  do {                                                                                              \
    const CodeAnalysis::Run& run = runs[at];                                                        \
    if (gas >= run.gas && static_cast<uint64_t>(top - base) - run.need <= run.span) {               \
      gas -= run.gas;                                                                               \
      next = handlers;                                                                              \
    } else {                                                                                        \
      next = kChecked;                                                                              \
    }                                                                                               \
    DISPATCH();                                                                                     \
  } while (0)
#define BINARY(expr) \
  top[-2] = (expr);  \
  --top;             \
  ++at;              \
  DISPATCH()

  ENTER();

  // One opcode's own checks, as the full step makes them; an opcode that
  // is not simple or fails them leaves with nothing changed.
checked: {
  const uint8_t op = text[at];
  const OpInfo& info = table[op];
  // one unsigned compare for both ends of the stack check
  if (!info.simple || static_cast<uint64_t>(top - base) - info.in > info.room || gas < info.gas) goto done;
  gas -= info.gas;
  goto* handlers[op];
}
op_ADD: BINARY(top[-1] + top[-2]);
op_MUL: BINARY(top[-1] * top[-2]);
op_SUB: BINARY(top[-1] - top[-2]);
op_DIV: BINARY(Div(top[-1], top[-2]));
op_SDIV: BINARY(SDiv(top[-1], top[-2]));
op_MOD: BINARY(Mod(top[-1], top[-2]));
op_SMOD: BINARY(SMod(top[-1], top[-2]));
op_ADDMOD:
  top[-3] = AddMod(top[-1], top[-2], top[-3]);
  top -= 2;
  ++at;
  DISPATCH();
op_MULMOD:
  top[-3] = MulMod(top[-1], top[-2], top[-3]);
  top -= 2;
  ++at;
  DISPATCH();
op_SIGNEXTEND: BINARY(SignExtend(top[-1], top[-2]));
op_LT: BINARY(Uint256(top[-1] < top[-2]));
op_GT: BINARY(Uint256(top[-1] > top[-2]));
op_SLT: BINARY(Uint256(SignedLess(top[-1], top[-2])));
op_SGT: BINARY(Uint256(SignedLess(top[-2], top[-1])));
op_EQ: BINARY(Uint256(top[-1] == top[-2]));
op_ISZERO:
  top[-1] = Uint256(top[-1].IsZero());
  ++at;
  DISPATCH();
op_AND: BINARY(top[-1] & top[-2]);
op_OR: BINARY(top[-1] | top[-2]);
op_XOR: BINARY(top[-1] ^ top[-2]);
op_NOT:
  top[-1] = ~top[-1];
  ++at;
  DISPATCH();
op_BYTE: BINARY(Byte(top[-1], top[-2]));
op_SHL: BINARY(Shl(top[-2], top[-1]));
op_SHR: BINARY(Shr(top[-2], top[-1]));
op_SAR: BINARY(Sar(top[-2], top[-1]));
op_POP:
  --top;
  ++at;
  DISPATCH();
  // A bad destination gives the jump's gas back and leaves the jump to the
  // full step, which reports it.
op_JUMP:
  if (!isDest(top[-1])) {
    gas += table[Op::JUMP].gas;
    goto done;
  }
  at = top[-1].Low64();
  --top;
  if (cancelled) goto done;
  ENTER();
op_JUMPI:
  if (top[-2].IsZero()) {
    top -= 2;
    ++at;
    ENTER();
  }
  if (!isDest(top[-1])) {
    gas += table[Op::JUMPI].gas;
    goto done;
  }
  at = top[-1].Low64();
  top -= 2;
  if (cancelled) goto done;
  ENTER();
  // The fused push and jump: the destination was found valid beforehand.
#define JUMP_TO(dest) \
  at = (dest);        \
  if (cancelled) goto done; \
  ENTER()
#define DEST1 text[at + 1]
#define DEST2 (uint64_t{text[at + 1]} << 8 | text[at + 2])
op_jump1: JUMP_TO(DEST1);
op_jump2: JUMP_TO(DEST2);
op_jumpi1:
  if ((--top)->IsZero()) {
    at += 3;
    ENTER();
  }
  JUMP_TO(DEST1);
op_jumpi2:
  if ((--top)->IsZero()) {
    at += 4;
    ENTER();
  }
  JUMP_TO(DEST2);
#undef DEST2
#undef DEST1
#undef JUMP_TO
  // Memory up to the offset on top and `len` bytes, its expansion paid as
  // the full step pays it. An offset the full step rejects, or a price the
  // gas left cannot pay, leaves with nothing changed: the full step then
  // reports it, or charges it where the price charged at once for the rest
  // of the run was what it lacked. A memory opcode that leaves gives back
  // what was charged for it: its own price when checked alone, else the
  // rest of the run's.
#define MEMORY(len, limit)                                                    \
  do {                                                                        \
    const uint64_t o0 = top[-1].w[0];                                         \
    const uint64_t high = top[-1].w[1] | top[-1].w[2] | top[-1].w[3];         \
    /* within the memory there is, the common case: a test of the high */    \
    /* limbs (the OR sets the flag) and a compare, a branch each */          \
    if (__builtin_expect(high != 0, 0) || __builtin_expect(o0 >= (limit), 0)) { \
      if (high != 0) goto leave_memory;                                       \
      const MemoryGrowth grown = GrowMemory(o0, (len), gas);                  \
      if (!grown.ok) goto leave_memory;                                       \
      gas = grown.gas;                                                        \
      memData = mem.data_.data();                                             \
      memSize = mem.data_.size();                                             \
      memWordEnds = memSize == 0 ? 0 : memSize - 31;                          \
    }                                                                         \
  } while (0)
leave_memory:
  gas += next == kChecked ? table[text[at]].gas : uint64_t{runs[at].gas};
  goto done;
op_MLOAD:
  MEMORY(32, memWordEnds);
  top[-1] = Uint256::FromBigEndian32(memData + top[-1].Low64());
  ++at;
  DISPATCH();
  // A word's limbs through general registers (see CopyWord): it was most
  // likely just written limb by limb. Byte-swapped, they go to memory as
  // four stores: gathered into a 32-byte block on the stack first, as the
  // compiler would, they would be read back in halves across the stores,
  // which the store buffer cannot forward (a stall of a dozen cycles).
#define STORE_WORD(to, word)                                                  \
  do {                                                                        \
    uint64_t w0 = (word).w[0], w1 = (word).w[1], w2 = (word).w[2], w3 = (word).w[3]; \
    asm("" : "+r"(w0), "+r"(w1), "+r"(w2), "+r"(w3));                         \
    w0 = __builtin_bswap64(w0);                                               \
    w1 = __builtin_bswap64(w1);                                               \
    w2 = __builtin_bswap64(w2);                                               \
    w3 = __builtin_bswap64(w3);                                               \
    asm("" : "+r"(w0), "+r"(w1), "+r"(w2), "+r"(w3));                         \
    uint8_t* const at32 = (to);                                               \
    std::memcpy(at32, &w3, 8);                                                \
    std::memcpy(at32 + 8, &w2, 8);                                            \
    std::memcpy(at32 + 16, &w1, 8);                                           \
    std::memcpy(at32 + 24, &w0, 8);                                           \
  } while (0)
op_MSTORE:
  MEMORY(32, memWordEnds);
  STORE_WORD(memData + top[-1].Low64(), top[-2]);
  top -= 2;
  ++at;
  DISPATCH();
op_MSTORE8:
  MEMORY(1, memSize);
  memData[top[-1].Low64()] = static_cast<uint8_t>(top[-2].Low64());
  top -= 2;
  ++at;
  DISPATCH();
  // PUSH1 and the access fused (see CodeAnalysis): the offset is the push's
  // byte, so within the memory or call data there is it takes one compare
  // and no word off the stack. Elsewhere the push runs alone, and the
  // access after it as ever.
#define FUSED_OFFSET(limit)                                    \
  const uint64_t off = text[at + 1];                           \
  if (__builtin_expect(off >= (limit), 0)) goto op_push1
op_mload1: {
  FUSED_OFFSET(memWordEnds);
  *top++ = Uint256::FromBigEndian32(memData + off);
  at += 3;
  DISPATCH();
}
op_mstore1: {
  FUSED_OFFSET(memWordEnds);
  STORE_WORD(memData + off, top[-1]);
  --top;
  at += 3;
  DISPATCH();
}
op_mstore8_1: {
  FUSED_OFFSET(memSize);
  memData[off] = static_cast<uint8_t>(top[-1].Low64());
  --top;
  at += 3;
  DISPATCH();
}
op_calldataload1: {
  FUSED_OFFSET(inputWords);
  *top++ = Uint256::FromBigEndian32(input + off);
  at += 3;
  DISPATCH();
}
#undef FUSED_OFFSET
#undef STORE_WORD
#undef MEMORY
  // The frame's and the block's context.
#define PUSH_CONTEXT(label, value) \
  label:                           \
  *top++ = (value);                \
  ++at;                            \
  DISPATCH();
  PUSH_CONTEXT(op_ADDRESS, FromAddress(self.Self))
  PUSH_CONTEXT(op_ORIGIN, FromAddress(evm.tx_.Origin))
  PUSH_CONTEXT(op_CALLER, FromAddress(self.Caller))
  PUSH_CONTEXT(op_CALLVALUE, self.Value)
  PUSH_CONTEXT(op_CALLDATASIZE, Uint256(self.Input.size()))
  PUSH_CONTEXT(op_CODESIZE, Uint256(codeSize))
  PUSH_CONTEXT(op_GASPRICE, evm.tx_.GasPrice)
  PUSH_CONTEXT(op_RETURNDATASIZE, Uint256(evm.returnData_.size()))
  PUSH_CONTEXT(op_COINBASE, FromAddress(evm.block_.Coinbase))
  PUSH_CONTEXT(op_TIMESTAMP, Uint256(evm.block_.Time))
  PUSH_CONTEXT(op_NUMBER, Uint256(evm.block_.BlockNumber))
  PUSH_CONTEXT(op_DIFFICULTY, evm.block_.Difficulty)
  PUSH_CONTEXT(op_GASLIMIT, Uint256(evm.block_.GasLimit))
  PUSH_CONTEXT(op_CHAINID, evm.rules_.ChainID)
#undef PUSH_CONTEXT
op_CALLDATALOAD: {
  const uint64_t o0 = top[-1].w[0];
  const uint64_t high = top[-1].w[1] | top[-1].w[2] | top[-1].w[3];
  if (__builtin_expect(high == 0, 1) && __builtin_expect(o0 < inputWords, 1)) {
    top[-1] = Uint256::FromBigEndian32(input + o0);
  } else {
    top[-1] = CallDataWord(top[-1]);
  }
  ++at;
  DISPATCH();
}
op_PC:
  *top++ = Uint256(at);
  ++at;
  DISPATCH();
op_MSIZE:
  *top++ = Uint256(memSize);
  ++at;
  DISPATCH();
op_GAS:  // a run ends here, so the gas is charged up to this opcode only
  *top++ = Uint256(gas);
  ++at;
  ENTER();
op_JUMPDEST:
  ++at;
  DISPATCH();
  // The code is padded, so push data past its end reads as zeros on the
  // right, as it should.
op_push1:
  *top++ = Uint256(text[at + 1]);
  at += 2;
  DISPATCH();
op_push8: {  // PUSH2 .. PUSH8: one unaligned load, byte-swapped, the surplus shifted out
  const unsigned n = ethereum::PushBytes(text[at]);
  uint64_t v;
  std::memcpy(&v, text + at + 1, 8);
  *top++ = Uint256(__builtin_bswap64(v) >> (64 - 8 * n));
  at += 1 + n;
  DISPATCH();
}
op_push32:  // four limbs loaded, byte-swapped and stored straight into the new stack word
  *top++ = Uint256::FromBigEndian32(text + at + 1);
  at += 33;
  DISPATCH();
op_push: {  // PUSH9 .. PUSH31
  // Each whole limb is one load ending where its bytes end; the top limb's
  // few bytes come from a load at the data's start, the rest shifted out.
  // The limbs go to the stack word through general registers: copied
  // through a block, they would be read back in halves across the limbs'
  // stores, which the store buffer cannot forward.
  const unsigned n = ethereum::PushBytes(text[at]);
  const uint8_t* const data = text + at + 1;
  uint64_t head;
  std::memcpy(&head, data, 8);
  head = __builtin_bswap64(head);
  const auto limb = [n, data, head](unsigned i) -> uint64_t {
    if (n >= 8 * (i + 1)) {
      uint64_t v;
      std::memcpy(&v, data + n - 8 * (i + 1), 8);
      return __builtin_bswap64(v);
    }
    return n > 8 * i ? head >> (64 - 8 * (n - 8 * i)) : 0;
  };
  uint64_t w0 = limb(0), w1 = limb(1), w2 = limb(2), w3 = limb(3);
  asm("" : "+r"(w0), "+r"(w1), "+r"(w2), "+r"(w3));
  top->w = {w0, w1, w2, w3};
  ++top;
  at += 1 + n;
  DISPATCH();
}
// One handler per depth, so each reaches its word at a fixed offset.
#define DUP_SWAP(n)                    \
  op_dup##n:                           \
  CopyWord(top, top - (n));            \
  ++top;                               \
  ++at;                                \
  DISPATCH();                          \
  op_swap##n:                          \
  SwapWords(top - 1, top - 1 - (n));   \
  ++at;                                \
  DISPATCH();
  DUP_SWAP(1) DUP_SWAP(2) DUP_SWAP(3) DUP_SWAP(4) DUP_SWAP(5) DUP_SWAP(6) DUP_SWAP(7) DUP_SWAP(8)
  DUP_SWAP(9) DUP_SWAP(10) DUP_SWAP(11) DUP_SWAP(12) DUP_SWAP(13) DUP_SWAP(14) DUP_SWAP(15) DUP_SWAP(16)
#undef DUP_SWAP
#undef BINARY
#undef ENTER
#undef DISPATCH
done:
  pc = at;
  // clang-format on
  stack.size_ = static_cast<int>(top - base);
  contract.Gas = gas;
}

// CALL-family and creation opcodes recurse into the EVM; they live apart
// from Execute so the recursion passes only through small native frames.
__attribute__((noinline)) errors::Error Frame::DoCreate(uint8_t op) {
  const Rules& r = evm.rules_;
  Uint256 value = Pop(), off = Pop(), len = Pop();
  Uint256 salt = op == Op::CREATE2 ? Pop() : Uint256();
  Bytes init;
  if (!len.IsZero()) init.assign(MemPtr(off), MemPtr(off) + len.Low64());
  uint64_t gas = contract.Gas;
  if (r.IsEIP150) gas -= gas / 64;
  contract.Gas -= gas;
  CreateResult cr = op == Op::CREATE ? evm.Create(contract.Self, init, gas, value)
                                     : evm.Create2(contract.Self, init, gas, value, salt);
  bool failed = cr.Err && !(cr.Err.Is(ErrCodeStoreOutOfGas()) && !r.IsHomestead);
  Push(failed ? Uint256() : FromAddress(cr.ContractAddr));
  contract.Gas += cr.LeftOverGas;
  if (cr.Err.Is(ErrExecutionReverted())) evm.returnData_ = std::move(cr.Ret);
  else evm.returnData_.clear();
  ++pc;
  return {};
}

__attribute__((noinline)) errors::Error Frame::DoCall(uint8_t op, uint64_t callGas) {
  Pop();  // the requested gas, already turned into callGas
  Address to = ToAddress(Pop());
  Uint256 value = (op == Op::CALL || op == Op::CALLCODE) ? Pop() : Uint256();
  Uint256 inOff = Pop(), inLen = Pop(), retOff = Pop(), retLen = Pop();
  Bytes input;
  if (!inLen.IsZero()) input.assign(MemPtr(inOff), MemPtr(inOff) + inLen.Low64());
  uint64_t gas = callGas;
  if (!value.IsZero()) gas += 2300;  // the stipend, free to the caller
  CallResult cr;
  switch (op) {
    case Op::CALL: cr = evm.Call(contract.Self, to, std::move(input), gas, value); break;
    case Op::CALLCODE: cr = evm.CallCode(contract.Self, to, std::move(input), gas, value); break;
    case Op::DELEGATECALL: cr = evm.DelegateCall(contract, to, std::move(input), gas); break;
    default: cr = evm.StaticCall(contract.Self, to, std::move(input), gas); break;
  }
  Push(Uint256(cr.Err ? 0 : 1));
  if (!cr.Err || cr.Err.Is(ErrExecutionReverted())) {
    uint64_t n = std::min<uint64_t>(retLen.Low64(), cr.Ret.size());
    if (!retLen.IsZero() && n) std::memcpy(MemPtr(retOff), cr.Ret.data(), n);
  }
  contract.Gas += cr.LeftOverGas;
  evm.returnData_ = std::move(cr.Ret);
  ++pc;
  return {};
}

// clang-format off
errors::Error Frame::Execute(uint8_t op, bool* stop) {
  StateDB& st = evm.state_;
  const Rules& r = evm.rules_;
  switch (op) {
    case Op::STOP: *stop = true; return {};
    case Op::ADD: { Uint256 a = Pop(); S(0) = a + S(0); break; }
    case Op::MUL: { Uint256 a = Pop(); S(0) = a * S(0); break; }
    case Op::SUB: { Uint256 a = Pop(); S(0) = a - S(0); break; }
    case Op::DIV: { Uint256 a = Pop(); S(0) = Div(a, S(0)); break; }
    case Op::SDIV: { Uint256 a = Pop(); S(0) = SDiv(a, S(0)); break; }
    case Op::MOD: { Uint256 a = Pop(); S(0) = Mod(a, S(0)); break; }
    case Op::SMOD: { Uint256 a = Pop(); S(0) = SMod(a, S(0)); break; }
    case Op::ADDMOD: { Uint256 a = Pop(), b = Pop(); S(0) = AddMod(a, b, S(0)); break; }
    case Op::MULMOD: { Uint256 a = Pop(), b = Pop(); S(0) = MulMod(a, b, S(0)); break; }
    case Op::EXP: { Uint256 a = Pop(); S(0) = Exp(a, S(0)); break; }
    case Op::SIGNEXTEND: { Uint256 a = Pop(); S(0) = SignExtend(a, S(0)); break; }
    case Op::LT: { Uint256 a = Pop(); S(0) = Uint256(a < S(0)); break; }
    case Op::GT: { Uint256 a = Pop(); S(0) = Uint256(a > S(0)); break; }
    case Op::SLT: { Uint256 a = Pop(); S(0) = Uint256(SignedLess(a, S(0))); break; }
    case Op::SGT: { Uint256 a = Pop(); S(0) = Uint256(SignedLess(S(0), a)); break; }
    case Op::EQ: { Uint256 a = Pop(); S(0) = Uint256(a == S(0)); break; }
    case Op::ISZERO: S(0) = Uint256(S(0).IsZero()); break;
    case Op::AND: { Uint256 a = Pop(); S(0) = a & S(0); break; }
    case Op::OR: { Uint256 a = Pop(); S(0) = a | S(0); break; }
    case Op::XOR: { Uint256 a = Pop(); S(0) = a ^ S(0); break; }
    case Op::NOT: S(0) = ~S(0); break;
    case Op::BYTE: { Uint256 a = Pop(); S(0) = Byte(a, S(0)); break; }
    case Op::SHL: { Uint256 a = Pop(); S(0) = Shl(S(0), a); break; }
    case Op::SHR: { Uint256 a = Pop(); S(0) = Shr(S(0), a); break; }
    case Op::SAR: { Uint256 a = Pop(); S(0) = Sar(S(0), a); break; }
    case Op::SHA3: Sha3(); break;
    case Op::ADDRESS: Push(FromAddress(contract.Self)); break;
    case Op::BALANCE: S(0) = st.GetBalance(ToAddress(S(0))); break;
    case Op::ORIGIN: Push(FromAddress(evm.tx_.Origin)); break;
    case Op::CALLER: Push(FromAddress(contract.Caller)); break;
    case Op::CALLVALUE: Push(contract.Value); break;
    case Op::CALLDATALOAD: S(0) = CallDataWord(S(0)); break;
    case Op::CALLDATASIZE: Push(contract.Input.size()); break;
    case Op::CALLDATACOPY: case Op::CODECOPY: {
      Uint256 memOff = Pop(), dataOff = Pop(), len = Pop();
      const Bytes& src = op == Op::CALLDATACOPY ? contract.Input : code;
      if (!len.IsZero()) CopyPadded(MemPtr(memOff), src.data(), src.size(), dataOff, len.Low64());
      break;
    }
    case Op::CODESIZE: Push(code.size()); break;
    case Op::GASPRICE: Push(evm.tx_.GasPrice); break;
    case Op::EXTCODESIZE: S(0) = st.GetCodeSize(ToAddress(S(0))); break;
    case Op::EXTCODECOPY: ExtCodeCopy(); break;
    case Op::RETURNDATASIZE: Push(evm.returnData_.size()); break;
    case Op::RETURNDATACOPY: {
      Uint256 memOff = Pop(), dataOff = Pop(), len = Pop();
      uint64_t end;
      if (!dataOff.FitsU64() || !len.FitsU64() || AddOverflow(dataOff.Low64(), len.Low64(), &end) ||
          end > evm.returnData_.size())
        return ErrReturnDataOutOfBounds();
      if (!len.IsZero()) std::memcpy(MemPtr(memOff), evm.returnData_.data() + dataOff.Low64(), len.Low64());
      break;
    }
    case Op::EXTCODEHASH: {
      Address a = ToAddress(S(0));
      S(0) = st.Empty(a) ? Uint256() : FromHash(st.GetCodeHash(a));
      break;
    }
    case Op::BLOCKHASH: {
      const Uint256& n = S(0);
      uint64_t cur = evm.block_.BlockNumber;
      uint64_t lower = cur > 256 ? cur - 256 : 0;
      if (n.FitsU64() && n.Low64() >= lower && n.Low64() < cur && evm.block_.GetHash)
        S(0) = FromHash(evm.block_.GetHash(n.Low64()));
      else
        S(0) = Uint256();
      break;
    }
    case Op::COINBASE: Push(FromAddress(evm.block_.Coinbase)); break;
    case Op::TIMESTAMP: Push(evm.block_.Time); break;
    case Op::NUMBER: Push(evm.block_.BlockNumber); break;
    case Op::DIFFICULTY: Push(evm.block_.Difficulty); break;
    case Op::GASLIMIT: Push(evm.block_.GasLimit); break;
    case Op::CHAINID: Push(r.ChainID); break;
    case Op::SELFBALANCE: Push(st.GetBalance(contract.Self)); break;
    case Op::POP: --stack.size_; break;
    case Op::MLOAD: S(0) = Uint256::FromBigEndian(MemPtr(S(0)), 32); break;
    case Op::MSTORE: { Uint256 off = Pop(), v = Pop(); v.ToBigEndian(MemPtr(off)); break; }
    case Op::MSTORE8: { Uint256 off = Pop(), v = Pop(); *MemPtr(off) = static_cast<uint8_t>(v.Low64()); break; }
    case Op::SLOAD: S(0) = FromHash(st.GetState(contract.Self, ToHash(S(0)))); break;
    case Op::SSTORE: { Uint256 k = Pop(), v = Pop(); st.SetState(contract.Self, ToHash(k), ToHash(v)); break; }
    case Op::JUMP: {
      Uint256 dest = Pop();
      if (!IsJumpDest(dest)) return ErrInvalidJump();
      pc = dest.Low64();
      return {};
    }
    case Op::JUMPI: {
      Uint256 dest = Pop(), cond = Pop();
      if (!cond.IsZero()) {
        if (!IsJumpDest(dest)) return ErrInvalidJump();
        pc = dest.Low64();
        return {};
      }
      break;
    }
    case Op::PC: Push(pc); break;
    case Op::MSIZE: Push(mem.data_.size()); break;
    case Op::GAS: Push(contract.Gas); break;
    case Op::JUMPDEST: break;
    case Op::LOG0: case Op::LOG1: case Op::LOG2: case Op::LOG3: case Op::LOG4: Log(op); break;
    case Op::RETURN: case Op::REVERT: {
      Uint256 off = Pop(), len = Pop();
      if (!len.IsZero()) ret.assign(MemPtr(off), MemPtr(off) + len.Low64());
      *stop = true;
      return op == Op::REVERT ? ErrExecutionReverted() : errors::Error();
    }
    case Op::SELFDESTRUCT: {
      Address to = ToAddress(Pop());
      if (!st.HasSuicided(contract.Self)) st.AddRefund(24000);
      st.AddBalance(to, st.GetBalance(contract.Self));
      st.Suicide(contract.Self);
      *stop = true;
      return {};
    }
    default:
      if (ethereum::IsPush(op)) {
        size_t n = ethereum::PushBytes(op);
        size_t start = pc + 1;
        if (n <= 8 && start + n <= code.size()) {  // the common short push, straight into one limb
          uint64_t v = 0;
          for (size_t k = 0; k < n; ++k) v = (v << 8) | code[start + k];
          Push(Uint256(v));
          pc += 1 + n;
          return {};
        }
        PushLong(op);
        return {};
      }
      if (ethereum::IsDup(op)) {
        Push(S(op - Op::DUP1));
        break;
      }
      if (ethereum::IsSwap(op)) {
        std::swap(S(0), S(op - Op::SWAP1 + 1));
        break;
      }
      return InvalidOpCode(op);
  }
  ++pc;
  return {};
}
// clang-format on

// The calldata word at `off`, zero-padded past the end.
__attribute__((noinline)) Uint256 Frame::CallDataWord(const Uint256& off) const {
  uint8_t buf[32];
  CopyPadded(buf, contract.Input.data(), contract.Input.size(), off, 32);
  return Uint256::FromBigEndian32(buf);
}

__attribute__((noinline)) void Frame::Sha3() {
  Uint256 off = Pop();
  uint64_t n = S(0).Low64();
  auto h = crypto::keccak::Keccak256(std::span<const uint8_t>(n ? MemPtr(off) : nullptr, n));
  Hash hh;
  std::memcpy(hh.data(), h.data(), 32);
  if (evm.config_.EnablePreimageRecording)
    evm.state_.AddPreimage(hh, Bytes(n ? MemPtr(off) : nullptr, n ? MemPtr(off) + n : nullptr));
  S(0) = FromHash(hh);
}

__attribute__((noinline)) void Frame::Log(uint8_t op) {
  Uint256 off = Pop(), len = Pop();
  ethereum::Log log;
  log.Address = contract.Self;
  for (int i = 0; i < static_cast<int>(ethereum::LogTopics(op)); ++i) log.Topics.push_back(ToHash(Pop()));
  if (!len.IsZero()) log.Data.assign(MemPtr(off), MemPtr(off) + len.Low64());
  log.BlockNumber = evm.block_.BlockNumber;
  evm.state_.AddLog(std::move(log));
}

__attribute__((noinline)) void Frame::ExtCodeCopy() {
  Address a = ToAddress(Pop());
  Uint256 memOff = Pop(), codeOff = Pop(), len = Pop();
  if (!len.IsZero()) {
    Bytes c = evm.state_.GetCode(a);
    CopyPadded(MemPtr(memOff), c.data(), c.size(), codeOff, len.Low64());
  }
}

// A push of more than 8 bytes, or one whose data runs past the end of the
// code (which reads as zeros on the right).
__attribute__((noinline)) void Frame::PushLong(uint8_t op) {
  const size_t n = ethereum::PushBytes(op), start = pc + 1;
  uint8_t buf[32] = {};
  size_t avail = start < code.size() ? std::min(n, code.size() - start) : 0;
  if (avail) std::memcpy(buf + (32 - n), code.data() + start, avail);
  Push(Uint256::FromBigEndian32(buf));
  pc += 1 + n;
}

__attribute__((noinline)) errors::Error Frame::InvalidOpCode(uint8_t op) const {
  return errors::Wrap(ErrInvalidOpCode(), "invalid opcode: " + ethereum::OpCodeString(op));
}

namespace {

// The stack check's failure, apart from Run so that the texts' strings
// stay out of the frame every call passes through.
__attribute__((noinline)) errors::Error StackError(int height, const OpInfo& info) {
  if (height < info.in)
    return errors::Wrap(
        ErrStackUnderflow(), "stack underflow (" + std::to_string(height) + " <=> " + std::to_string(info.in) + ")");
  return errors::Wrap(ErrStackOverflow(), "stack limit reached " + std::to_string(height) + " (" +
                                              std::to_string(kStackLimit - info.out + info.in) + ")");
}

}  // namespace

CallResult Interpreter::Run(EVM& evm, Contract& contract, bool readOnly) {
  CallResult result;
  if (contract.Code == nullptr || contract.Code->empty()) {
    result.LeftOverGas = contract.Gas;
    return result;
  }
  ++evm.depth_;
  bool savedReadOnly = evm.readOnly_;
  if (readOnly) evm.readOnly_ = true;
  evm.returnData_.clear();

  std::unique_ptr<CodeAnalysis> scratch;
  Frame f{evm, contract, *contract.Code, evm.Analysis(contract, scratch), {}, {}, 0, {}};
  const OpTable& table = evm.table_->t;
  Tracer* tracer = evm.config_.Tracer;
  errors::Error err;

  for (;;) {
    if (!tracer) f.RunSimple(table);
    if (evm.cancelled_) break;
    uint8_t op = f.pc < f.code.size() ? f.code[f.pc] : uint8_t{Op::STOP};
    const OpInfo& info = table[op];
    int height = f.stack.size_;
    uint64_t cost = info.gas;
    uint64_t callGas = 0, memEnd = 0;
    errors::Error pre;
    if (!info.valid) {
      pre = f.InvalidOpCode(op);
    } else if (height < info.in || height - info.in + info.out > kStackLimit) {
      pre = StackError(height, info);
    } else if (evm.readOnly_ && Writes(op, f.stack)) {
      pre = ErrWriteProtection();
    } else if (contract.Gas < cost) {
      pre = ErrOutOfGas();
    } else {
      uint64_t dyn = 0;
      contract.Gas -= cost;
      if (info.dynamic) {
        if (!f.MemoryReach(op, &memEnd)) {
          pre = ErrGasUintOverflow();
        } else if (!f.DynamicGas(op, memEnd, &dyn, &callGas)) {
          pre = ErrOutOfGas();
          dyn = 0;
        }
      }
      if (!pre && contract.Gas < dyn) pre = ErrOutOfGas();
      if (pre) contract.Gas += cost;
      else contract.Gas -= dyn;
      cost += dyn;  // a price the gas left cannot pay still shows in the step
    }
    if (tracer) {
      uint64_t gasBefore = pre ? contract.Gas : contract.Gas + cost;
      tracer->CaptureState(evm, f.pc, op, gasBefore, cost, f.mem, f.stack, evm.returnData_, contract, evm.depth_, pre);
    }
    if (pre) {
      err = pre;
      break;
    }
    f.Grow(memEnd);
    bool stop = false;
    uint64_t pc = f.pc;
    switch (op) {
      case Op::CREATE:
      case Op::CREATE2: err = f.DoCreate(op); break;
      case Op::CALL:
      case Op::CALLCODE:
      case Op::DELEGATECALL:
      case Op::STATICCALL: err = f.DoCall(op, callGas); break;
      default: err = f.Execute(op, &stop);
    }
    if (err) {
      if (tracer) tracer->CaptureFault(evm, pc, op, contract.Gas, cost, f.mem, f.stack, contract, evm.depth_, err);
      break;
    }
    if (stop) break;
  }
  --evm.depth_;
  evm.readOnly_ = savedReadOnly;
  result.Ret = std::move(f.ret);
  result.LeftOverGas = contract.Gas;
  result.Err = err;
  return result;
}

}  // namespace zyx::evm
