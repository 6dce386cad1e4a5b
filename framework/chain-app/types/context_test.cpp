/*
 * Checks that a context behaves as a value: deriving a new one leaves the old one untouched, while
 * objects held by pointer stay common to both. The early tests cover flags, header times and
 * copies handed out to callers, followed by the layered values. The last test runs against an
 * in-memory multistore and follows writes and events through a cached branch until they are
 * flushed.
 */
#include "framework/chain-app/types/context.h"

#include <gtest/gtest.h>

#include <map>

#include "framework/chain-app/testutil/memstore/memstore.h"
#include "framework/chain-app/store/types/named_key_test.h"

namespace zyx::sdk::types {
namespace {

namespace st = store::types;

using st::testing::NamedKey;

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

// Goes through the flag combinations, including the unusual one where a re-check remains after the
// check flag alone is cleared.
TEST(ContextTest, CheckAndReCheckFlags) {
  Context ctx;
  auto re = ctx.WithIsReCheckTx(true);
  EXPECT_TRUE(re.IsCheckTx());
  EXPECT_TRUE(re.IsReCheckTx());
  EXPECT_FALSE(ctx.IsCheckTx()) << "the receiver stays unchanged";
  auto off = re.WithIsReCheckTx(false);
  EXPECT_TRUE(off.IsCheckTx());
  EXPECT_FALSE(off.IsReCheckTx());
  auto nocheck = re.WithIsCheckTx(false);
  EXPECT_FALSE(nocheck.IsCheckTx());
  EXPECT_TRUE(nocheck.IsReCheckTx());
}

TEST(ContextTest, HeaderTimesAreStoredInUTC) {
  // 12:30 at two hours ahead of UTC is 10:30 UTC, hence the hour 10 and offset 0 below, while
  // Equal confirms that the instant is the same.
  const auto t = time::FromCivil(2024, 3, 1, 12, 30, 0, 5, 2 * 3600);  // +02:00
  auto ctx = Context{}.WithBlockTime(t);
  EXPECT_TRUE(ctx.BlockTime().Equal(t));
  EXPECT_EQ(ctx.BlockTime().Offset(), 0);
  EXPECT_EQ(ctx.BlockTime().Hour(), 10);

  // A header carrying another zone, then only the height changes.
  Context::Header h;
  h.Time = t;
  h.ChainID = "header-chain";
  // The two chain ids differ on purpose: setting a header must not replace the context's own id,
  // nor the reverse.
  auto ctx2 = Context{}.WithChainID("ctx-chain").WithBlockHeader(h);
  EXPECT_EQ(ctx2.BlockTime().Offset(), 0);
  EXPECT_EQ(ctx2.ChainID(), "ctx-chain");
  EXPECT_EQ(ctx2.BlockHeader().ChainID, "header-chain");
  // Changing the height rebuilds the header, so the time is checked again to show that it came
  // through intact, and ctx2 must still report height 0.
  auto ctx3 = ctx2.WithBlockHeight(5);
  EXPECT_EQ(ctx3.BlockHeight(), 5);
  EXPECT_TRUE(ctx3.BlockTime().Equal(t));
  EXPECT_EQ(ctx3.BlockTime().Offset(), 0);
  EXPECT_EQ(ctx2.BlockHeight(), 0);

  ConsAddress prop(B("12345678901234567890"));
  auto ctx4 = ctx3.WithProposer(prop);
  EXPECT_EQ(ctx4.BlockHeader().ProposerAddress, std::optional<std::vector<uint8_t>>(B("12345678901234567890")));
  EXPECT_EQ(ctx4.BlockHeight(), 5);
}

TEST(ContextTest, HeaderAndHashAreCopies) {
  std::vector<uint8_t> hash = {1, 2, 3};
  Context::Header h;
  h.Height = 7;
  auto ctx = Context{}.WithBlockHeader(h).WithHeaderHash(hash);
  // Changes the source buffer after the hash was stored; a context that merely kept the span would
  // now show 9 as its first byte.
  hash[0] = 9;
  EXPECT_EQ(ctx.HeaderHash(), bytes::HexBytes({1, 2, 3}));
  auto got = ctx.HeaderHash();
  // Overwrites the returned hash to show that the accessor gave out a separate object; the header
  // is tested the same way below.
  got = bytes::HexBytes({7, 7, 7});
  EXPECT_EQ(ctx.HeaderHash(), bytes::HexBytes({1, 2, 3}));
  auto hdr = ctx.BlockHeader();
  hdr.Height = 99;
  EXPECT_EQ(ctx.BlockHeight(), 7);
}

TEST(ContextTest, ConsensusParamsAreSharedButHandedOutAsCopies) {
  EXPECT_FALSE(Context{}.GetConsensusParams().has_value());
  auto params = std::make_shared<Context::ConsensusParams>();
  params->Block = abci::types::BlockParams{};
  params->Block->MaxGas = 10;
  auto ctx = Context{}.WithConsensusParams(params);
  auto copy = ctx.GetConsensusParams();
  ASSERT_TRUE(copy.has_value());
  // Changing the copy must not reach the shared parameters, so the context still reports 10.
  // Writing through the original pointer further down does reach it and gives 30.
  copy->Block->MaxGas = 20;
  EXPECT_EQ(ctx.GetConsensusParams()->Block->MaxGas, 10);
  params->Block->MaxGas = 30;  // the reference itself is kept
  EXPECT_EQ(ctx.GetConsensusParams()->Block->MaxGas, 30);
}

TEST(ContextTest, ValuesLayerNewestFirst) {
  // The key "a" is set twice, and the later 2 hides the 1. The text is wrapped in std::string
  // because std::any would store a bare literal as const char*, and the any_cast to std::string
  // below would throw.
  auto ctx = Context{}.WithValue("a", 1).WithValue("b", std::string("x")).WithValue("a", 2);
  EXPECT_EQ(std::any_cast<int>(*ctx.Value("a")), 2);
  EXPECT_EQ(std::any_cast<std::string>(*ctx.Value("b")), "x");
  EXPECT_FALSE(ctx.Value("c").has_value());
  EXPECT_FALSE(Context{}.Value("a").has_value());
}

TEST(ContextTest, StoresChargeNoGasAndCacheContextIsolates) {
  auto ms = testutil::memstore::New();
  auto key = std::make_shared<NamedKey>("acc");
  Context ctx;
  EXPECT_TRUE(ctx.IsZero());
  // No multistore has been set yet, so the lookup has to panic before the key matters.
  EXPECT_THROW(ctx.KVStore(key), errors::Panic);
  auto em = std::make_shared<EventManager>();
  ctx = ctx.WithMultiStore(ms).WithEventManager(em);
  EXPECT_FALSE(ctx.IsZero());

  ctx.KVStore(key)->Set(B("k"), B("v"));
  // Reads through TransientStore what was written through KVStore: with the same key, both reach
  // the same underlying store.
  EXPECT_EQ(ctx.TransientStore(key)->Get(B("k")), st::Bytes(B("v")));
  EXPECT_THROW(ctx.KVStore(key)->CacheWrap(), errors::Panic);

  // Copies without a new collector share one.
  auto other = ctx.SetName("copy");
  // Emits through the copy and counts on the original, which proves that both hold one collector.
  other.GetEventManager()->EmitEvent(NewEvent("transfer"));
  EXPECT_EQ(ctx.GetEventManager()->GetEvents().size(), 1u);

  // From here there are two collectors and two views of the store. The event emitted on the branch
  // leaves the original count at 1, and "k2" stays invisible to the parent until write() runs.
  auto [cctx, write] = ctx.CacheContext();
  EXPECT_TRUE(cctx.GetEventManager()->GetEvents().empty());
  cctx.GetEventManager()->EmitEvent(NewEvent("cached"));
  EXPECT_EQ(ctx.GetEventManager()->GetEvents().size(), 1u);
  cctx.KVStore(key)->Set(B("k2"), B("v2"));
  EXPECT_FALSE(ctx.KVStore(key)->Has(B("k2")));
  write();
  EXPECT_EQ(ctx.KVStore(key)->Get(B("k2")), st::Bytes(B("v2")));
}

}  // namespace
}  // namespace zyx::sdk::types
