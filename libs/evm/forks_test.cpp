// Prices and rules of each fork rule set the chain configuration can
// select, from Frontier to Istanbul: the storage tables of the storage
// pricing EIPs (1283's own test cases among them), the old call, account
// and storage prices, the call gas before the 63/64 rule and the empty
// account rules before state clearing.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>

#include "libs/evm/evm.h"
#include "libs/evm/evm_test_util.h"
#include "libs/evm/memstate/memstate.h"

namespace zyx::evm {
namespace {

using testing_support::Code;

enum Fork { kFrontier, kHomestead, kTangerine, kSpurious, kByzantium, kConstantinople, kPetersburg, kIstanbul, kForks };
const char* const kForkNames[kForks] = {
    "Frontier", "Homestead", "EIP-150", "EIP-158", "Byzantium", "Constantinople", "Petersburg", "Istanbul"};

// Every fork up to `f` from block 0, the later ones far ahead. Petersburg
// needs a height of its own to be off: without one it comes with
// Constantinople.
ethereum::ChainConfig ConfigAt(Fork f) {
  ethereum::ChainConfig c;
  c.ChainID = Uint256(1).ToBytes32();
  auto from = [&](Fork first) { return std::optional<uint64_t>(f >= first ? 0 : 1'000'000'000); };
  c.HomesteadBlock = from(kHomestead);
  c.EIP150Block = from(kTangerine);
  c.EIP155Block = c.EIP158Block = from(kSpurious);
  c.ByzantiumBlock = from(kByzantium);
  c.ConstantinopleBlock = from(kConstantinople);
  c.PetersburgBlock = from(kPetersburg);
  c.IstanbulBlock = from(kIstanbul);
  return c;
}

Address Acct(uint8_t last) {
  Address a{};
  a[0] = 0xbb;
  a[19] = last;
  return a;
}

struct ForkRun {
  memstate::MemState state;
  Address sender = Acct(1), target = Acct(2);
  uint64_t used = 0;
  CallResult result;

  ForkRun() { state.accounts[sender].Balance = Uint256(1'000'000'000); }
  ForkRun& Call(Fork fork, const std::string& code, uint64_t gas = 1'000'000) {
    state.accounts[target].Code = Code(code);
    BlockContext block;
    block.BlockNumber = 1;
    EVM vm(block, {sender, 1}, state, ConfigAt(fork), {});
    result = vm.Call(sender, target, {}, gas, 0);
    used = gas - result.LeftOverGas;
    return *this;
  }
};

std::string TwoDigits(unsigned v) {
  const char* hex = "0123456789abcdef";
  return {hex[v >> 4], hex[v & 15]};
}

// Each row writes slot 0 (committed value `original`) two or three times.
// Gas used and refund counter under the old prices (Frontier to
// Byzantium, and Petersburg again), under EIP-1283 (Constantinople alone;
// these are that EIP's own cases) and under EIP-2200 (Istanbul).
TEST(ForkRules, StoragePricesOfEachRuleSet) {
  struct Priced {
    uint64_t used, refund;
  };
  struct Row {
    unsigned original;
    std::vector<unsigned> writes;
    Priced legacy, eip1283, eip2200;
  };
  const Row rows[] = {
      {0, {0, 0}, {10012, 0}, {412, 0}, {1612, 0}},
      {0, {0, 1}, {25012, 0}, {20212, 0}, {20812, 0}},
      {0, {1, 0}, {25012, 15000}, {20212, 19800}, {20812, 19200}},
      {0, {1, 2}, {25012, 0}, {20212, 0}, {20812, 0}},
      {0, {1, 1}, {25012, 0}, {20212, 0}, {20812, 0}},
      {1, {0, 0}, {10012, 15000}, {5212, 15000}, {5812, 15000}},
      {1, {0, 1}, {25012, 15000}, {5212, 4800}, {5812, 4200}},
      {1, {0, 2}, {25012, 15000}, {5212, 0}, {5812, 0}},
      {1, {2, 0}, {10012, 15000}, {5212, 15000}, {5812, 15000}},
      {1, {2, 3}, {10012, 0}, {5212, 0}, {5812, 0}},
      {1, {2, 1}, {10012, 0}, {5212, 4800}, {5812, 4200}},
      {1, {2, 2}, {10012, 0}, {5212, 0}, {5812, 0}},
      {1, {1, 0}, {10012, 15000}, {5212, 15000}, {5812, 15000}},
      {1, {1, 2}, {10012, 0}, {5212, 0}, {5812, 0}},
      {1, {1, 1}, {10012, 0}, {412, 0}, {1612, 0}},
      {0, {1, 0, 1}, {45018, 15000}, {40218, 19800}, {40818, 19200}},
      {1, {0, 1, 0}, {30018, 30000}, {10218, 19800}, {10818, 19200}},
  };
  for (const Row& row : rows) {
    std::string code;
    for (unsigned v : row.writes) code += "60" + TwoDigits(v) + "600055";
    for (Fork fork : {kFrontier, kSpurious, kByzantium, kConstantinople, kPetersburg, kIstanbul}) {
      SCOPED_TRACE(std::string(kForkNames[fork]) + " original " + std::to_string(row.original) + " code " + code);
      ForkRun run;
      if (row.original) {
        Hash slot{}, value{};
        value[31] = static_cast<uint8_t>(row.original);
        run.state.accounts[run.target].Storage[slot] = value;
        run.state.accounts[run.target].Committed[slot] = value;
      }
      run.Call(fork, code);
      ASSERT_FALSE(run.result.Err) << run.result.Err.what();
      const Priced& want = fork == kConstantinople ? row.eip1283 : fork == kIstanbul ? row.eip2200 : row.legacy;
      EXPECT_EQ(run.used, want.used);
      EXPECT_EQ(run.state.GetRefund(), want.refund);
    }
  }
}

// Gas used by small programs under each rule set; kFails: the call fails
// and uses all its gas.
constexpr uint64_t kFails = ~uint64_t{0};

TEST(ForkRules, OpcodePricesOfEachRuleSet) {
  struct Row {
    const char* name;
    std::string code;
    uint64_t gas;
    std::array<uint64_t, kForks> used;  // Frontier .. Istanbul
  };
  const Row rows[] = {
      {"SLOAD", "600054", 1'000'000, {53, 53, 203, 203, 203, 203, 203, 803}},
      {"BALANCE", "3031", 1'000'000, {22, 22, 402, 402, 402, 402, 402, 702}},
      {"EXTCODESIZE", "303b", 1'000'000, {22, 22, 702, 702, 702, 702, 702, 702}},
      {"EXTCODECOPY of nothing", "600060006000303c", 1'000'000, {31, 31, 711, 711, 711, 711, 711, 711}},
      {"EXP, one exponent byte", "60ff60020a", 1'000'000, {26, 26, 26, 66, 66, 66, 66, 66}},
      // CALL(0, 0xee, 0, 0, 0, 0, 0): a missing account is a new one to pay
      // for until state clearing, which charges it only for a value.
      {"CALL of a missing account",
       "6000600060006000600060ee6000f1",
       1'000'000,
       {25061, 25061, 25721, 721, 721, 721, 721, 721}},
      // The same asking for 100000 gas with 50000 left: before the 63/64
      // rule that is out of gas; after it the callee gets what there is.
      {"CALL asking more than is left",
       "6000600060006000600060ee620186a0f1",
       50'000,
       {kFails, kFails, 25721, 721, 721, 721, 721, 721}},
      // Asking for 2^256 - 1 gas: before the rule no price can hold it, so
      // the call runs out of gas; after it the callee gets what there is.
      {"CALL asking 2^256 - 1 gas",
       "6000600060006000600060ee7f" + std::string(64, 'f') + "f1",
       1'000'000,
       {kFails, kFails, 25721, 721, 721, 721, 721, 721}},
      // SELFDESTRUCT to a missing beneficiary with nothing to send.
      {"SELFDESTRUCT", "60eeff", 1'000'000, {3, 3, 30003, 5003, 5003, 5003, 5003, 5003}},
  };
  for (const Row& row : rows) {
    for (int f = 0; f < kForks; ++f) {
      SCOPED_TRACE(std::string(row.name) + " under " + kForkNames[f]);
      ForkRun run;
      run.Call(static_cast<Fork>(f), row.code, row.gas);
      if (row.used[f] == kFails) {
        EXPECT_TRUE(run.result.Err.Is(ErrOutOfGas())) << run.result.Err.what();
        EXPECT_EQ(run.used, row.gas);
      } else {
        ASSERT_FALSE(run.result.Err) << run.result.Err.what();
        EXPECT_EQ(run.used, row.used[f]);
      }
    }
  }
}

TEST(ForkRules, OpcodesAreUndefinedBeforeTheirFork) {
  const std::pair<uint8_t, Fork> firsts[] = {
      {0xf4, kHomestead},      {0x3d, kByzantium},      {0x3e, kByzantium},      {0xfa, kByzantium},
      {0xfd, kByzantium},      {0x1b, kConstantinople}, {0x1c, kConstantinople}, {0x1d, kConstantinople},
      {0x3f, kConstantinople}, {0xf5, kConstantinople}, {0x46, kIstanbul},       {0x47, kIstanbul},
  };
  for (auto [op, first] : firsts) {
    for (int f = 0; f < kForks; ++f) {
      SCOPED_TRACE(TwoDigits(op) + " under " + kForkNames[f]);
      ForkRun run;
      run.Call(static_cast<Fork>(f), TwoDigits(op));
      EXPECT_EQ(run.result.Err.Is(ErrInvalidOpCode()), f < first) << run.result.Err.what();
    }
  }
}

// Before state clearing a call of a missing account with nothing to send
// leaves an empty account behind; contracts begin at nonce 0 and have no
// size limit. Before Homestead code the gas cannot pay for is simply not
// stored.
TEST(ForkRules, AccountRulesBeforeStateClearing) {
  for (int f = 0; f < kForks; ++f) {
    const Fork fork = static_cast<Fork>(f);
    SCOPED_TRACE(kForkNames[f]);
    ForkRun call;
    call.Call(fork, "6000600060006000600060ee6000f1");
    Address missing{};
    missing[19] = 0xee;
    EXPECT_EQ(call.state.Exist(missing), fork < kSpurious);

    ForkRun create;
    EVM vm({}, {create.sender, 1}, create.state, ConfigAt(fork), {});
    CreateResult one = vm.Create(create.sender, Code("600060005360016000f3"), 100'000, 0);  // one byte of code
    ASSERT_FALSE(one.Err) << one.Err.what();
    EXPECT_EQ(create.state.GetNonce(one.ContractAddr), fork < kSpurious ? 0u : 1u);

    CreateResult big = vm.Create(create.sender, Code("6160016000f3"), 6'000'000, 0);  // 24577 zero bytes
    if (fork < kSpurious) {
      ASSERT_FALSE(big.Err) << big.Err.what();
      EXPECT_EQ(create.state.GetCodeSize(big.ContractAddr), 24577u);
    } else {
      EXPECT_TRUE(big.Err.Is(ErrMaxCodeSizeExceeded())) << big.Err.what();
      EXPECT_FALSE(create.state.Exist(big.ContractAddr));
    }

    // 30 gas runs the init code, 256 bytes of code would cost 51200.
    CreateResult unpaid = vm.Create(create.sender, Code("6101006000f3"), 30 + 51199, 0);
    EXPECT_TRUE(unpaid.Err.Is(ErrCodeStoreOutOfGas())) << unpaid.Err.what();
    EXPECT_EQ(unpaid.LeftOverGas, fork < kHomestead ? 51199u : 0u);
    EXPECT_EQ(create.state.Exist(unpaid.ContractAddr), fork < kHomestead);
    EXPECT_EQ(create.state.GetCodeSize(unpaid.ContractAddr), 0u);
  }
}

// CREATE hands over all the gas left before the 63/64 rule and all but a
// 64th after it; the init code stores what GAS reads there.
TEST(ForkRules, CreateGasBeforeAndAfterTheSixtyFourthRule) {
  auto childGas = [](Fork fork) {
    ForkRun run;
    // MSTORE the 5-byte init code GAS PUSH1 0 SSTORE STOP, CREATE from it.
    run.Call(fork,
             "645a60005500600052"
             "6005601b6000f0"
             "00");
    EXPECT_FALSE(run.result.Err) << run.result.Err.what();
    Address child = ethereum::CreateAddress(run.target, 0);
    return Uint256::FromBigEndian(run.state.GetState(child, Hash{})).Low64() + 2;  // GAS itself costs 2
  };
  uint64_t all = childGas(kHomestead);
  EXPECT_GT(all, 900'000u);
  EXPECT_EQ(childGas(kTangerine), all - all / 64);
}

}  // namespace
}  // namespace zyx::evm
