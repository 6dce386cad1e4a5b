// The gas and stack table for each fork's rules, read from the instruction
// set, against the table as it was written out by hand opcode by opcode
// (kept here as the oracle): reading it from rows must not move a price,
// a stack bound or a flag of any byte under any rules.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "libs/ethereum/opcodes.h"
#include "libs/evm/interpreter.h"

namespace zyx::evm {
namespace {

// clang-format off
OpTable HandWrittenTable(const Rules& r) {
  // Value-initialised, so a byte that no set call reaches stays invalid with zero gas and zero
  // stack counts.
  OpTable t{};
  // Arguments after the opcode are gas, words popped and words pushed. The whole entry is
  // replaced, so the passes for dynamic, room and simple below have to run after the last set
  // call.
  auto set = [&](int op, uint64_t gas, int in, int out) { t[op] = {gas, static_cast<uint8_t>(in), static_cast<uint8_t>(out), true}; };
  set(0x00, 0, 0, 0);
  for (int op : {0x01, 0x03}) set(op, 3, 2, 1);
  for (int op : {0x02, 0x04, 0x05, 0x06, 0x07, 0x0b}) set(op, 5, 2, 1);
  set(0x08, 8, 3, 1);
  set(0x09, 8, 3, 1);
  set(0x0a, 10, 2, 1);
  for (int op : {0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x17, 0x18, 0x1a}) set(op, 3, 2, 1);
  set(0x15, 3, 1, 1);
  set(0x19, 3, 1, 1);
  // Opcodes that a fork introduced are set only under its flag; under earlier rules their bytes
  // stay invalid.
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
  // DUP1 to DUP16 start at 0x80. DUPi needs i words and leaves i + 1, so DUP3 (0x82) is 3 in, 4
  // out.
  for (int i = 1; i <= 16; ++i) set(0x7f + i, 3, i, i + 1);
  // SWAP1 to SWAP16 start at 0x90. SWAPi reaches i + 1 words deep and leaves the height as it was,
  // so SWAP1 is 2 in, 2 out.
  for (int i = 1; i <= 16; ++i) set(0x8f + i, 3, i + 1, i + 1);
  // LOGi pops the memory offset and length plus i topics. LOG2 costs 375 + 750 = 1125 and takes 4
  // words.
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
  // The flag is set without looking at valid, so 0xf5 carries it even before Constantinople. That
  // is why the comparison below skips dynamic for undefined bytes.
  for (int op : {0x0a, 0x20, 0x37, 0x39, 0x3c, 0x3e, 0x51, 0x52, 0x53, 0x55, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xf0, 0xf1,
                 0xf2, 0xf3, 0xf4, 0xf5, 0xfa, 0xfd, 0xff})
    t[op].dynamic = true;
  // Filled in for undefined bytes too, where out is 0 and room is the full kStackLimit; the test
  // compares it for them as well.
  for (int op = 0; op < 256; ++op) t[op].room = static_cast<uint16_t>(kStackLimit - t[op].out);
  // Copying valid keeps bytes of later forks out: 0x1b is simple only once Constantinople defines
  // it. Simple and dynamic do not exclude each other, since 0x51, 0x52 and 0x53 are in both lists.
  for (int op : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0b, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x30, 0x32, 0x33, 0x34, 0x35, 0x36, 0x38, 0x3a, 0x3d,
                 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x50, 0x51, 0x52, 0x53, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b})
    t[op].simple = t[op].valid;
  // PUSH, DUP and SWAP fill 0x60 to 0x9f without a gap under every rule set, so no validity check
  // is needed.
  for (int op = 0x60; op <= 0x9f; ++op) t[op].simple = true;
  return t;
}
// clang-format on

// The rule sets of the forks in order, each adding to the one before.
std::vector<std::pair<std::string, Rules>> Forks() {
  // One Rules value gathers the flags and is copied into the list at each step, so the order of
  // the assignments is what makes each fork include the ones before it.
  std::vector<std::pair<std::string, Rules>> forks;
  Rules r;
  forks.emplace_back("Frontier", r);
  r.IsHomestead = true;
  forks.emplace_back("Homestead", r);
  r.IsEIP150 = true;
  forks.emplace_back("EIP150", r);
  // The hand-written table reads neither of these flags, nor IsPetersburg, so the EIP158 and
  // Petersburg rows check that those forks leave the table as it was.
  r.IsEIP155 = r.IsEIP158 = true;
  forks.emplace_back("EIP158", r);
  r.IsByzantium = true;
  forks.emplace_back("Byzantium", r);
  r.IsConstantinople = true;
  forks.emplace_back("Constantinople", r);
  r.IsPetersburg = true;
  forks.emplace_back("Petersburg", r);
  r.IsIstanbul = true;
  forks.emplace_back("Istanbul", r);
  return forks;
}

// Compares field by field under a trace naming the fork and the opcode, so a failure points to one
// cell of one table.
TEST(OpTableTest, EveryForkMatchesTheHandWrittenTable) {
  for (const auto& [fork, rules] : Forks()) {
    const OpTable got = MakeOpTable(rules), want = HandWrittenTable(rules);
    for (int op = 0; op < 256; ++op) {
      SCOPED_TRACE(fork + " " + ethereum::OpCodeString(static_cast<uint8_t>(op)));
      const OpInfo &g = got[op], &w = want[op];
      EXPECT_EQ(g.valid, w.valid);
      EXPECT_EQ(g.gas, w.gas);
      EXPECT_EQ(g.in, w.in);
      EXPECT_EQ(g.out, w.out);
      EXPECT_EQ(g.room, w.room);
      EXPECT_EQ(g.simple, w.simple);
      // An undefined byte fails before its cost is looked at.
      if (w.valid) {
        EXPECT_EQ(g.dynamic, w.dynamic);
      }
    }
  }
}

// Ties the named constants to their byte values and checks that a row is defined exactly when it
// has a name, for all 256 bytes. PUSH32 and LOG4 are the upper ends of their ranges, where an
// operand count that is off by one would show.
TEST(OpTableTest, NamedConstantsAreTheirRowsBytes) {
  EXPECT_EQ(ethereum::Op::SSTORE, 0x55);
  EXPECT_EQ(ethereum::Op::PUSH1, 0x60);
  EXPECT_EQ(ethereum::Op::SELFDESTRUCT, 0xff);
  for (int op = 0; op < 256; ++op) {
    const ethereum::OpSpec& spec = ethereum::kOpSpecs[op];
    EXPECT_EQ(spec.defined, !spec.name.empty()) << op;
    EXPECT_EQ(ethereum::OpCodeName(static_cast<uint8_t>(op)), spec.name) << op;
  }
  EXPECT_EQ(ethereum::PushBytes(ethereum::Op::PUSH32), 32u);
  EXPECT_EQ(ethereum::LogTopics(ethereum::Op::LOG4), 4u);
}

}  // namespace
}  // namespace zyx::evm
