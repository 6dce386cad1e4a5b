/*
 * Drives whole transitions over the state database fixture and checks gas, nonces, logs, bloom,
 * balances and saved errors for successes, VM errors, a refused charge and a negative refund.
 * TransitionEnv supplies a sender with balance 1000000 and stored nonce 5, a recording gas meter
 * and a writer that collects saved errors; Tx builds a transition that tests then adjust.
 * Contracts are committed with PutContract before the transition runs, and table cases each build
 * a new environment so that no gas or state carries over. The last two tests cover the block-hash
 * function and the layout of the return data.
 */
#include "chain/gateway/ethereum/evm/state_transition.h"

#include <gtest/gtest.h>

#include "chain/gateway/ethereum/evm/bytecode_test.h"
#include "chain/gateway/ethereum/evm/keys.h"
#include "chain/gateway/ethereum/evm/return_data.h"
#include "chain/gateway/ethereum/evm/statedb_test.h"
#include "libs/ethereum/bloom.h"
#include "libs/evm/errors.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::gateway::ethereum::evm {
namespace {

using namespace testing_support;  // NOLINT: the fixture's helpers
namespace st = sdk::store::types;

// A meter that refuses a charge past its limit, as a transaction's meter
// does.
class LimitedMeter final : public st::GasMeter {
 public:
  explicit LimitedMeter(st::Gas limit) : limit_(limit) {}
  void ConsumeGas(st::Gas amount, std::string_view descriptor) override {
    // Refusing before adding keeps consumed_ at or below limit_ through this method, so the
    // subtraction does not wrap. With a limit of 21500 and nothing used, a charge of 21501 panics
    // and leaves consumed_ at 0.
    if (amount > limit_ - consumed_) throw errors::Panic("out of gas in location: " + std::string(descriptor));
    consumed_ += amount;
    // Reached by accepted charges only, so the list shows which charges went through and in what
    // order.
    descriptors.emplace_back(descriptor);
  }
  st::Gas GasConsumed() const override { return consumed_; }
  st::Gas GasConsumedToLimit() const override { return consumed_; }
  // True once the limit is reached exactly, while IsPastLimit needs more than the limit, which
  // ConsumeGas does not let happen.
  bool IsOutOfGas() const override { return consumed_ >= limit_; }
  bool IsPastLimit() const override { return consumed_ > limit_; }
  st::Gas Limit() const override { return limit_; }
  void RefundGas(st::Gas amount, std::string_view) override { consumed_ -= amount; }
  std::vector<std::string> descriptors;

 private:
  st::Gas limit_;
  st::Gas consumed_ = 0;
};

const eth::Address kSender = Addr(0xaa);
const eth::Address kContract = Addr(0xcc);
const eth::Hash kTx = H(0x77);

struct TransitionEnv : StateEnv {
  // The highest possible limit, so no charge is refused unless a test puts in a smaller meter.
  std::shared_ptr<LimitedMeter> meter = std::make_shared<LimitedMeter>(UINT64_MAX);
  std::vector<std::pair<std::string, std::string>> savedErrors;

  TransitionEnv() : StateEnv(CommitStateDB::ExtraConfig{true, "", ""}) {
    ctx = ctx.WithGasMeter(meter);
    db->WithContext(ctx);
    // The writer captures this, so an environment must stay where it was built for as long as its
    // database may save errors.
    db->SetTxErrWriter([this](std::string_view key, std::string_view msg) {
      savedErrors.emplace_back(key, msg);
      return errors::Error{};
    });
    PutAccount(kSender, 1000000, 5);
    // The hash here matches the THash that Tx sets, which is how a transition finds its own logs.
    db->Prepare(kTx, H(0x99), 0);
  }
  // A stored contract account with this code.
  void PutContract(const eth::Address& a, const eth::Bytes& code) {
    PutAccount(a);
    db->SetCode(a, code);
    // A failed ASSERT returns from this helper only; the calling test carries on with its failure
    // recorded.
    ASSERT_FALSE(db->Commit(true).err);
  }
  StateTransition Tx(std::optional<eth::Address> to, eth::Bytes payload, uint64_t gas) {
    StateTransition t;
    t.Payload = std::move(payload);
    t.Recipient = to;
    // Differs from the stored 5 on purpose of telling them apart: a result derived from the wrong
    // nonce shows up in the checks.
    t.AccountNonce = 3;
    t.GasLimit = gas;
    t.Price = sdk::types::BigInteger(1);
    t.Amount = sdk::types::BigInteger(0);
    t.ChainID = sdk::types::BigInteger(8);
    t.Csdb = db;
    t.THash = kTx;
    t.Sender = kSender;
    return t;
  }
};

// The address check shows which nonce the EVM saw, and the two nonce checks show that 5 is back
// both in the database's view and in the stored account.
TEST(StateTransitionTest, CreationTakesItsAddressFromTheStatedNonceAndKeepsTheStoredOne) {
  TransitionEnv env;
  const auto runtime = LogRuntime();
  auto out = env.Tx(std::nullopt, Deploy(runtime), 200000).TransitionCSDB(env.ctx, false, "zyx");
  ASSERT_FALSE(out.vmerr) << out.vmerr.Text();
  EXPECT_EQ(out.res.ErrMsg, "");
  auto data = DecodeReturnData(out.res.Data);
  ASSERT_FALSE(data.err);
  const auto created = eth::CreateAddress(kSender, 3);
  EXPECT_EQ(data.value.addr, created) << "from AccountNonce 3, not the stored 5";
  EXPECT_EQ(data.value.ret, runtime) << "a creation returns the deployed code";
  EXPECT_EQ(data.value.bloom, eth::Bloom{}) << "no logs";
  EXPECT_FALSE(out.bloom);
  EXPECT_TRUE(out.logs.empty());
  EXPECT_EQ(env.db->GetNonce(kSender), 5u);
  EXPECT_EQ(env.Stored(kSender)->GetSequence(), 5u) << "finalised with the nonce put back";
  EXPECT_EQ(env.db->GetCode(created), runtime);
  EXPECT_TRUE(env.db->journal.entries.empty()) << "finalised";
}

TEST(StateTransitionTest, IntrinsicGas) {
  // One zero and one non-zero byte: 21000 + 4 + 68.
  {
    TransitionEnv env;
    // The limit equals the intrinsic gas, so the call starts with zero gas left. It still succeeds
    // because there is no code at the address to run.
    auto out = env.Tx(Addr(0x42), {0x00, 0x01}, 21072).TransitionCSDB(env.ctx, false, "zyx");
    ASSERT_FALSE(out.vmerr) << out.vmerr.Text();
    EXPECT_EQ(out.res.Data.size(), 276u) << "no code there: empty return bytes after the header";
    // An exact match also means the separately metered store accesses added nothing here.
    EXPECT_EQ(env.meter->GasConsumed(), 21072u);
    EXPECT_EQ(env.db->GetNonce(kSender), 5u);
  }
  struct Case {
    const char* name;
    bool create;
    eth::Bytes payload;
    uint64_t gas;
  };
  // Each limit is one below the need: 21072 for a call with this payload and 53000 for a creation
  // with none.
  const Case low[] = {
      {"call one short", false, {0x00, 0x01}, 21071},
      {"creation pays 53000", true, {}, 52999},
  };
  for (const auto& c : low) {
    TransitionEnv env;
    // Counted beforehand because setting up the environment may already have loaded objects; only
    // growth during the transition matters.
    const auto objects = env.db->stateObjects.size();
    auto t = env.Tx(c.create ? std::nullopt : std::optional(Addr(0x42)), c.payload, c.gas);
    auto out = t.TransitionCSDB(env.ctx, false, "zyx");
    EXPECT_EQ(out.res.ErrMsg, "intrinsic gas too low for transaction") << c.name;
    // The early return sets both the result's message and the returned error, to the same text.
    EXPECT_EQ(out.vmerr.Text(), "intrinsic gas too low for transaction") << c.name;
    EXPECT_TRUE(out.res.Data.empty()) << c.name;
    EXPECT_TRUE(out.logs.empty()) << c.name;
    EXPECT_FALSE(out.bloom) << c.name;
    EXPECT_EQ(env.meter->GasConsumed(), 0u) << c.name;
    EXPECT_EQ(env.db->stateObjects.size(), objects) << c.name << ": the state is not touched";
    EXPECT_TRUE(env.db->journal.entries.empty()) << c.name;
  }
}

// The loop burns the 29000 gas left after the 21000 intrinsic part of 50000, yet the meter shows
// 21000, since the VM error path charges the intrinsic gas alone.
TEST(StateTransitionTest, OutOfGasChargesOnlyTheIntrinsicGas) {
  TransitionEnv env;
  env.PutContract(kContract, LoopRuntime());
  // A VM error is printed to standard output, so capturing has to begin before the transition
  // runs.
  testing::internal::CaptureStdout();
  auto out = env.Tx(kContract, {}, 50000).TransitionCSDB(env.ctx, false, "zyx");
  const std::string printed = testing::internal::GetCapturedStdout();
  // The result's message and the returned error differ: run replaces the EVM's "out of gas" in
  // ErrMsg but keeps it in vmerr.
  EXPECT_EQ(out.res.ErrMsg, "EVM execution went out of gas");
  EXPECT_EQ(out.vmerr.Text(), "out of gas");
  EXPECT_EQ(out.res.Data.size(), 276u);
  EXPECT_EQ(env.meter->GasConsumed(), 21000u);
  // A single entry shows that the second charge, for store accesses, was not made.
  EXPECT_EQ(env.meter->descriptors, std::vector<std::string>{"EVM execution consumption"});
  EXPECT_EQ(env.db->GetNonce(kSender), 5u);
  // Empty return data leaves nothing between its two separators, hence two spaces after 0x. The
  // pairs after "tx is" and "sender is" come from the text's own trailing space plus a separator.
  EXPECT_EQ(printed, "transaction with vmerr and ret data 0x  tx is  " + eth::HashHex(kTx) + " sender is  " +
                         eth::AddressHex(kSender) + "\n");
  ASSERT_EQ(env.savedErrors.size(), 1u);
  // The transition passes the bare hash; the "txerr-" prefix is added on the way to the writer.
  EXPECT_EQ(env.savedErrors[0].first, "txerr-" + eth::HashHex(kTx));
  EXPECT_EQ(env.savedErrors[0].second, "out of gas");
  EXPECT_FALSE(env.db->journal.entries.empty()) << "no finalisation on a VM error";
}

TEST(StateTransitionTest, RevertReasons) {
  struct Case {
    const char* name;
    eth::Bytes ret;
    const char* want;
  };
  // Covers each way the reason can be refused: too short, a length beyond the data, and a wrong
  // selector. The remaining cases must yield "boom".
  const Case cases[] = {
      {"a reason", RevertData("boom"), "execution reverted:boom"},
      {"exactly 68 bytes", RevertData("", 0), "execution reverted"},
      {"a length word past the data", RevertData("boom", 1000), "execution reverted"},
      {"a length word of 2^64 + 4 reads its low bits",
       [] {
         auto d = RevertData("boom");
         // Index 59 lies just before bytes 60 to 67, the eight that RevertReason reads, so the
         // length still comes out as 4.
         d[4 + 55] = 1;  // bit 64 of the length word
         return d;
       }(),
       "execution reverted:boom"},
      {"no selector", eth::Bytes(100, 0x01), "execution reverted"},
  };
  for (const auto& c : cases) {
    TransitionEnv env;
    env.PutContract(kContract, RevertRuntime(c.ret));
    testing::internal::CaptureStdout();
    auto out = env.Tx(kContract, {}, 100000).TransitionCSDB(env.ctx, false, "zyx");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.vmerr.Text(), c.want) << c.name;
    // Adding the reason to the text must not hide the kind of error from callers that test for it.
    EXPECT_TRUE(out.vmerr.Is(::zyx::evm::ErrExecutionReverted())) << c.name;
    EXPECT_EQ(out.res.ErrMsg, "execution reverted") << c.name;
    auto data = DecodeReturnData(out.res.Data);
    ASSERT_FALSE(data.err) << c.name;
    // The full revert bytes come back in Data even when no reason could be read from them.
    EXPECT_EQ(data.value.ret, c.ret) << c.name;
    EXPECT_NE(printed.find("ret data 0x " + testsupport::Hex(c.ret) + " tx is"), std::string::npos) << printed;
    // A revert leaves gas unused, but the charge is still the intrinsic gas and nothing more.
    EXPECT_EQ(env.meter->GasConsumed(), 21000u) << c.name;
    ASSERT_EQ(env.savedErrors.size(), 1u) << c.name;
    EXPECT_EQ(env.savedErrors[0].second, c.want) << c.name;
  }

  // A simulating context saves nothing.
  TransitionEnv env;
  env.PutContract(kContract, RevertRuntime(RevertData("boom")));
  testing::internal::CaptureStdout();
  // Only the context is marked as simulating, while the transition's own Simulate stays false.
  // This pins down that the context's flag is what stops the error from being saved.
  auto out = env.Tx(kContract, {}, 100000).TransitionCSDB(env.ctx.WithIsSimulate(true), false, "zyx");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.vmerr.Text(), "execution reverted:boom");
  EXPECT_TRUE(env.savedErrors.empty());
}

TEST(StateTransitionTest, LogsBloomRefundAndSimulate) {
  // Both modes execute the same code, so the differences checked below come from the refund and
  // finalising steps alone.
  for (const bool simulate : {false, true}) {
    TransitionEnv env;
    env.PutContract(kContract, LogRuntime());
    // A bloom already accumulated by an earlier transaction of the block.
    eth::Bloom earlier{};
    // One bit that must survive into the result, showing that the blooms are combined and not
    // replaced.
    earlier[0] = 0x80;
    env.db->SetBlockBloomTransient(BigIntFromBytes(earlier));
    auto t = env.Tx(kContract, {}, 100000);
    // A price other than 1 makes a refund that forgot to multiply by it visible.
    t.Price = sdk::types::BigInteger(2);
    t.Simulate = simulate;
    auto out = t.TransitionCSDB(env.ctx, false, "zyx");
    ASSERT_FALSE(out.vmerr) << out.vmerr.Text();
    ASSERT_EQ(out.logs.size(), 1u);
    EXPECT_EQ(out.logs[0].Address, kContract);
    EXPECT_EQ(out.logs[0].TxHash, kTx);

    eth::Bloom want = eth::LogsBloom(out.logs);
    // Or-ing works whether or not the log's own bloom already has this bit.
    want[0] |= 0x80;
    ASSERT_TRUE(out.bloom);
    EXPECT_EQ(*out.bloom, BigIntFromBytes(want));
    auto data = DecodeReturnData(out.res.Data);
    ASSERT_FALSE(data.err);
    EXPECT_EQ(data.value.bloom, want);
    EXPECT_EQ(env.db->GetBlockBloomTransient(), BigIntFromBytes(want)) << "the transient bloom grows either way";

    const uint64_t used = env.meter->GasConsumed();
    EXPECT_GT(used, 21000u);
    const auto balance = AmountToInt(env.db->GetBalance(kSender)).Int64();
    if (simulate) {
      EXPECT_EQ(balance, 1000000) << "no refund";
      EXPECT_FALSE(env.db->journal.entries.empty()) << "not finalised";
    } else {
      // If 22000 gas were used, 78000 would be left and the balance would be 1000000 + 156000. The
      // formula takes the meter's total for the execution gas, so it also relies on store accesses
      // adding nothing in this fixture.
      EXPECT_EQ(balance, 1000000 + 2 * static_cast<int64_t>(100000 - used)) << "leftover gas times the price";
      EXPECT_TRUE(env.db->journal.entries.empty());
      // The stored account must show the refund as well, which needs the credit to come before
      // finalising.
      EXPECT_EQ(env.Stored(kSender)->Balance().Int64(), balance);
    }
  }
}

TEST(StateTransitionTest, FailuresAfterExecution) {
  // The meter refuses the execution charge: caught as out of gas, no Data.
  {
    TransitionEnv env;
    // Enough for the 21000 intrinsic gas but not for the log code on top. Both are one charge, so
    // it is refused as a whole.
    env.meter = std::make_shared<LimitedMeter>(21500);
    // Replacing env.meter alone would change nothing, because the context holds its own pointer to
    // the old meter.
    env.ctx = env.ctx.WithGasMeter(env.meter);
    env.PutContract(kContract, LogRuntime());
    auto out = env.Tx(kContract, {}, 100000).TransitionCSDB(env.ctx, false, "zyx");
    EXPECT_EQ(out.res.ErrMsg, "execution went out of gas");
    EXPECT_EQ(out.vmerr.Text(), "execution went out of gas");
    EXPECT_TRUE(out.res.Data.empty());
    EXPECT_FALSE(out.bloom);
    EXPECT_EQ(out.logs.size(), 1u) << "the logs as read after execution";
    // The transient bloom is written after the charges, so a refused charge leaves it at zero.
    EXPECT_TRUE(env.db->GetBlockBloomTransient().is_zero());
  }
  // A negative refund: the error text alone, no returned error.
  {
    TransitionEnv env;
    auto t = env.Tx(Addr(0x42), {}, 30000);
    // The call leaves 30000 - 21000 = 9000 gas, and 9000 times -1 gives the negative refund that
    // refundGas turns into an error.
    t.Price = sdk::types::BigInteger(-1);
    auto out = t.TransitionCSDB(env.ctx, false, "zyx");
    EXPECT_EQ(out.res.ErrMsg, "out of gas");
    EXPECT_FALSE(out.vmerr);
    EXPECT_TRUE(out.res.Data.empty());
    EXPECT_FALSE(out.bloom);
  }
}

TEST(StateTransitionTest, BlockHashFunction) {
  StateEnv env;  // block height 7
  env.db->SetBlockHash(H(0x70));
  env.db->SetHeightHash(5, H(0x50));
  // A height unlike the captured 7 makes it visible when the function swaps the database's
  // context.
  auto other = env.ctx.WithBlockHeight(100);
  env.db->WithContext(other);
  auto fn = GetHashFn(env.ctx, env.db);
  // The lookups for 7 and 8 have to come before the one for 5, which switches the database to the
  // captured context and would spoil the height check between them.
  EXPECT_EQ(fn(7), H(0x70)) << "the executing block";
  EXPECT_EQ(fn(8), eth::Hash{}) << "a later block";
  EXPECT_EQ(env.db->ctx.BlockHeight(), 100) << "the current and later heights leave the context alone";
  EXPECT_EQ(fn(5), H(0x50));
  EXPECT_EQ(env.db->ctx.BlockHeight(), 7) << "an earlier height reads under the kept context";
  EXPECT_EQ(fn(4), eth::Hash{}) << "nothing stored";
}

TEST(ReturnDataTest, Layout) {
  // An address of 20 bytes and a bloom of 256 make a 276-byte header, so 275 is the longest input
  // that must be refused.
  auto short_ = DecodeReturnData(eth::Bytes(275, 1));
  EXPECT_EQ(short_.err.Text(), "invalid format for encoded data, message must be an EVM state transition");
  EXPECT_TRUE(short_.value.ret.empty());
  EXPECT_EQ(short_.value.addr, eth::Address{});

  // Exactly the header is accepted and decodes to empty return bytes.
  auto bare = DecodeReturnData(eth::Bytes(276, 1));
  ASSERT_FALSE(bare.err);
  EXPECT_TRUE(bare.value.ret.empty());
  EXPECT_EQ(bare.value.addr, Addr(1));

  eth::Bloom bloom{};
  // Setting the last byte of the bloom would expose a shift at its end, and the return bytes 7 and
  // 8 do the same for what follows.
  bloom[255] = 9;
  auto back = DecodeReturnData(EncodeReturnData(Addr(3), bloom, {7, 8}));
  ASSERT_FALSE(back.err);
  EXPECT_EQ(back.value.addr, Addr(3));
  EXPECT_EQ(back.value.bloom, bloom);
  EXPECT_EQ(back.value.ret, (eth::Bytes{7, 8}));
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::evm
