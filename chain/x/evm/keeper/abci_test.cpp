/*
 * Runs the block hooks against a real keeper and checks what they leave in the stores, the
 * keeper's members and the event manager. Each test builds its own KeeperEnv, whose context is at
 * height 10, and feeds it requests made by Begin. The narrow tests cover hash recording, early
 * returns, panics and the transient entries. The last one drives a whole block, where BeginBlock
 * must come first because the transactions take their block hash and index from the state it sets
 * up.
 */
#include <gtest/gtest.h>

#include "chain/gateway/ethereum/evm/bytecode_test.h"
#include "chain/gateway/ethereum/evm/keys.h"
#include "chain/gateway/ethereum/evm/return_data.h"
#include "chain/gateway/ethereum/evm/state_transition.h"
#include "chain/x/evm/keeper/keeper.h"
#include "chain/x/evm/keeper/keeper_test.h"
#include "libs/ethereum/bloom.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::evm::keeper {
namespace {

using namespace testing_support;  // NOLINT: the fixture's helpers
using ::zyx::testsupport::kNoPanic;
using ::zyx::testsupport::PanicText;
namespace st = sdk::store::types;
namespace code = statedb::testing_support;

// An absent hash (nullopt) and a present but empty one are different inputs here, and BeginBlock
// treats them differently, so both stay optional.
abci::types::RequestBeginBlock Begin(int64_t height, std::optional<std::vector<uint8_t>> hash,
                                     std::optional<std::vector<uint8_t>> prev) {
  abci::types::RequestBeginBlock req;
  req.Hash = std::move(hash);
  req.Header.Height = height;
  req.Header.LastBlockId.Hash = std::move(prev);
  return req;
}

std::vector<uint8_t> Bytes32(uint8_t b) { return std::vector<uint8_t>(32, b); }

// The one "block_bloom" event's value.
std::string BloomEvent(const Context& ctx) {
  std::string value;
  int seen = 0;
  for (const auto& e : ctx.GetEventManager()->GetEvents()) {
    // Other events may share the manager, so they are skipped and only the matching ones are
    // counted.
    if (e.Type != "block_bloom") continue;
    ++seen;
    EXPECT_EQ(e.Attributes.size(), 1u);
    // An absent key or value becomes an empty vector, so a missing key shows up as a failed
    // comparison instead of a bad dereference.
    const auto key = e.Attributes[0].Key.value_or(std::vector<uint8_t>{});
    const auto bytes = e.Attributes[0].Value.value_or(std::vector<uint8_t>{});
    EXPECT_EQ(std::string(key.begin(), key.end()), "bloom");
    value.assign(bytes.begin(), bytes.end());
  }
  // Catches both a missing event and a repeated one; with a repeat, value would hold only the
  // last.
  EXPECT_EQ(seen, 1);
  return value;
}

TEST(BlockHooksTest, BeginBlockRecordsTheHashes) {
  KeeperEnv env;
  auto& k = env.k;
  const auto H = Bytes32(0xa1), P = Bytes32(0xb2);
  // Moves the counter off zero first, so the later check for 0 proves that BeginBlock reset it.
  k.TxCount->Increment();
  auto oldBloom = k.Bloom;
  k.BeginBlock(env.ctx, Begin(10, H, P));
  EXPECT_EQ(k.GetBlockHash(env.ctx, H), std::make_pair(int64_t{10}, true));
  EXPECT_EQ(k.GetHeightHash(env.ctx, 10), eth::BytesToHash(H));
  auto prev = k.GetBlockHashMapping(env.ctx, P);
  ASSERT_FALSE(prev.err);
  // The request is for height 10, so the previous block's hash must map to 10 - 1 = 9.
  EXPECT_EQ(prev.value, 9);
  EXPECT_EQ(k.CommitStateDB->BlockHash(), eth::BytesToHash(H));
  EXPECT_NE(k.Bloom, oldBloom) << "a fresh bloom object";
  EXPECT_TRUE(k.Bloom->is_zero());
  EXPECT_EQ(k.TxCount->Get(), 0);
  EXPECT_EQ(k.ChainID()->str(), "8");
  EXPECT_EQ(k.Ctx().BlockHeight(), 10);
  EXPECT_TRUE(k.CachedContextsEmpty());

  // Another chain id later aborts.
  EXPECT_EQ(
      PanicText([&] { k.BeginBlock(env.ctx.WithChainID("9"), Begin(11, Bytes32(1), H)); }), "chain id already set");
}

TEST(BlockHooksTest, BlockHashLongerThan32Bytes) {
  KeeperEnv env;
  // The input is 0xee followed by 32 bytes of 0x11. Cutting it to its last 32 bytes therefore
  // gives exactly Bytes32(0x11), and the odd first byte shows which end was dropped.
  std::vector<uint8_t> longHash(33, 0x11);
  longHash[0] = 0xee;
  env.k.BeginBlock(env.ctx, Begin(10, longHash, Bytes32(2)));
  EXPECT_EQ(env.k.GetBlockHash(env.ctx, longHash), std::make_pair(int64_t{10}, true)) << "stored whole under 0x01";
  // Looking up the cut form finds nothing, because this entry is keyed by all 33 bytes.
  EXPECT_EQ(env.k.GetBlockHash(env.ctx, Bytes32(0x11)).second, false);
  EXPECT_EQ(env.k.GetHeightHash(env.ctx, 10), eth::BytesToHash(Bytes32(0x11))) << "the last 32 bytes";
  EXPECT_EQ(env.k.CommitStateDB->BlockHash(), eth::BytesToHash(Bytes32(0x11)));
}

TEST(BlockHooksTest, BeginBlockThatWritesNothing) {
  struct Case {
    const char* name;
    abci::types::RequestBeginBlock req;
    // Null means that the call must finish without a panic.
    const char* panic;
  };
  const Case cases[] = {
      {"height 0", Begin(0, Bytes32(1), Bytes32(2)), nullptr},
      {"no previous block hash", Begin(10, Bytes32(1), std::nullopt), nullptr},
      {"no block hash", Begin(10, std::nullopt, Bytes32(2)), "key is nil"},
  };
  for (const auto& c : cases) {
    KeeperEnv env;
    auto& k = env.k;
    // The count and the bloom get values that a reset would change, so the checks below can tell
    // an untouched keeper from a reset one.
    k.TxCount->Increment();
    *k.Bloom = BigInteger(5);
    auto bloom = k.Bloom;
    const std::string got = PanicText([&] { k.BeginBlock(env.ctx, c.req); });
    EXPECT_EQ(got, c.panic ? c.panic : kNoPanic) << c.name;
    EXPECT_EQ(Entries(env.Store(env.evmKey)), 0u) << c.name << ": nothing written";
    EXPECT_EQ(k.TxCount->Get(), 1) << c.name;
    // Compares pointers, so a replacement object would fail even if it held 5; the next check
    // covers the value.
    EXPECT_EQ(k.Bloom, bloom) << c.name;
    EXPECT_EQ(*k.Bloom, BigInteger(5)) << c.name;
    EXPECT_EQ(k.Ctx().BlockHeight(), 10) << c.name << ": the stack is reset first";
    EXPECT_TRUE(k.ChainID()) << c.name << ": the chain id is set first";
  }

  // A present but empty block hash is a hash like any other.
  KeeperEnv env;
  // The hook tests whether the hash is present, not how long it is, so zero bytes pass and are
  // recorded under the empty hash.
  EXPECT_EQ(PanicText([&] { env.k.BeginBlock(env.ctx, Begin(10, std::vector<uint8_t>{}, Bytes32(2))); }), kNoPanic);
  EXPECT_EQ(env.k.GetBlockHash(env.ctx, std::vector<uint8_t>{}), std::make_pair(int64_t{10}, true));

  // A chain id that is not a decimal number aborts.
  KeeperEnv named;
  // The text is parsed while the chain id is being set, ahead of the height and hash checks, so an
  // otherwise valid request still aborts.
  EXPECT_EQ(PanicText([&] { named.k.BeginBlock(named.ctx.WithChainID("zyx-1"), Begin(10, Bytes32(1), Bytes32(2))); }),
            "chainId zyx-1 must be base-10 integer format");
}

TEST(BlockHooksTest, EndBlockWithoutTransientBloom) {
  KeeperEnv env;
  env.k.BeginBlock(env.ctx, Begin(10, Bytes32(1), Bytes32(2)));
  auto updates = env.k.EndBlock(env.ctx, {});
  EXPECT_TRUE(updates.empty());
  // No bloom was stored for this height, so the zero default is widened to the full 256 bytes.
  EXPECT_EQ(BloomEvent(env.ctx), std::string(256, '\0'));
}

TEST(BlockHooksTest, TransientEntries) {
  KeeperEnv env;
  auto& k = env.k;
  // Before any write, all three entries must read as zero and not fail.
  EXPECT_EQ(k.GetTxIndexTransient(env.ctx), 0u);
  EXPECT_EQ(k.GetLogSizeTransient(env.ctx), 0u);
  EXPECT_TRUE(k.GetBlockBloomTransient(env.ctx).is_zero());
  k.SetTxIndexTransient(env.ctx, 3);
  // The two low bytes differ, so a swapped byte order would show in the raw check further down.
  k.SetLogSizeTransient(env.ctx, 0x0102);
  k.SetBlockBloomTransient(env.ctx, BigInteger(0x0a0b));
  EXPECT_EQ(k.GetTxIndexTransient(env.ctx), 3u);
  EXPECT_EQ(k.GetLogSizeTransient(env.ctx), 0x0102u);
  EXPECT_EQ(k.GetBlockBloomTransient(env.ctx), BigInteger(0x0a0b));
  EXPECT_TRUE(k.GetBlockBloomTransient(env.ctx.WithBlockHeight(11)).is_zero()) << "keyed by height";
  auto raw = env.Store(env.transientKey)->Get(st::ByteView(statedb::TransientBloomKey(10)));
  EXPECT_EQ(raw.vec(), (std::vector<uint8_t>{0x0a, 0x0b})) << "minimal big-endian";
  const uint8_t logSizeKey[] = {statedb::KeyPrefixTransientLogSize};
  EXPECT_EQ(env.Store(env.transientKey)->Get(st::ByteView(std::span<const uint8_t>(logSizeKey))).vec(),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 1, 2}));
  // The state database reads the same entry.
  EXPECT_EQ(k.CommitStateDB->WithContext(env.ctx).GetBlockBloomTransient(), BigInteger(0x0a0b));
}

// One block from end to end: the hashes, a creation, a call that logs, a
// call that reverts, the commit and the bloom event.
TEST(BlockHooksTest, OneBlock) {
  KeeperEnv env;
  auto& k = env.k;
  const eth::Address sender = Addr(0xaa);
  // Four runs at 300000 gas and price 1 can cost at most 1200000, well within this balance.
  env.PutAccount(sender, 10000000);
  const auto H = Bytes32(0xa1), P = Bytes32(0xb2);
  k.BeginBlock(env.ctx, Begin(10, H, P));
  const Context& ctx = env.ctx;

  // Counted here because the stored nonce stays at 0 throughout, as the end of the test checks.
  // The first run uses 0, the second 1, and so on.
  uint64_t nonce = 0;
  auto run = [&](std::optional<eth::Address> to, eth::Bytes payload, uint8_t txByte) {
    const eth::Hash thash = testing_support::H(txByte);
    // Must come before the transition: it gives the state database the transaction hash, block
    // hash and index that end up in the logs. The index is the number of runs so far.
    k.Prepare(ctx, thash, k.BlockHash(ctx), static_cast<int>(k.TxCount->Get()));
    statedb::StateTransition t;
    t.Payload = std::move(payload);
    t.Recipient = to;
    t.AccountNonce = nonce++;
    t.GasLimit = 300000;
    t.Price = BigInteger(1);
    t.Amount = BigInteger(0);
    t.ChainID = *k.ChainID();
    t.Csdb = k.CommitStateDB;
    t.THash = thash;
    t.Sender = sender;
    auto out = t.TransitionCSDB(ctx, false, "zyx");
    // Counted whatever the outcome, so a failing run also takes an index.
    k.TxCount->Increment();
    return out;
  };

  auto created = run(std::nullopt, code::Deploy(code::LogRuntime()), 1);
  ASSERT_FALSE(created.vmerr) << created.vmerr.Text();
  const auto logger = statedb::DecodeReturnData(created.res.Data).value.addr;
  // The first run used nonce 0, so the address in the return data must match the one derived from
  // the sender and 0.
  EXPECT_EQ(logger, eth::CreateAddress(sender, 0));

  auto reverter = run(std::nullopt, code::Deploy(code::RevertRuntime(code::RevertData("no way"))), 2);
  ASSERT_FALSE(reverter.vmerr) << reverter.vmerr.Text();
  const auto reverterAddr = statedb::DecodeReturnData(reverter.res.Data).value.addr;

  // An empty payload is enough to make the deployed code log.
  auto logged = run(logger, {}, 3);
  ASSERT_FALSE(logged.vmerr) << logged.vmerr.Text();
  ASSERT_EQ(logged.logs.size(), 1u);
  EXPECT_EQ(logged.logs[0].BlockHash, eth::BytesToHash(H));
  EXPECT_EQ(logged.logs[0].BlockNumber, 10u);
  // Two creations ran before this call, so its zero-based index is 2.
  EXPECT_EQ(logged.logs[0].TxIndex, 2u);

  // Captures whatever the reverting call prints, to keep it out of the test output.
  testing::internal::CaptureStdout();
  auto reverted = run(reverterAddr, {}, 4);
  testing::internal::GetCapturedStdout();
  // The VM error carries the revert reason after the colon, while ErrMsg holds the bare text.
  EXPECT_EQ(reverted.vmerr.Text(), "execution reverted:no way");
  EXPECT_EQ(reverted.res.ErrMsg, "execution reverted");

  auto updates = k.EndBlock(ctx, {});
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(BloomEvent(ctx), [&] {
    const auto bloom = eth::LogsBloom(logged.logs);
    return std::string(bloom.begin(), bloom.end());
  }()) << "the logging call's bloom; the revert adds nothing";

  EXPECT_EQ(k.GetBlockHash(ctx, H), std::make_pair(int64_t{10}, true));
  EXPECT_EQ(k.GetHeightHash(ctx, 10), eth::BytesToHash(H));
  auto prev = k.GetBlockHashMapping(ctx, P);
  ASSERT_FALSE(prev.err);
  EXPECT_EQ(prev.value, 9);

  // Committed and reset: the stores answer on their own.
  EXPECT_TRUE(k.CommitStateDB->stateObjects.empty());
  EXPECT_EQ(k.GetCode(ctx, logger), code::LogRuntime());
  EXPECT_EQ(k.GetNonce(ctx, sender), 0u) << "the transition never moves the stored nonce";
  auto logs = k.GetAllTxLogs(ctx);
  // Of the four transactions only the third logged, so there is a single entry, under the hash
  // made from byte 3.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Hash, eth::HashHex(testing_support::H(3)));
}

}  // namespace
}  // namespace zyx::chain::evm::keeper
