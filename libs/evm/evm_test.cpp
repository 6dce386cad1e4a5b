#include "libs/evm/evm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>

#include "libs/encoding/hex.h"
#include "libs/log/buf_writer_test.h"
#include "libs/log/cv_logger.h"
#include "libs/evm/evm_test_util.h"
#include "libs/evm/memstate/memstate.h"

namespace zyx::evm {
namespace {

using testing_support::Code;

Address Addr(uint8_t last) {
  Address a{};
  a[0] = 0xaa;
  a[19] = last;
  return a;
}

using testing_support::Istanbul;

struct Fixture {
  memstate::MemState state;
  ethereum::ChainConfig config = Istanbul();
  BlockContext block;
  Address sender = Addr(1);
  Address target = Addr(2);
  Fixture() {
    block.BlockNumber = 1;
    block.GasLimit = 10'000'000;
    state.accounts[sender].Balance = Uint256(1'000'000'000);
  }
  CallResult Run(const std::string& code, uint64_t gas = 1'000'000, Tracer* tracer = nullptr, const Bytes& input = {}) {
    state.accounts[target].Code = Code(code);
    Config cfg;
    cfg.Tracer = tracer;
    EVM vm(block, {sender, 1}, state, config, cfg);
    return vm.Call(sender, target, input, gas, 0);
  }
};

Uint256 Word(const Bytes& b) { return Uint256::FromBigEndian(b.data(), b.size()); }

TEST(Interpreter, ProgramsGiveResultsOrVmErrors) {
  const std::string ret = "60005260206000f3";  // MSTORE at 0, RETURN 32 bytes
  struct Case {
    const char* name;
    std::string code;
    const errors::Error& (*err)();  // nullptr: success
    uint64_t want;
  };
  const Case cases[] = {
      {"add", "6002600301" + ret, nullptr, 5},
      {"0 - 1 wraps; 2^(2^256-1) wraps to 0", "600160000360020a" + ret, nullptr, 0},
      {"push past the end pads with zeros", "61ff", nullptr, 0},
      {"stack underflow", "01", ErrStackUnderflow, 0},
      {"jump outside the code", "600056", ErrInvalidJump, 0},
      {"jump into push data", "600456605b00", ErrInvalidJump, 0},
      {"invalid opcode", "fe", ErrInvalidOpCode, 0},
      {"endless loop runs out of gas", "5b600056", ErrOutOfGas, 0},
      {"memory offset beyond 64 bits", "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff51",
       ErrGasUintOverflow, 0},
      {"memory beyond the gas limit's reach", "64010000000051", ErrOutOfGas, 0},
      // Past the reach of the quadratic price the range still has an
      // address: its price fails, which is out of gas.
      {"memory beyond the quadratic price's reach", "64200000000051", ErrOutOfGas, 0},
      {"hashing 2^63 bytes", "678000000000000000600020", ErrOutOfGas, 0},
      // A range ending in the last, partial word below 2^64 has no whole
      // words' address.
      {"memory ending past the last whole word", "67ffffffffffffffd851", ErrGasUintOverflow, 0},
      {"copy length beyond 64 bits", "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff60006000 37",
       ErrGasUintOverflow, 0},
      {"returndatacopy out of bounds", "6001600060003e", ErrReturnDataOutOfBounds, 0},
      {"chain id", "46" + ret, nullptr, 1},
      {"stack overflow",
       [] {
         std::string c;
         for (int i = 0; i < 1025; ++i) c += "30";
         return c;
       }(),
       ErrStackOverflow, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string code = c.code;
    code.erase(std::remove(code.begin(), code.end(), ' '), code.end());
    Fixture f;
    CallResult r = f.Run(code);
    if (c.err == nullptr) {
      ASSERT_FALSE(r.Err) << r.Err.what();
      if (!r.Ret.empty()) {
        EXPECT_EQ(Word(r.Ret), Uint256(c.want));
      }
    } else {
      ASSERT_TRUE(r.Err.Is(c.err())) << r.Err.what();
      EXPECT_EQ(r.LeftOverGas, 0u);
    }
  }
}

TEST(Interpreter, ErrorTextsNameTheFault) {
  Fixture f;
  EXPECT_STREQ(f.Run("01").Err.what(), "stack underflow (0 <=> 2)");
  EXPECT_STREQ(f.Run("ef").Err.what(), "invalid opcode: opcode 0xef not defined");
  // Only a revert's text has the word gas estimation looks for.
  for (auto e : {ErrOutOfGas, ErrCodeStoreOutOfGas, ErrDepth, ErrInvalidJump, ErrWriteProtection, ErrGasUintOverflow})
    EXPECT_EQ(std::string(e().what()).find("execution"), std::string::npos);
  EXPECT_NE(std::string(ErrExecutionReverted().what()).find("execution"), std::string::npos);
}

TEST(Interpreter, RevertKeepsGasAndUndoesState) {
  Fixture f;
  // SSTORE 1 at slot 0, then REVERT with 32 bytes holding 7.
  CallResult r = f.Run("6001600055600760005260206000fd");
  ASSERT_TRUE(r.Err.Is(ErrExecutionReverted()));
  EXPECT_EQ(Word(r.Ret), Uint256(7));
  EXPECT_GT(r.LeftOverGas, 900'000u);
  EXPECT_TRUE(f.state.accounts[f.target].Storage.empty());
}

TEST(Interpreter, SstoreNetMeteringAndRefunds) {
  Fixture f;
  // 0 -> 1 -> 0 in one transaction: 20000 + 800, refund 19200.
  CallResult r = f.Run("6001600055600060005500", 100'000);
  ASSERT_FALSE(r.Err) << r.Err.what();
  EXPECT_EQ(100'000 - r.LeftOverGas, 3 * 4 + 20000 + 800);
  EXPECT_EQ(f.state.refund, 19200u);
  // With 2300 gas or less left SSTORE fails outright.
  Fixture g;
  EXPECT_TRUE(g.Run("6001600055", 2306).Err.Is(ErrOutOfGas()));
}

TEST(Interpreter, StaticCallForbidsWrites) {
  Fixture f;
  Address writer = Addr(3);
  f.state.accounts[writer].Code = Code("6001600055");
  // STATICCALL(gas, writer, 0, 0, 0, 0); return the success flag.
  std::string code = "600060006000600073" + encoding::HexEncode(writer) + "5afa60005260206000f3";
  CallResult r = f.Run(code);
  ASSERT_FALSE(r.Err) << r.Err.what();
  EXPECT_EQ(Word(r.Ret), Uint256(0));
  EXPECT_TRUE(f.state.accounts[writer].Storage.empty());
}

TEST(Interpreter, RecursionStopsAtDepthWithoutExhaustingTheNativeStack) {
  Fixture f;
  // slot0 += 1; CALL(gas, self, 0, 0, 0, 0, 0)
  CallResult r = f.Run("60005460010160005560006000600060006000305af100", uint64_t{1} << 62);
  ASSERT_FALSE(r.Err) << r.Err.what();
  Hash slot{};
  EXPECT_EQ(Uint256::FromBigEndian(f.state.accounts[f.target].Storage[slot]), Uint256(kCallDepthLimit + 1));
}

TEST(Interpreter, CreateDerivesTheAddressAndRaisesTheNonce) {
  Fixture f;
  f.state.accounts[f.sender].Nonce = 5;
  EVM vm(f.block, {f.sender, 1}, f.state, f.config, {});
  // Init code returning the one-byte runtime code 0x00.
  CreateResult r = vm.Create(f.sender, Code("600060005360016000f3"), 100'000, 0);
  ASSERT_FALSE(r.Err) << r.Err.what();
  EXPECT_EQ(r.ContractAddr, ethereum::CreateAddress(f.sender, 5));
  EXPECT_EQ(f.state.accounts[f.sender].Nonce, 6u);
  EXPECT_EQ(f.state.accounts[r.ContractAddr].Code, Code("00"));
  EXPECT_EQ(f.state.accounts[r.ContractAddr].Nonce, 1u);
  // The same address again collides.
  f.state.accounts[f.sender].Nonce = 5;
  EXPECT_TRUE(vm.Create(f.sender, Code("00"), 100'000, 0).Err.Is(ErrContractAddressCollision()));
  // Code storage that the gas cannot pay for is its own error.
  f.state.accounts[f.sender].Nonce = 9;
  CreateResult big = vm.Create(f.sender, Code("6101006000f3"), 30 + 256 * 200 - 1, 0);  // 30 to run, 256 bytes of code
  EXPECT_TRUE(big.Err.Is(ErrCodeStoreOutOfGas())) << big.Err.what();
}

TEST(IntrinsicGas, ChargesPerByteWithTheEip2028Switch) {
  Bytes data = {0, 1, 0, 2};
  struct Case {
    bool create, homestead, eip2028;
    uint64_t want;
  };
  const Case cases[] = {
      {false, true, true, 21000 + 2 * 4 + 2 * 16},
      {false, true, false, 21000 + 2 * 4 + 2 * 68},
      {true, true, true, 53000 + 2 * 4 + 2 * 16},
      {true, false, true, 21000 + 2 * 4 + 2 * 16},
  };
  for (const auto& c : cases) {
    auto g = IntrinsicGas(data, c.create, c.homestead, c.eip2028);
    ASSERT_FALSE(g.err);
    EXPECT_EQ(g.value, c.want);
  }
  EXPECT_EQ(IntrinsicGas({}, false, true, true).value, 21000u);
}

// The extra EIPs already in Istanbul are kept and change nothing; any
// other number is logged at error level and dropped.
TEST(Interpreter, ExtraEipsOutsideIstanbulAreLoggedAndIgnored) {
  Fixture f;
  auto out = std::make_shared<log::testing_support::BufWriter>();
  Config cfg;
  cfg.ExtraEips = {1344, 2929, 1884, 7, 2200};
  cfg.Logger = log::NewCVLogger(out);
  EVM vm(f.block, {f.sender, 1}, f.state, f.config, cfg);
  EXPECT_EQ(vm.VMConfig().ExtraEips, (std::vector<int>{1344, 1884, 2200}));
  EXPECT_EQ(out->writes, 2) << out->out;
  EXPECT_EQ(out->out.rfind("E[", 0), 0u) << out->out;
  for (const char* want : {"EIP activation failed", "eip=2929", "undefined eip 2929", "eip=7", "undefined eip 7"})
    EXPECT_NE(out->out.find(want), std::string::npos) << want << " in " << out->out;
  EXPECT_EQ(out->out.find("1884"), std::string::npos) << out->out;
  // SLOAD keeps its Istanbul price.
  f.state.accounts[f.target].Code = Code("60005400");
  CallResult r = vm.Call(f.sender, f.target, {}, 100'000, 0);
  ASSERT_FALSE(r.Err) << r.Err.what();
  EXPECT_EQ(100'000 - r.LeftOverGas, 803u);
}

// SHA3 hands its input to the state database only when preimage recording
// is on, as it is not by default.
TEST(Interpreter, Sha3RecordsPreimagesOnlyWhenAsked) {
  struct Recording : memstate::MemState {
    std::map<Hash, Bytes> preimages;
    void AddPreimage(const Hash& h, const Bytes& b) override { preimages.emplace(h, b); }
  };
  for (bool record : {false, true}) {
    SCOPED_TRACE(record);
    Recording st;
    Address sender = Addr(1), target = Addr(2);
    // MSTORE8 0xab at 0, SHA3 over that one byte, RETURN the hash.
    st.accounts[target].Code = Code(
        "60ab60005360016000206000526020"
        "6000f3");
    Config cfg;
    cfg.EnablePreimageRecording = record;
    EVM vm({}, {sender, 1}, st, Istanbul(), cfg);
    CallResult r = vm.Call(sender, target, {}, 100'000, 0);
    ASSERT_FALSE(r.Err) << r.Err.what();
    if (!record) {
      EXPECT_TRUE(st.preimages.empty());
      continue;
    }
    ASSERT_EQ(st.preimages.size(), 1u);
    EXPECT_EQ(Bytes(st.preimages.begin()->first.begin(), st.preimages.begin()->first.end()), r.Ret);
    EXPECT_EQ(st.preimages.begin()->second, Bytes{0xab});
  }
}

}  // namespace
}  // namespace zyx::evm

namespace zyx::evm {
namespace {

// Random programs, biased towards small pushes, jumps, memory and calls,
// end in a result or a VM error and never in a crash (the sanitizer build
// runs this too).
TEST(Interpreter, RandomBytecodeEndsCleanly) {
  std::mt19937_64 rng(7);
  const uint8_t hot[] = {0x56, 0x57, 0x5b, 0x51, 0x52, 0x53, 0x37, 0x39, 0x3e, 0x20, 0xf1, 0xf4, 0xfa, 0xf0,
                         0xf5, 0xa1, 0x55, 0x54, 0xfd, 0xf3, 0x0a, 0x1d, 0x08, 0x09, 0x05, 0x07, 0xff, 0x80};
  for (int i = 0; i < 3000; ++i) {
    Bytes code;
    size_t len = rng() % 64;
    for (size_t j = 0; j < len; ++j) {
      switch (rng() % 4) {
        case 0: code.push_back(static_cast<uint8_t>(rng())); break;
        case 1: code.push_back(hot[rng() % sizeof hot]); break;
        case 2:
          code.push_back(0x60);
          code.push_back(static_cast<uint8_t>(rng() % 64));
          break;
        default:
          code.push_back(0x7f);  // a whole word, often huge
          for (int k = 0; k < 32; ++k) code.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? 0xff : rng()));
      }
    }
    Fixture f;
    f.state.accounts[f.target].Code = code;
    Bytes input(rng() % 40);
    for (auto& b : input) b = static_cast<uint8_t>(rng());
    EVM vm(f.block, {f.sender, 1}, f.state, f.config, {});
    CallResult r = vm.Call(f.sender, f.target, input, 200'000, rng() % 2);
    EXPECT_LE(r.LeftOverGas, 200'000u);
  }
}

// A tracer that records nothing: with it the loop takes the full step for
// every opcode, without it simple opcodes run from the table.
class SilentTracer : public Tracer {
 public:
  void CaptureStart(const Address&, const Address&, bool, const Bytes&, uint64_t, const Uint256&) override {}
  void CaptureState(EVM&, uint64_t, uint8_t, uint64_t, uint64_t, const Memory&, const Stack&, const Bytes&,
                    const Contract&, int, const errors::Error&) override {}
  void CaptureFault(EVM&, uint64_t, uint8_t, uint64_t, uint64_t, const Memory&, const Stack&, const Contract&, int,
                    const errors::Error&) override {}
  void CaptureEnd(const Bytes&, uint64_t, std::chrono::nanoseconds, const errors::Error&) override {}
};

// Every DUP and SWAP depth, with and without a tracer: seventeen words,
// the opcode, then the whole stack written to memory and returned.
TEST(Interpreter, DupAndSwapReachEachDepth) {
  for (int op = 0x80; op <= 0x9f; ++op) {
    SCOPED_TRACE(op);
    std::vector<uint64_t> want;  // bottom first
    Bytes code;
    for (uint8_t v = 1; v <= 17; ++v) {
      code.insert(code.end(), {0x60, v});
      want.push_back(v);
    }
    code.push_back(static_cast<uint8_t>(op));
    if (op < 0x90) want.push_back(want[want.size() - 1 - (op - 0x80)]);
    else std::swap(want.back(), want[want.size() - 1 - (op - 0x8f)]);
    auto push2 = [&](size_t v) {
      code.insert(code.end(), {0x61, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    };
    for (size_t i = 0; i < want.size(); ++i) {
      push2(32 * i);
      code.push_back(0x52);  // MSTORE
    }
    push2(32 * want.size());
    code.insert(code.end(), {0x60, 0x00, 0xf3});
    Bytes expected(32 * want.size());
    for (size_t i = 0; i < want.size(); ++i) expected[32 * i + 31] = static_cast<uint8_t>(want[want.size() - 1 - i]);
    for (bool traced : {false, true}) {
      SCOPED_TRACE(traced);
      Fixture f;
      f.state.accounts[f.target].Code = code;
      SilentTracer tracer;
      Config cfg;
      if (traced) cfg.Tracer = &tracer;
      EVM vm(f.block, {f.sender, 1}, f.state, f.config, cfg);
      CallResult r = vm.Call(f.sender, f.target, {}, 100'000, 0);
      ASSERT_FALSE(r.Err) << r.Err.what();
      EXPECT_EQ(r.Ret, expected);
    }
  }
}

// The loop without tracer gives what the full step gives: result, gas
// left, error and its text, on random programs of simple opcodes (bad
// jumps, underflows, overflows and gas running out included; memory
// growing, its price not paid, offsets beyond any memory; calldata read
// inside and past its end), under Istanbul, under rules without the shift
// opcodes and under rules before the return data, at any stack height.
TEST(Interpreter, LoopWithoutTracerMatchesTheFullStep) {
  std::mt19937_64 rng(11);
  const uint8_t simple[] = {
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0b, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
      0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x30, 0x32, 0x33, 0x34, 0x35, 0x36, 0x38, 0x3a, 0x3d, 0x41, 0x42, 0x43, 0x44, 0x45,
      0x46, 0x50, 0x51, 0x52, 0x53, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x80, 0x81, 0x8f, 0x90, 0x91, 0x9f};
  ethereum::ChainConfig byzantium = Istanbul();
  byzantium.ConstantinopleBlock = byzantium.PetersburgBlock = byzantium.IstanbulBlock = 1000;
  ethereum::ChainConfig homestead = byzantium;
  homestead.ByzantiumBlock = 1000;
  int succeeded = 0;
  for (int i = 0; i < 4000; ++i) {
    Bytes code;
    // Now and then a stack close to its limit, where runs of opcodes no
    // longer pass their checks at once and overflows happen.
    if (i % 16 == 3)
      for (int j = 980 + static_cast<int>(rng() % 40); j > 0; --j)
        code.insert(code.end(), {0x60, static_cast<uint8_t>(j)});
    const int operands = i % 4 == 2 ? 3 : 17;  // fewer leave room for one-byte jump destinations
    for (int j = 0; j < operands; ++j) {       // operands to work on, some small, some negative
      code.push_back(0x7f);
      for (int k = 0; k < 32; ++k)
        code.push_back(static_cast<uint8_t>(k < 24 && j % 2 ? (j % 4 == 1 ? 0 : 0xff) : rng()));
    }
    size_t len = rng() % 80;
    bool wild = i % 8 == 0;                          // any byte at all: invalid opcodes, calls, memory
    std::vector<std::pair<size_t, size_t>> forward;  // pushes (position, width) waiting for a JUMPDEST
    for (size_t j = 0; j < len; ++j) {
      switch (rng() % 6) {
        case 5:  // forward jumps to a JUMPDEST yet to come, so no program loops
          if (rng() % 2) {
            size_t width = code.size() < 200 ? 1 : 2;
            forward.push_back({code.size(), width});
            code.push_back(static_cast<uint8_t>(0x5f + width));
            code.insert(code.end(), width, 0);
            code.push_back(rng() % 2 ? 0x56 : 0x57);
          } else {
            for (auto [at, width] : forward) {
              if (width == 2) code[at + 1] = static_cast<uint8_t>(code.size() >> 8);
              code[at + width] = static_cast<uint8_t>(code.size());
            }
            forward.clear();
            code.push_back(0x5b);
          }
          break;
        case 0: code.push_back(wild ? static_cast<uint8_t>(rng()) : simple[rng() % sizeof simple]); break;
        case 1:
        case 2: code.push_back(simple[rng() % sizeof simple]); break;
        case 3:
          code.push_back(0x60);
          code.push_back(static_cast<uint8_t>(rng() % 80));
          break;
        default: {
          uint8_t n = static_cast<uint8_t>(rng() % 32);
          code.push_back(static_cast<uint8_t>(0x60 + n));
          for (int k = 0; k <= n && rng() % 40; ++k) code.push_back(static_cast<uint8_t>(rng()));
        }
      }
    }
    code.insert(code.end(), {0x60, 0x00, 0x52, 0x60, 0x20, 0x60, 0x00, 0xf3});  // RETURN the top word
    const ethereum::ChainConfig& config = i % 2 ? Istanbul() : i % 4 == 2 ? homestead : byzantium;
    uint64_t gas = rng() % 4 ? 100'000 : 50 + rng() % 3000 + (i % 16 == 3 ? 3000 : 0);
    Bytes input(rng() % 70);
    for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
    CallResult got[2];
    for (int traced = 0; traced < 2; ++traced) {
      Fixture f;
      f.config = config;
      f.state.accounts[f.target].Code = code;
      SilentTracer tracer;
      Config cfg;
      if (traced) cfg.Tracer = &tracer;
      EVM vm(f.block, {f.sender, 1}, f.state, f.config, cfg);
      got[traced] = vm.Call(f.sender, f.target, input, gas, 0);
    }
    SCOPED_TRACE(i);
    EXPECT_EQ(got[0].Ret, got[1].Ret);
    EXPECT_EQ(got[0].LeftOverGas, got[1].LeftOverGas);
    ASSERT_EQ(static_cast<bool>(got[0].Err), static_cast<bool>(got[1].Err));
    if (got[0].Err) {
      EXPECT_STREQ(got[0].Err.what(), got[1].Err.what());
    } else {
      ++succeeded;
    }
  }
  EXPECT_GT(succeeded, 500);  // many programs reach their RETURN
}

// Pushes of every length, with seeded random data (bytes of zeros and
// ones among them) at several offsets in the code, push the data's value
// in the loop without tracer as in the full step.
TEST(Interpreter, PushesOfEveryLengthPushTheirDataAsTheFullStep) {
  std::mt19937_64 rng(41);
  auto byte = [&] {
    const uint64_t r = rng();
    return static_cast<uint8_t>(r % 4 == 0 ? 0 : r % 4 == 1 ? 0xff : r >> 8);
  };
  const char* kDigits = "0123456789abcdef";
  for (unsigned n = 1; n <= 32; ++n)
    for (int lead = 0; lead < 4; ++lead)
      for (int round = 0; round < 4; ++round) {
        Bytes data(n);
        for (uint8_t& b : data) b = byte();
        std::string code(2 * lead, '5');  // JUMPDEST ...
        for (int i = 0; i < lead; ++i) code[2 * i + 1] = 'b';
        code += kDigits[(0x5f + n) >> 4];
        code += kDigits[(0x5f + n) & 15];
        for (uint8_t b : data) {
          code += kDigits[b >> 4];
          code += kDigits[b & 15];
        }
        code += "60005260206000f3";  // MSTORE at 0, RETURN 32 bytes
        SCOPED_TRACE(code);
        for (bool traced : {false, true}) {
          Fixture f;
          SilentTracer tracer;
          const CallResult r = f.Run(code, 100000, traced ? &tracer : nullptr);
          ASSERT_FALSE(r.Err) << r.Err.what();
          EXPECT_EQ(Word(r.Ret), Uint256::FromBigEndian(data.data(), data.size())) << traced;
        }
      }
}

// Memory opcodes grow memory inside runs that were charged at once: at
// every gas from none to enough, the loop without tracer ends as the full
// step does, where the expansion is paid for, where only the run's charge
// for the opcodes after it stands in the way and where it is not.
TEST(Interpreter, MemoryInTheLoopPaysAsTheFullStepAtEveryGas) {
  const std::string programs[] = {
      "6040515060016001015000",                    // PUSH1 0x40 MLOAD POP, then PUSH1 1 PUSH1 1 ADD POP
      "60ff6101005260016001015000",                // PUSH1 0xff PUSH2 0x100 MSTORE, then the same
      "60ff6103ff53600051506001600101505900",      // MSTORE8 at 0x3ff, MLOAD 0, ..., MSIZE
      "6000355060203550602051506000356104005200",  // CALLDATALOAD, MLOAD, MSTORE at 0x400
  };
  const Bytes input(40, 0xab);
  for (const std::string& program : programs) {
    for (uint64_t gas = 0; gas < 400; ++gas) {
      CallResult got[2];
      for (int traced = 0; traced < 2; ++traced) {
        Fixture f;
        SilentTracer tracer;
        got[traced] = f.Run(program, gas, traced ? &tracer : nullptr, input);
      }
      SCOPED_TRACE(program + " with gas " + std::to_string(gas));
      EXPECT_EQ(got[0].LeftOverGas, got[1].LeftOverGas);
      ASSERT_EQ(static_cast<bool>(got[0].Err), static_cast<bool>(got[1].Err));
      if (got[0].Err) {
        EXPECT_STREQ(got[0].Err.what(), got[1].Err.what());
      }
    }
  }
}

// The memory and call data accesses of the loop without tracer at the
// edges of what is there: offsets around the end of memory of each size
// (none, one word, several) and of call data of each length, and offsets
// whose word would wrap past 2^64 or that do not fit 64 bits; offsets
// below 256 also by a PUSH1 straight before the access, which the loop
// fuses with it. Each ends as in the full step: the same bytes of memory
// returned, gas left and error.
TEST(Interpreter, MemoryAndCallDataAtTheirEdgesAsTheFullStep) {
  const auto push32 = [](const Uint256& v) { return "7f" + encoding::HexEncode(v.ToBytes32()); };
  // The offset pushed by a whole word, and by a PUSH1 where it fits one.
  const auto pushes = [&](const Uint256& v) {
    std::vector<std::string> out = {push32(v)};
    if (v < Uint256(256)) out.push_back("60" + encoding::HexEncode(Bytes{static_cast<uint8_t>(v.Low64())}));
    return out;
  };
  const auto around = [](uint64_t end) {
    std::vector<Uint256> offsets = {~uint64_t{0},   ~uint64_t{0} - 31, ~uint64_t{0} - 32, Uint256(0, 1, 0, 0),
                                    Uint256::Max(), 0x1FFFFFFFE0,      0x1FFFFFFFC0};
    // A low limb inside the memory or data with one higher limb set
    // (each of them in turn), and offsets about 2^32.
    for (int limb = 1; limb < 4; ++limb) {
      Uint256 high(1);
      high.w[limb] = uint64_t{1} << 63 >> (limb * 8);
      offsets.push_back(high);
    }
    for (uint64_t at32 : {(uint64_t{1} << 32) - 32, uint64_t{1} << 32, (uint64_t{1} << 32) + 1})
      offsets.push_back(at32);
    for (uint64_t d = 0; d <= 34; ++d) offsets.push_back(end + d - 33 > end + 1 ? 0 : end + d - 33);
    return offsets;
  };
  const Uint256 value(0x0102030405060708, 0x1112131415161718, 0x2122232425262728, 0x3132333435363738);
  auto expectAsTheFullStep = [](const std::string& code, const Bytes& input) {
    CallResult got[2];
    for (int traced = 0; traced < 2; ++traced) {
      Fixture f;
      SilentTracer tracer;
      got[traced] = f.Run(code, 1'000'000, traced ? &tracer : nullptr, input);
    }
    SCOPED_TRACE(code + " on " + std::to_string(input.size()) + " bytes");
    EXPECT_EQ(got[0].Ret, got[1].Ret);
    EXPECT_EQ(got[0].LeftOverGas, got[1].LeftOverGas);
    ASSERT_EQ(static_cast<bool>(got[0].Err), static_cast<bool>(got[1].Err));
    if (got[0].Err) {
      EXPECT_STREQ(got[0].Err.what(), got[1].Err.what());
    }
  };
  const std::string returnMemory = "5960006000f3";  // RETURN(0, MSIZE): the whole memory
  for (uint64_t size : {0, 32, 64, 160, 224, 256}) {
    for (const std::string& grow : {
             // memory grown to `size` bytes in the loop, by an MSTORE8 at its last byte
             size == 0 ? "" : "6001" + push32(size - 1) + "53",
             // ... or in the full step, by a CALLDATACOPY of one byte there, before the loop is entered
             size == 0 ? "" : "60016000" + push32(size - 1) + "37",
         })
      for (const Uint256& off : around(size))
        for (const std::string& pushOff : pushes(off)) {
          expectAsTheFullStep(grow + pushOff + "51" + "600052" + returnMemory, {});       // MLOAD
          expectAsTheFullStep(grow + push32(value) + pushOff + "52" + returnMemory, {});  // MSTORE
          expectAsTheFullStep(grow + push32(value) + pushOff + "53" + returnMemory, {});  // MSTORE8
          if (HasFatalFailure()) return;
        }
  }
  for (size_t size : {0, 1, 31, 32, 33, 64, 100, 255, 256, 300}) {
    Bytes input(size);
    for (size_t i = 0; i < size; ++i) input[i] = static_cast<uint8_t>(0x80 + i);
    for (const Uint256& off : around(size))
      for (const std::string& pushOff : pushes(off)) {
        expectAsTheFullStep(pushOff + "35" + "600052" + returnMemory, input);  // CALLDATALOAD
        if (HasFatalFailure()) return;
      }
  }
}

}  // namespace
}  // namespace zyx::evm
