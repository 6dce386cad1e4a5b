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
#include <utility>

#include "libs/crypto/keccak/keccak.h"
#include "libs/ethereum/opcodes.h"
#include "libs/evm/evm.h"
#include "libs/evm/interpreter.h"

#include "libs/evm/words.h"

namespace zyx::evm {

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
Uint256 FromAddress(const Address& a) { return Uint256::FromBigEndian(a.data(), a.size()); }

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

}  // namespace

// clang-format off
OpTable MakeOpTable(const Rules& r) {
  OpTable t{};
  auto set = [&](int op, uint64_t gas, int in, int out) { t[op] = {gas, static_cast<uint8_t>(in), static_cast<uint8_t>(out), true}; };
  set(0x00, 0, 0, 0);  // STOP
  for (int op : {0x01, 0x03}) set(op, 3, 2, 1);
  for (int op : {0x02, 0x04, 0x05, 0x06, 0x07, 0x0b}) set(op, 5, 2, 1);
  set(0x08, 8, 3, 1);
  set(0x09, 8, 3, 1);
  set(0x0a, 10, 2, 1);
  for (int op : {0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x17, 0x18, 0x1a}) set(op, 3, 2, 1);
  set(0x15, 3, 1, 1);
  set(0x19, 3, 1, 1);
  if (r.IsConstantinople) for (int op : {0x1b, 0x1c, 0x1d}) set(op, 3, 2, 1);
  set(0x20, 30, 2, 1);
  set(0x30, 2, 0, 1);
  set(0x31, r.IsIstanbul ? 700 : r.IsEIP150 ? 400 : 20, 1, 1);
  for (int op : {0x32, 0x33, 0x34, 0x36, 0x38, 0x3a}) set(op, 2, 0, 1);
  set(0x35, 3, 1, 1);
  set(0x37, 3, 3, 0);
  set(0x39, 3, 3, 0);
  set(0x3b, r.IsEIP150 ? 700 : 20, 1, 1);
  set(0x3c, r.IsEIP150 ? 700 : 20, 4, 0);
  if (r.IsByzantium) {
    set(0x3d, 2, 0, 1);
    set(0x3e, 3, 3, 0);
  }
  if (r.IsConstantinople) set(0x3f, r.IsIstanbul ? 700 : 400, 1, 1);
  set(0x40, 20, 1, 1);
  for (int op : {0x41, 0x42, 0x43, 0x44, 0x45}) set(op, 2, 0, 1);
  if (r.IsIstanbul) {
    set(0x46, 2, 0, 1);
    set(0x47, 5, 0, 1);
  }
  set(0x50, 2, 1, 0);
  set(0x51, 3, 1, 1);
  set(0x52, 3, 2, 0);
  set(0x53, 3, 2, 0);
  set(0x54, r.IsIstanbul ? 800 : r.IsEIP150 ? 200 : 50, 1, 1);
  set(0x55, 0, 2, 0);
  set(0x56, 8, 1, 0);
  set(0x57, 10, 2, 0);
  for (int op : {0x58, 0x59, 0x5a}) set(op, 2, 0, 1);
  set(0x5b, 1, 0, 0);
  for (int i = 0; i < 32; ++i) set(0x60 + i, 3, 0, 1);
  for (int i = 1; i <= 16; ++i) set(0x7f + i, 3, i, i + 1);  // DUPi
  for (int i = 1; i <= 16; ++i) set(0x8f + i, 3, i + 1, i + 1);  // SWAPi
  for (int i = 0; i <= 4; ++i) set(0xa0 + i, 375 + 375 * i, 2 + i, 0);
  set(0xf0, 32000, 3, 1);
  set(0xf1, r.IsEIP150 ? 700 : 40, 7, 1);
  set(0xf2, r.IsEIP150 ? 700 : 40, 7, 1);
  set(0xf3, 0, 2, 0);
  if (r.IsHomestead) set(0xf4, r.IsEIP150 ? 700 : 40, 6, 1);
  if (r.IsConstantinople) set(0xf5, 32000, 4, 1);
  if (r.IsByzantium) {
    set(0xfa, 700, 6, 1);
    set(0xfd, 0, 2, 0);
  }
  set(0xff, r.IsEIP150 ? 5000 : 0, 1, 0);
  // The opcodes whose cost depends on operands, memory or state.
  for (int op : {0x0a, 0x20, 0x37, 0x39, 0x3c, 0x3e, 0x51, 0x52, 0x53, 0x55, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xf0, 0xf1,
                 0xf2, 0xf3, 0xf4, 0xf5, 0xfa, 0xfd, 0xff})
    t[op].dynamic = true;
  for (int op = 0; op < 256; ++op) t[op].room = static_cast<uint16_t>(kStackLimit - t[op].out);
  for (int op : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0b, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x50, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b})
    t[op].simple = t[op].valid;
  for (int op = 0x60; op <= 0x9f; ++op) t[op].simple = true;  // PUSH, DUP, SWAP
  return t;
}

CodeAnalysis AnalyzeCode(const Bytes& code, const OpTable& table) {
  using Run = CodeAnalysis::Run;
  CodeAnalysis a;
  const size_t n = code.size();
  a.jumpDests.assign((n + 63) / 64, 0);
  for (size_t pc = 0; pc < n; ++pc) {
    uint8_t op = code[pc];
    if (op == 0x5b) a.jumpDests[pc / 64] |= uint64_t{1} << (pc % 64);
    else if (op >= 0x60 && op <= 0x7f) pc += op - 0x5f;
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
    if (op != 0x56 && op != 0x57 && op != 0x5a) {
      // The rest of the run holds at h + delta.
      const Run& rest = a.runs[pc + 1 + (op >= 0x60 && op <= 0x7f ? op - 0x5f : 0)];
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
  // the full step runs the original push.
  for (size_t pc = 0; pc < n; ++pc) {
    const uint8_t op = code[pc];
    // Those bytes in the code itself are undefined opcodes: INVALID, for
    // the loop, leaves for the full step, which reports the byte there.
    if (op >= CodeAnalysis::kFusedJump && op < CodeAnalysis::kFusedJump + 4) a.padded[pc] = 0xfe;
    if (op < 0x60 || op > 0x7f) continue;
    const size_t len = op - 0x5f, jump = pc + 1 + len;
    if (len <= 2 && jump < n && (code[jump] == 0x56 || code[jump] == 0x57)) {
      const uint64_t dest = len == 1 ? code[pc + 1] : uint64_t{code[pc + 1]} << 8 | code[pc + 2];
      if (dest < n && ((a.jumpDests[dest / 64] >> (dest % 64)) & 1) != 0)
        a.padded[pc] = static_cast<uint8_t>(CodeAnalysis::kFusedJump + 2 * (len - 1) + (code[jump] == 0x57));
    }
    pc += len;
  }
  return a;
}

namespace {

// Whether the opcode changes state (and so fails in a static frame).
bool Writes(uint8_t op, const Stack& st) {
  switch (op) {
    case 0x55: case 0xa0: case 0xa1: case 0xa2: case 0xa3: case 0xa4: case 0xf0: case 0xf5: case 0xff:
      return true;
    case 0xf1: return !st.Back(2).IsZero();  // CALL with value
    default: return false;
  }
}
// clang-format on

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
  bool MemoryReach(uint8_t op, uint64_t* end);
  bool DynamicGas(uint8_t op, uint64_t end, uint64_t* gas, uint64_t* callGas);
  errors::Error Execute(uint8_t op, bool* stop);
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
    case 0x20: case 0xf3: case 0xfd: case 0xa0: case 0xa1: case 0xa2: case 0xa3: case 0xa4:
      return Reach(S(0), S(1), end);
    case 0x37: case 0x39: case 0x3e: return Reach(S(0), S(2), end);  // CALLDATACOPY, CODECOPY, RETURNDATACOPY
    case 0x3c: return Reach(S(1), S(3), end);  // EXTCODECOPY
    case 0x51: case 0x52: return Reach(S(0), 32, end);
    case 0x53: return Reach(S(0), 1, end);
    case 0xf0: case 0xf5: return Reach(S(1), S(2), end);  // CREATE, CREATE2
    case 0xf1: case 0xf2: return Reach(S(3), S(4), end) && Reach(S(5), S(6), end);
    case 0xf4: case 0xfa: return Reach(S(2), S(3), end) && Reach(S(4), S(5), end);
    default: return true;
  }
}

bool Frame::DynamicGas(uint8_t op, uint64_t end, uint64_t* gas, uint64_t* callGas) {
  const Rules& r = evm.rules_;
  StateDB& st = evm.state_;
  switch (op) {
    case 0x0a:  // EXP
      *gas = (r.IsEIP158 ? 50 : 10) * uint64_t{S(1).ByteLen()};
      return true;
    case 0x20:  // SHA3
      return WordGas(S(1), 6, gas) && MemoryGas(end, gas);
    case 0x37: case 0x39: case 0x3e:
      return WordGas(S(2), 3, gas) && MemoryGas(end, gas);
    case 0x3c:
      return WordGas(S(3), 3, gas) && MemoryGas(end, gas);
    case 0x55:
      return SstoreGas(gas);
    case 0xa0: case 0xa1: case 0xa2: case 0xa3: case 0xa4: {
      uint64_t g;
      return S(1).FitsU64() && !MulOverflow(S(1).Low64(), 8, &g) && !AddOverflow(*gas, g, gas) && MemoryGas(end, gas);
    }
    case 0xf5:  // CREATE2 also hashes the init code
      return WordGas(S(2), 6, gas) && MemoryGas(end, gas);
    case 0xf1: case 0xf2: case 0xf4: case 0xfa: {
      if (op == 0xf1) {
        Address to = ToAddress(S(1));
        bool transfers = !S(2).IsZero();
        if (r.IsEIP158) {
          if (transfers && st.Empty(to)) *gas += 25000;
        } else if (!st.Exist(to)) {
          *gas += 25000;
        }
      }
      if ((op == 0xf1 || op == 0xf2) && !S(2).IsZero()) *gas += 9000;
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
    case 0xff: {  // SELFDESTRUCT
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
#define H(n) &&op_##n
#define X &&done
#define HANDLERS(...)                                                                                 \
  {                                                                                                   \
    /* 0x00 */ X, H(01), H(02), H(03), H(04), H(05), H(06), H(07), H(08), H(09), X, H(0b),              \
    H(jump1), H(jumpi1), H(jump2), H(jumpi2), /* fused pushes and jumps, see CodeAnalysis */          \
    /* 0x10 */ H(10), H(11), H(12), H(13), H(14), H(15), H(16), H(17), H(18), H(19), H(1a), __VA_ARGS__, \
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, /* 0x1e .. 0x2f */                          \
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, /* 0x30 */                                        \
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, /* 0x40 */                                        \
    /* 0x50 */ H(50), X, X, X, X, X, H(56), H(57), H(58), H(59), H(5a), H(5b), X, X, X, X,            \
    /* 0x60 */ H(push1), H(push8), H(push8), H(push8), H(push8), H(push8), H(push8), H(push8),        \
    H(push), H(push), H(push), H(push), H(push), H(push), H(push), H(push),                           \
    H(push), H(push), H(push), H(push), H(push), H(push), H(push), H(push),                           \
    H(push), H(push), H(push), H(push), H(push), H(push), H(push), H(push32),                         \
    /* 0x80 */ H(dup1), H(dup2), H(dup3), H(dup4), H(dup5), H(dup6), H(dup7), H(dup8),                \
    H(dup9), H(dup10), H(dup11), H(dup12), H(dup13), H(dup14), H(dup15), H(dup16),                    \
    H(swap1), H(swap2), H(swap3), H(swap4), H(swap5), H(swap6), H(swap7), H(swap8),                   \
    H(swap9), H(swap10), H(swap11), H(swap12), H(swap13), H(swap14), H(swap15), H(swap16),            \
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, /* 0xa0 */                                        \
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, /* 0xb0 */                                        \
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, /* 0xc0 */                                        \
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, /* 0xd0 */                                        \
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, /* 0xe0 */                                        \
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, /* 0xf0 */                                        \
  }
  // The shifts are simple from Constantinople on and undefined before.
  static const void* const kWithShifts[256] = HANDLERS(H(1b), H(1c), H(1d));
  static const void* const kWithoutShifts[256] = HANDLERS(X, X, X);
#undef HANDLERS
#define C &&checked
#define C16 C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C
  static const void* const kChecked[256] = {C16, C16, C16, C16, C16, C16, C16, C16,
                                            C16, C16, C16, C16, C16, C16, C16, C16};
#undef C16
#undef C
#undef X
#undef H
  static_assert(std::endian::native == std::endian::little, "pushes load their data as little-endian words");

  const void* const* const handlers = table[0x1b].simple ? kWithShifts : kWithoutShifts;
  const void* const* next = handlers;
  const uint8_t* const text = analysis.padded.data();
  const CodeAnalysis::Run* const runs = analysis.runs.data();
  Uint256* const base = stack.data_.get();
  Uint256* top = base + stack.size_;  // one past the top word
  uint64_t at = pc;
  uint64_t gas = contract.Gas;
  uint8_t op = 0;
  // What the jumps read, taken out of the frame once.
  const uint64_t codeSize = code.size();
  const uint64_t* const dests = analysis.jumpDests.data();
  const bool& cancelled = evm.cancelled_;
  auto isDest = [&](const Uint256& d) {
    return d.FitsU64() && d.Low64() < codeSize && ((dests[d.Low64() / 64] >> (d.Low64() % 64)) & 1) != 0;
  };

#define DISPATCH() \
  do {             \
    op = text[at]; \
    goto* next[op]; \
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
  const OpInfo& info = table[op];
  // one unsigned compare for both ends of the stack check
  if (!info.simple || static_cast<uint64_t>(top - base) - info.in > info.room || gas < info.gas) goto done;
  gas -= info.gas;
  goto* handlers[op];
}
op_01: BINARY(top[-1] + top[-2]);
op_02: BINARY(top[-1] * top[-2]);
op_03: BINARY(top[-1] - top[-2]);
op_04: BINARY(Div(top[-1], top[-2]));
op_05: BINARY(SDiv(top[-1], top[-2]));
op_06: BINARY(Mod(top[-1], top[-2]));
op_07: BINARY(SMod(top[-1], top[-2]));
op_08:
  top[-3] = AddMod(top[-1], top[-2], top[-3]);
  top -= 2;
  ++at;
  DISPATCH();
op_09:
  top[-3] = MulMod(top[-1], top[-2], top[-3]);
  top -= 2;
  ++at;
  DISPATCH();
op_0b: BINARY(SignExtend(top[-1], top[-2]));
op_10: BINARY(Uint256(top[-1] < top[-2]));
op_11: BINARY(Uint256(top[-1] > top[-2]));
op_12: BINARY(Uint256(SignedLess(top[-1], top[-2])));
op_13: BINARY(Uint256(SignedLess(top[-2], top[-1])));
op_14: BINARY(Uint256(top[-1] == top[-2]));
op_15:
  top[-1] = Uint256(top[-1].IsZero());
  ++at;
  DISPATCH();
op_16: BINARY(top[-1] & top[-2]);
op_17: BINARY(top[-1] | top[-2]);
op_18: BINARY(top[-1] ^ top[-2]);
op_19:
  top[-1] = ~top[-1];
  ++at;
  DISPATCH();
op_1a: BINARY(Byte(top[-1], top[-2]));
op_1b: BINARY(Shl(top[-2], top[-1]));
op_1c: BINARY(Shr(top[-2], top[-1]));
op_1d: BINARY(Sar(top[-2], top[-1]));
op_50:
  --top;
  ++at;
  DISPATCH();
  // A bad destination gives the jump's gas back and leaves the jump to the
  // full step, which reports it.
op_56:
  if (!isDest(top[-1])) {
    gas += table[0x56].gas;
    goto done;
  }
  at = top[-1].Low64();
  --top;
  if (cancelled) goto done;
  ENTER();
op_57:
  if (top[-2].IsZero()) {
    top -= 2;
    ++at;
    ENTER();
  }
  if (!isDest(top[-1])) {
    gas += table[0x57].gas;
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
op_58:
  *top++ = Uint256(at);
  ++at;
  DISPATCH();
op_59:
  *top++ = Uint256(mem.data_.size());
  ++at;
  DISPATCH();
op_5a:  // a run ends here, so the gas is charged up to this opcode only
  *top++ = Uint256(gas);
  ++at;
  ENTER();
op_5b:
  ++at;
  DISPATCH();
  // The code is padded, so push data past its end reads as zeros on the
  // right, as it should.
op_push1:
  *top++ = Uint256(text[at + 1]);
  at += 2;
  DISPATCH();
op_push8: {  // PUSH2 .. PUSH8: one unaligned load, byte-swapped, the surplus shifted out
  const unsigned n = op - 0x5f;
  uint64_t v;
  std::memcpy(&v, text + at + 1, 8);
  *top++ = Uint256(__builtin_bswap64(v) >> (64 - 8 * n));
  at += 1 + n;
  DISPATCH();
}
op_push32: {
  uint64_t w[4];
  std::memcpy(w, text + at + 1, 32);
  *top++ = Uint256(__builtin_bswap64(w[3]), __builtin_bswap64(w[2]), __builtin_bswap64(w[1]), __builtin_bswap64(w[0]));
  at += 33;
  DISPATCH();
}
op_push: {  // PUSH9 .. PUSH31
  const size_t n = op - 0x5f;
  uint8_t buf[32] = {};
  std::memcpy(buf + (32 - n), text + at + 1, n);
  *top++ = Uint256::FromBigEndian(buf, 32);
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
  Uint256 salt = op == 0xf5 ? Pop() : Uint256();
  Bytes init;
  if (!len.IsZero()) init.assign(MemPtr(off), MemPtr(off) + len.Low64());
  uint64_t gas = contract.Gas;
  if (r.IsEIP150) gas -= gas / 64;
  contract.Gas -= gas;
  CreateResult cr =
      op == 0xf0 ? evm.Create(contract.Self, init, gas, value) : evm.Create2(contract.Self, init, gas, value, salt);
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
  Uint256 value = (op == 0xf1 || op == 0xf2) ? Pop() : Uint256();
  Uint256 inOff = Pop(), inLen = Pop(), retOff = Pop(), retLen = Pop();
  Bytes input;
  if (!inLen.IsZero()) input.assign(MemPtr(inOff), MemPtr(inOff) + inLen.Low64());
  uint64_t gas = callGas;
  if (!value.IsZero()) gas += 2300;  // the stipend, free to the caller
  CallResult cr;
  switch (op) {
    case 0xf1: cr = evm.Call(contract.Self, to, std::move(input), gas, value); break;
    case 0xf2: cr = evm.CallCode(contract.Self, to, std::move(input), gas, value); break;
    case 0xf4: cr = evm.DelegateCall(contract, to, std::move(input), gas); break;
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
    case 0x00: *stop = true; return {};
    case 0x01: { Uint256 a = Pop(); S(0) = a + S(0); break; }
    case 0x02: { Uint256 a = Pop(); S(0) = a * S(0); break; }
    case 0x03: { Uint256 a = Pop(); S(0) = a - S(0); break; }
    case 0x04: { Uint256 a = Pop(); S(0) = Div(a, S(0)); break; }
    case 0x05: { Uint256 a = Pop(); S(0) = SDiv(a, S(0)); break; }
    case 0x06: { Uint256 a = Pop(); S(0) = Mod(a, S(0)); break; }
    case 0x07: { Uint256 a = Pop(); S(0) = SMod(a, S(0)); break; }
    case 0x08: { Uint256 a = Pop(), b = Pop(); S(0) = AddMod(a, b, S(0)); break; }
    case 0x09: { Uint256 a = Pop(), b = Pop(); S(0) = MulMod(a, b, S(0)); break; }
    case 0x0a: { Uint256 a = Pop(); S(0) = Exp(a, S(0)); break; }
    case 0x0b: { Uint256 a = Pop(); S(0) = SignExtend(a, S(0)); break; }
    case 0x10: { Uint256 a = Pop(); S(0) = Uint256(a < S(0)); break; }
    case 0x11: { Uint256 a = Pop(); S(0) = Uint256(a > S(0)); break; }
    case 0x12: { Uint256 a = Pop(); S(0) = Uint256(SignedLess(a, S(0))); break; }
    case 0x13: { Uint256 a = Pop(); S(0) = Uint256(SignedLess(S(0), a)); break; }
    case 0x14: { Uint256 a = Pop(); S(0) = Uint256(a == S(0)); break; }
    case 0x15: S(0) = Uint256(S(0).IsZero()); break;
    case 0x16: { Uint256 a = Pop(); S(0) = a & S(0); break; }
    case 0x17: { Uint256 a = Pop(); S(0) = a | S(0); break; }
    case 0x18: { Uint256 a = Pop(); S(0) = a ^ S(0); break; }
    case 0x19: S(0) = ~S(0); break;
    case 0x1a: { Uint256 a = Pop(); S(0) = Byte(a, S(0)); break; }
    case 0x1b: { Uint256 a = Pop(); S(0) = Shl(S(0), a); break; }
    case 0x1c: { Uint256 a = Pop(); S(0) = Shr(S(0), a); break; }
    case 0x1d: { Uint256 a = Pop(); S(0) = Sar(S(0), a); break; }
    case 0x20: {
      Uint256 off = Pop();
      uint64_t n = S(0).Low64();
      auto h = crypto::keccak::Keccak256(std::span<const uint8_t>(n ? MemPtr(off) : nullptr, n));
      Hash hh;
      std::memcpy(hh.data(), h.data(), 32);
      if (evm.config_.EnablePreimageRecording) st.AddPreimage(hh, Bytes(n ? MemPtr(off) : nullptr, n ? MemPtr(off) + n : nullptr));
      S(0) = FromHash(hh);
      break;
    }
    case 0x30: Push(FromAddress(contract.Self)); break;
    case 0x31: S(0) = st.GetBalance(ToAddress(S(0))); break;
    case 0x32: Push(FromAddress(evm.tx_.Origin)); break;
    case 0x33: Push(FromAddress(contract.Caller)); break;
    case 0x34: Push(contract.Value); break;
    case 0x35: {
      uint8_t buf[32];
      CopyPadded(buf, contract.Input.data(), contract.Input.size(), S(0), 32);
      S(0) = Uint256::FromBigEndian(buf, 32);
      break;
    }
    case 0x36: Push(contract.Input.size()); break;
    case 0x37: case 0x39: {
      Uint256 memOff = Pop(), dataOff = Pop(), len = Pop();
      const Bytes& src = op == 0x37 ? contract.Input : code;
      if (!len.IsZero()) CopyPadded(MemPtr(memOff), src.data(), src.size(), dataOff, len.Low64());
      break;
    }
    case 0x38: Push(code.size()); break;
    case 0x3a: Push(evm.tx_.GasPrice); break;
    case 0x3b: S(0) = st.GetCodeSize(ToAddress(S(0))); break;
    case 0x3c: {
      Address a = ToAddress(Pop());
      Uint256 memOff = Pop(), codeOff = Pop(), len = Pop();
      if (!len.IsZero()) {
        Bytes c = st.GetCode(a);
        CopyPadded(MemPtr(memOff), c.data(), c.size(), codeOff, len.Low64());
      }
      break;
    }
    case 0x3d: Push(evm.returnData_.size()); break;
    case 0x3e: {
      Uint256 memOff = Pop(), dataOff = Pop(), len = Pop();
      uint64_t end;
      if (!dataOff.FitsU64() || !len.FitsU64() || AddOverflow(dataOff.Low64(), len.Low64(), &end) ||
          end > evm.returnData_.size())
        return ErrReturnDataOutOfBounds();
      if (!len.IsZero()) std::memcpy(MemPtr(memOff), evm.returnData_.data() + dataOff.Low64(), len.Low64());
      break;
    }
    case 0x3f: {
      Address a = ToAddress(S(0));
      S(0) = st.Empty(a) ? Uint256() : FromHash(st.GetCodeHash(a));
      break;
    }
    case 0x40: {
      const Uint256& n = S(0);
      uint64_t cur = evm.block_.BlockNumber;
      uint64_t lower = cur > 256 ? cur - 256 : 0;
      if (n.FitsU64() && n.Low64() >= lower && n.Low64() < cur && evm.block_.GetHash)
        S(0) = FromHash(evm.block_.GetHash(n.Low64()));
      else
        S(0) = Uint256();
      break;
    }
    case 0x41: Push(FromAddress(evm.block_.Coinbase)); break;
    case 0x42: Push(evm.block_.Time); break;
    case 0x43: Push(evm.block_.BlockNumber); break;
    case 0x44: Push(evm.block_.Difficulty); break;
    case 0x45: Push(evm.block_.GasLimit); break;
    case 0x46: Push(r.ChainID); break;
    case 0x47: Push(st.GetBalance(contract.Self)); break;
    case 0x50: --stack.size_; break;
    case 0x51: S(0) = Uint256::FromBigEndian(MemPtr(S(0)), 32); break;
    case 0x52: { Uint256 off = Pop(), v = Pop(); v.ToBigEndian(MemPtr(off)); break; }
    case 0x53: { Uint256 off = Pop(), v = Pop(); *MemPtr(off) = static_cast<uint8_t>(v.Low64()); break; }
    case 0x54: S(0) = FromHash(st.GetState(contract.Self, ToHash(S(0)))); break;
    case 0x55: { Uint256 k = Pop(), v = Pop(); st.SetState(contract.Self, ToHash(k), ToHash(v)); break; }
    case 0x56: {
      Uint256 dest = Pop();
      if (!IsJumpDest(dest)) return ErrInvalidJump();
      pc = dest.Low64();
      return {};
    }
    case 0x57: {
      Uint256 dest = Pop(), cond = Pop();
      if (!cond.IsZero()) {
        if (!IsJumpDest(dest)) return ErrInvalidJump();
        pc = dest.Low64();
        return {};
      }
      break;
    }
    case 0x58: Push(pc); break;
    case 0x59: Push(mem.data_.size()); break;
    case 0x5a: Push(contract.Gas); break;
    case 0x5b: break;
    case 0xa0: case 0xa1: case 0xa2: case 0xa3: case 0xa4: {
      Uint256 off = Pop(), len = Pop();
      ethereum::Log log;
      log.Address = contract.Self;
      for (int i = 0; i < op - 0xa0; ++i) log.Topics.push_back(ToHash(Pop()));
      if (!len.IsZero()) log.Data.assign(MemPtr(off), MemPtr(off) + len.Low64());
      log.BlockNumber = evm.block_.BlockNumber;
      st.AddLog(std::move(log));
      break;
    }
    case 0xf3: case 0xfd: {
      Uint256 off = Pop(), len = Pop();
      if (!len.IsZero()) ret.assign(MemPtr(off), MemPtr(off) + len.Low64());
      *stop = true;
      return op == 0xfd ? ErrExecutionReverted() : errors::Error();
    }
    case 0xff: {
      Address to = ToAddress(Pop());
      if (!st.HasSuicided(contract.Self)) st.AddRefund(24000);
      st.AddBalance(to, st.GetBalance(contract.Self));
      st.Suicide(contract.Self);
      *stop = true;
      return {};
    }
    default:
      if (op >= 0x60 && op <= 0x7f) {
        size_t n = op - 0x5f;
        size_t start = pc + 1;
        if (n <= 8 && start + n <= code.size()) {  // the common short push, straight into one limb
          uint64_t v = 0;
          for (size_t k = 0; k < n; ++k) v = (v << 8) | code[start + k];
          Push(Uint256(v));
          pc += 1 + n;
          return {};
        }
        uint8_t buf[32] = {};
        // Push data past the end of the code reads as zeros on the right.
        size_t avail = start < code.size() ? std::min(n, code.size() - start) : 0;
        if (avail) std::memcpy(buf + (32 - n), code.data() + start, avail);
        Push(Uint256::FromBigEndian(buf, 32));
        pc += 1 + n;
        return {};
      }
      if (op >= 0x80 && op <= 0x8f) {
        Push(S(op - 0x80));
        break;
      }
      if (op >= 0x90 && op <= 0x9f) {
        std::swap(S(0), S(op - 0x8f));
        break;
      }
      return errors::Wrap(ErrInvalidOpCode(), "invalid opcode: " + ethereum::OpCodeString(op));
  }
  ++pc;
  return {};
}
// clang-format on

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
    uint8_t op = f.pc < f.code.size() ? f.code[f.pc] : 0x00;
    const OpInfo& info = table[op];
    int height = f.stack.size_;
    uint64_t cost = info.gas;
    uint64_t callGas = 0, memEnd = 0;
    errors::Error pre;
    if (!info.valid) {
      pre = errors::Wrap(ErrInvalidOpCode(), "invalid opcode: " + ethereum::OpCodeString(op));
    } else if (height < info.in) {
      pre = errors::Wrap(
          ErrStackUnderflow(), "stack underflow (" + std::to_string(height) + " <=> " + std::to_string(info.in) + ")");
    } else if (height - info.in + info.out > kStackLimit) {
      pre = errors::Wrap(ErrStackOverflow(), "stack limit reached " + std::to_string(height) + " (" +
                                                 std::to_string(kStackLimit - info.out + info.in) + ")");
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
      case 0xf0:
      case 0xf5: err = f.DoCreate(op); break;
      case 0xf1:
      case 0xf2:
      case 0xf4:
      case 0xfa: err = f.DoCall(op, callGas); break;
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
