/*
 * Exercises the keeper against a real store, with a fresh KeeperEnv in each test so that no
 * entries carry over. Values are mostly written and read back through the keeper, and in places
 * the underlying store is read directly to pin the key layout. Where a call must write nothing,
 * the store's entries are compared before and after; where it must abort, PanicText captures the
 * message.
 */
#include "chain/x/evm/keeper/keeper.h"

#include <gtest/gtest.h>

#include "chain/gateway/ethereum/evm/keys.h"
#include "chain/x/evm/keeper/keeper_test.h"
#include "libs/log/buf_writer_test.h"
#include "libs/log/cv_logger.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::evm::keeper {
namespace {

using namespace testing_support;  // NOLINT: the fixture's helpers
using ::zyx::testsupport::PanicText;
namespace st = sdk::store::types;

TEST(KeeperEntriesTest, BlockHashesAndBlooms) {
  KeeperEnv env;
  auto& k = env.k;
  const auto hash = B("block-hash-5");
  EXPECT_EQ(k.GetBlockHash(env.ctx, hash), std::make_pair(int64_t{0}, false));
  k.SetBlockHash(env.ctx, hash, 5);
  EXPECT_EQ(k.GetBlockHash(env.ctx, hash), std::make_pair(int64_t{5}, true));
  // Builds the key by hand, prefix byte then hash, and reads the store without the keeper. This
  // pins the stored layout, which a round trip through SetBlockHash and GetBlockHash would not
  // notice changing.
  std::vector<uint8_t> raw = {statedb::KeyPrefixBlockHash};
  raw.insert(raw.end(), hash.begin(), hash.end());
  EXPECT_EQ(env.Store(env.evmKey)->Get(st::ByteView(raw)).vec(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 5}));

  EXPECT_EQ(k.GetBlockBloom(env.ctx, 3), std::make_pair(eth::Bloom{}, false));
  eth::Bloom bloom{};
  // One nonzero byte away from the start makes the bloom differ from the zero bloom returned for a
  // missing height.
  bloom[7] = 0x11;
  k.SetBlockBloom(env.ctx, 3, bloom);
  EXPECT_EQ(k.GetBlockBloom(env.ctx, 3), std::make_pair(bloom, true));

  // The unprefixed mappings.
  EXPECT_EQ(k.GetBlockHashMapping(env.ctx, hash).err.Text(), "block with hash not found");
  // The same hash already has height 5 under the prefix, yet the mapping lookup above found
  // nothing: the two entries are independent, and 7 here does not replace 5.
  k.SetBlockHashMapping(env.ctx, hash, 7);
  auto mapped = k.GetBlockHashMapping(env.ctx, hash);
  ASSERT_FALSE(mapped.err);
  EXPECT_EQ(mapped.value, 7);
  const auto before = Entries(env.Store(env.evmKey));
  k.SetBlockHashMapping(env.ctx, std::vector<uint8_t>{}, 8);
  EXPECT_EQ(Entries(env.Store(env.evmKey)), before) << "an empty hash writes nothing";

  // The message's placeholder is filled with the absent value rather than the height, so it prints
  // as nothing and leaves two spaces.
  EXPECT_EQ(PanicText([&] { k.GetBlockBloomMapping(env.ctx, 4); }), "block with bloombits  not found");
  k.SetBlockBloomMapping(env.ctx, bloom, 4);
  EXPECT_EQ(k.GetBlockBloomMapping(env.ctx, 4), bloom);

  k.SetHeightHash(env.ctx, 9, H(9));
  EXPECT_EQ(k.GetHeightHash(env.ctx, 9), H(9));
  // There is no found flag for height hashes; an unknown height reads as the zero hash.
  EXPECT_EQ(k.GetHeightHash(env.ctx, 8), eth::Hash{});
}

TEST(KeeperEntriesTest, HashPairsAndTheNamePool) {
  KeeperEnv env;
  auto& k = env.k;
  k.SetHashPair(env.ctx, B("eth-a"), B("cv-b"));
  EXPECT_EQ(k.GetTxHash(env.ctx, B("eth-a")).vec(), B("cv-b"));
  EXPECT_EQ(k.GetTxHash(env.ctx, B("cv-b")).vec(), B("eth-a"));
  EXPECT_TRUE(k.GetTxHash(env.ctx, std::vector<uint8_t>{}).IsAbsent());
  EXPECT_TRUE(k.GetTxHash(env.ctx, B("unknown")).IsAbsent());
  // Taken after the first pair is stored, so the comparison also shows that the refused calls
  // leave existing entries alone.
  const auto before = Entries(env.Store(env.evmKey));
  k.SetHashPair(env.ctx, std::vector<uint8_t>{}, B("cv-c"));
  k.SetHashPair(env.ctx, B("eth-c"), std::vector<uint8_t>{});
  EXPECT_EQ(Entries(env.Store(env.evmKey)), before) << "either hash empty: nothing written";

  k.UpdateNamePool(env.ctx, B("alicealice"), B("addr-1"));
  k.UpdateNamePool(env.ctx, B("alicealice"), B("addr-2"));  // the name is taken
  k.UpdateNamePool(env.ctx, B("bobbobbobb"), B("addr-1"));  // the address has a name
  EXPECT_EQ(k.GetAddrByAccNameFromNamePool(env.ctx, B("alicealice")).vec(), B("addr-1")) << "the older entry stays";
  EXPECT_EQ(k.GetAccNameByAddrFromNamePool(env.ctx, B("addr-1")).vec(), B("alicealice"));
  EXPECT_TRUE(k.HasAccNameFromNamePool(env.ctx, B("alicealice")));
  EXPECT_TRUE(k.HasAddrFromNamePool(env.ctx, B("addr-1")));
  // A refused update must not write half a pair: neither addr-2 nor bobbobbobb may have become a
  // key.
  EXPECT_FALSE(k.HasAddrFromNamePool(env.ctx, B("addr-2")));
  EXPECT_FALSE(k.HasAccNameFromNamePool(env.ctx, B("bobbobbobb")));
}

TEST(KeeperEntriesTest, ChainIDs) {
  KeeperEnv env;
  auto& k = env.k;
  EXPECT_FALSE(k.ChainID());
  // Copied while the id is still unset, so the copy can later take 9 although k holds 8. A copy
  // made after the next line would carry the id along and abort on 9.
  Keeper copy = k;  // before any chain id
  k.WithChainID(env.ctx);
  // Ids are compared as numbers after parsing, so the surrounding spaces do not make this a
  // different chain.
  k.WithChainID(env.ctx.WithChainID(" 8 "));
  ASSERT_TRUE(k.ChainID());
  EXPECT_EQ(k.ChainID()->str(), "8");
  EXPECT_EQ(PanicText([&] { k.WithChainID(env.ctx.WithChainID("9")); }), "chain id already set");
  EXPECT_EQ(
      PanicText([&] { k.WithChainID(env.ctx.WithChainID("zyx-1")); }), "chainId zyx-1 must be base-10 integer format");

  // The chain id and the context stack belong to the instance; the state
  // database and the counter are shared.
  copy.WithChainID(env.ctx.WithChainID("9"));
  EXPECT_EQ(copy.ChainID()->str(), "9");
  EXPECT_EQ(k.ChainID()->str(), "8");
  copy.WithContext(env.ctx.WithBlockHeight(99));
  EXPECT_EQ(copy.Ctx().BlockHeight(), 99);
  EXPECT_TRUE(k.Ctx().IsZero()) << "the original's stack is untouched";
  // Compares the pointers, not the contents: both keepers must hold the very same objects.
  EXPECT_EQ(copy.CommitStateDB, k.CommitStateDB);
  EXPECT_EQ(copy.TxCount, k.TxCount);
}

TEST(KeeperEntriesTest, ChainConfigAndParams) {
  KeeperEnv env;
  auto& k = env.k;
  auto none = k.GetChainConfig(env.ctx);
  EXPECT_FALSE(none.second);
  EXPECT_TRUE(none.first.HomesteadBlock.IsNil()) << "the zero configuration";
  const auto config = chain::evm::types::DefaultChainConfig();
  k.SetChainConfig(env.ctx, config);
  auto got = k.GetChainConfig(env.ctx);
  ASSERT_TRUE(got.second);
  EXPECT_EQ(got.first.String(), config.String());
  // Confirms that the configuration's key is the bare prefix byte.
  const uint8_t key[] = {statedb::KeyPrefixChainConfig};
  EXPECT_TRUE(env.Store(env.evmKey)->Has(st::ByteView(std::span<const uint8_t>(key))));

  auto params = statedb::DefaultParams();
  // Gives the parameter set a list entry that has to survive storing and reading.
  params.ExtraEIPs = {2200};
  k.SetParams(env.ctx, params);
  auto back = k.GetParams(env.ctx);
  EXPECT_EQ(back.String(), params.String());
}

TEST(KeeperEntriesTest, LogsStorageAndGenesisAccounts) {
  KeeperEnv env;
  auto& k = env.k;
  EXPECT_TRUE(k.GetAllTxLogs(env.ctx).empty());

  // Stores transaction 2 before 1, so the ascending result checked below cannot come from
  // insertion order. Prepare has to precede AddLog, since it sets the transaction hash the log is
  // filed under.
  for (const uint8_t tx : {2, 1}) {
    k.Prepare(env.ctx, H(tx), H(0x99), 0);
    eth::Log log;
    log.Address = Addr(tx);
    k.AddLog(env.ctx, log);
  }
  // Unprefixed keeper keys that begin with the log prefix.
  k.SetHashPair(env.ctx, std::vector<uint8_t>(32, 0x03), B("cv"));
  // The encoded height needs three bytes, because 20000 is above 16383, the most two seven-bit
  // groups can hold. The key therefore starts with 3, and the listing must still return just the
  // two real log entries.
  k.SetBlockBloomMapping(env.ctx, eth::Bloom{}, 20000);  // a key of length byte 3
  auto all = k.GetAllTxLogs(env.ctx);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Hash, "0x0000000000000000000000000000000000000000000000000000000000000001");
  EXPECT_EQ(all[1].Hash, eth::HashHex(H(2)));
  ASSERT_EQ(all[0].Logs.size(), 1u);
  EXPECT_EQ(all[0].Logs[0].Address, Addr(1));

  env.PutAccount(Addr(5), 0);
  // An account without slots is a success with an empty list, not an error.
  auto empty = k.GetAccountStorage(env.ctx, Addr(5));
  EXPECT_FALSE(empty.err);
  EXPECT_TRUE(empty.value.empty());

  statedb::GenesisAccount acc;
  acc.Address = Addr(6);
  acc.Balance = sdk::types::NewInt(300);
  acc.Code = {0x60, 0x00};
  acc.Storage.push_back(statedb::NewState(H(1), H(0x10)));
  acc.Storage.push_back(statedb::NewState(H(2), H(0x20)));
  k.CreateGenesisAccount(env.ctx, acc);
  // Balance, code and slots are readable through the state database before anything is finalised.
  EXPECT_EQ(k.GetBalance(env.ctx, Addr(6)), Uint256(300));
  EXPECT_EQ(k.GetCode(env.ctx, Addr(6)), acc.Code);
  EXPECT_EQ(k.GetState(env.ctx, Addr(6), H(2)), H(0x20));
  k.Finalise(env.ctx, true);  // the slots reach the store
  auto storage = k.GetAccountStorage(env.ctx, Addr(6));
  ASSERT_FALSE(storage.err);
  ASSERT_EQ(storage.value.size(), 2u);
  EXPECT_EQ(storage.value[1].Key, eth::HashHex(H(2)));
  EXPECT_EQ(storage.value[1].Value, eth::HashHex(H(0x20)));

  acc.Address = Addr(7);
  // Reuses the record with a new address and a balance just below zero, the nearest value that
  // must be refused.
  acc.Balance = sdk::types::NewInt(-1);
  EXPECT_EQ(PanicText([&] { k.CreateGenesisAccount(env.ctx, acc); }), "negative coin amount");
}

TEST(KeeperEntriesTest, StateFacade) {
  KeeperEnv env;
  auto& k = env.k;
  EXPECT_EQ(k.StorageTrie(env.ctx, Addr(1)), nullptr);
  EXPECT_EQ(k.Database(env.ctx), nullptr);

  // Every operation points the shared database at its context.
  const auto other = env.ctx.WithBlockHeight(42);
  k.SetNonce(other, Addr(1), 4);
  EXPECT_EQ(k.CommitStateDB->ctx.BlockHeight(), 42);
  Keeper copy = k;
  // The read does two things: it finds the nonce set through k, and it moves the shared context
  // back to env.ctx. That is why k's database reports height 10 on the next line, not 42.
  EXPECT_EQ(copy.GetNonce(env.ctx, Addr(1)), 4u) << "a copy sees the same state";
  EXPECT_EQ(k.CommitStateDB->ctx.BlockHeight(), 10);

  k.IntermediateRoot(env.ctx, true);
  EXPECT_TRUE(k.CommitStateDB->journal.entries.empty()) << "finalised";
  k.AddRefund(env.ctx, 3);
  // Taking 4 from a counter of 3 would go below zero, so it aborts instead of wrapping around.
  EXPECT_EQ(PanicText([&] { k.SubRefund(env.ctx, 4); }), "refund counter below zero");
  EXPECT_TRUE(k.GetLogs(env.ctx, H(1)).empty());
  EXPECT_FALSE(k.Reset(env.ctx, H(1)));
  // The refund added above is gone, so Reset clears the counter as well.
  EXPECT_EQ(k.GetRefund(env.ctx), 0u);
  EXPECT_NE(k.Copy(env.ctx), nullptr);

  // Captures the log output in memory so the module field can be searched for in the text.
  auto out = std::make_shared<log::testing_support::BufWriter>();
  k.Logger(env.ctx.WithLogger(log::NewCVLogger(out))).Info("hello");
  EXPECT_NE(out->out.find("module=x/evm"), std::string::npos) << out->out;
}

}  // namespace
}  // namespace zyx::chain::evm::keeper
