/*
 * Calls the RPC route handlers directly, without a server, and checks their records and exact
 * error texts. Each test builds its own TestNode, changes the parts that feed the handler (block
 * store, reactor, transport, index, mempool, logger) through it, and passes `*node.env` to the
 * route. Handlers report failure in `err`, so tests assert on `err` before they read `value`. The
 * subscription tests add a fake websocket connection whose queues carry responses back to the test
 * thread. Several routes depend on state that outlasts a call, such as per-thread caches, the
 * running CPU profile or the mempool's cache, so the order of calls inside those tests matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "core/consensus/vestragraph/mempool/testmempool/testmempool.h"
#include "core/consensus/vestragraph/rpc/core/forwarders.h"
#include "core/consensus/vestragraph/rpc/core/handlers.h"
#include "core/consensus/vestragraph/rpc/core/profiler.h"
#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"
#include "core/consensus/vestragraph/state/txindex/null/null.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/amino/json/json.h"
#include "libs/log/cv_logger.h"
#include "libs/log/filter.h"
#include "libs/os/os.h"

namespace zyx::vestragraph::rpc::core {
namespace {

namespace cv = ::zyx::vestragraph::types;
using testnode::T;
using testnode::TestNode;
// Enough for routes that ignore the context; the subscription tests build their own Ctx with a
// request and a connection.
const Ctx kCtx{};
// Compared in full with the error text, so the wording itself is part of what the tests pin down.
const char* const kHeightTooHigh = "height must be less than or equal to the current blockchain height";

TEST(StatusRoute, FreshNodeValidatorOrNotAndFastSync) {
  TestNode node;
  auto st = Status(*node.env, kCtx);
  ASSERT_FALSE(st.err) << st.err.Text();
  // Without fast sync the height comes from the consensus state. Height 0 makes Status skip the
  // block meta read, which leaves both hashes empty.
  EXPECT_EQ(st.value.SyncInfo.LatestBlockHeight, 0);
  EXPECT_TRUE(st.value.SyncInfo.LatestBlockHash.empty());
  EXPECT_TRUE(st.value.SyncInfo.LatestAppHash.empty());
  EXPECT_FALSE(st.value.SyncInfo.CatchingUp);
  EXPECT_EQ(st.value.ValidatorInfo.VotingPower, 10);
  EXPECT_EQ(st.value.ValidatorInfo.Address, cv::HexBytes(node.env->PubKey->Address()));

  // Built with false, the node's own key is not in the validator set, so its power reads 0 instead
  // of 10.
  TestNode outsider(false);
  EXPECT_EQ(Status(*outsider.env, kCtx).value.ValidatorInfo.VotingPower, 0);

  // While fast syncing the block store's height counts, not the core's.
  node.StoreBlocks(5);
  // Switches Status from the consensus state's height, still 0, to the block store's, now 5.
  node.reactor->syncing = true;
  st = Status(*node.env, kCtx);
  ASSERT_FALSE(st.err) << st.err.Text();
  EXPECT_EQ(st.value.SyncInfo.LatestBlockHeight, 5);
  EXPECT_TRUE(st.value.SyncInfo.CatchingUp);
  EXPECT_EQ(st.value.SyncInfo.LatestBlockHash, testnode::Blk(5)->Hash());
  EXPECT_EQ(st.value.SyncInfo.LatestAppHash, cv::HexBytes(std::vector<uint8_t>{5}));
  // Height 5 differs from the consensus state's 0, so Status resets the power to 0 and asks
  // ValidatorAt, which gives nullptr for a height above its own.
  EXPECT_EQ(st.value.ValidatorInfo.VotingPower, 0);  // the core knows validators at its own height only
}

// The key's address is kept between calls: a key put in its place, a key
// made anew where a freed one was, and the first key back each give their
// own address.
TEST(StatusRoute, TheAddressFollowsTheNodeKey) {
  TestNode node;
  // Holding the first key keeps it alive after the environment lets go of it, so the very same
  // object can come back later in the loop.
  const crypto::PubKeyPtr first = node.env->PubKey;
  // Seed 1 stands for the node's validator key: its first pass puts the original object back, its
  // second an equal key in a new object. Other seeds make a new object on both passes. SelfAddress
  // must notice each change, which is why it compares ownership as well as the raw pointer: a new
  // key may sit at an old key's address.
  for (int seed : {1, 9, 3, 9, 1}) {
    for (int fresh = 0; fresh < 2; ++fresh) {
      node.env->PubKey =
          seed == 1 && fresh == 0 ? first : cv::testing::KeyFromSeed(static_cast<uint8_t>(seed))->PubKey();
      auto st = Status(*node.env, kCtx);
      ASSERT_FALSE(st.err) << st.err.Text();
      EXPECT_EQ(st.value.ValidatorInfo.Address, cv::HexBytes(node.env->PubKey->Address())) << seed;
      // Seed 3 is checked for its address alone; the powers pinned here are 10 for seed 1 and 0
      // for seed 9.
      if (seed != 3) {
        EXPECT_EQ(st.value.ValidatorInfo.VotingPower, seed == 1 ? 10 : 0) << seed;
      }
    }
  }
}

// A status filled in the room of one given back on its thread reads as
// the same status made on a thread that kept none, whatever the one before
// held (long texts, hashes, a key) that this one has not.
TEST(StatusRoute, ARecordFilledInAKeptRoomIsTheFreshOne) {
  TestNode node;
  // A hundred characters do not fit a string's inline buffer, so each text owns heap storage whose
  // reuse can be seen later through capacity().
  const std::string long_text(100, 'n');
  auto full = std::make_shared<p2p::DefaultNodeInfo>();
  full->DefaultNodeID = long_text;
  full->ListenAddr = long_text;
  full->Network = long_text;
  full->Version = long_text;
  full->Channels = cv::HexBytes(std::vector<uint8_t>(40, 7));
  full->Moniker = long_text;
  full->Other.TxIndex = "on";
  full->Other.RPCAddress = long_text;
  // A new thread starts with empty thread_local caches, so its status is built from nothing and
  // serves as the reference. The join makes `text` complete before it is read, and the JSON form
  // compares the whole record at once.
  const auto fresh_thread = [&] {
    std::string text;
    std::thread([&] { text = amino::json::MustMarshalJSON(*node.cdc, errors::Must(Status(*node.env, kCtx))); }).join();
    return text;
  };
  // Gives the syncing state a height of 5 with hashes, while the consensus state stays at 0;
  // turning syncing off therefore takes the hashes away again.
  node.StoreBlocks(5);
  // Each state after the full one: the node info gone or emptied, the
  // height back to none, the key another.
  using Change = std::function<void()>;
  // Changes add up: round i applies 0 through i, so round 2 has emptied the node info, stopped
  // syncing and then removed the info altogether. The key change must stay last, because the loop
  // restores the info and the syncing flag at the start of a round but not the key.
  const std::vector<Change> changes = {
      [&] { node.transport->info = std::make_shared<p2p::DefaultNodeInfo>(); },
      [&] { node.reactor->syncing = false; },
      [&] { node.transport->info = nullptr; },
      [&] { node.env->PubKey = cv::testing::KeyFromSeed(4)->PubKey(); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    node.transport->info = full;
    node.reactor->syncing = true;
    auto before = errors::Must(Status(*node.env, kCtx));
    // Proves that the record about to be given back really holds long texts and a hash; with an
    // empty one, leftovers could not show up in the comparison.
    ASSERT_EQ(before.NodeInfo.Moniker, long_text);
    ASSERT_FALSE(before.SyncInfo.LatestBlockHash.empty());
    // Must come before the Status call on this same thread, which picks the room up through
    // TakeStatusRoom. The reference thread in between has its own storage and leaves this room
    // alone.
    ctypes::KeepResultRoom(std::move(before));
    for (size_t j = 0; j <= i; ++j) changes[j]();
    const std::string want = fresh_thread();
    EXPECT_EQ(amino::json::MustMarshalJSON(*node.cdc, errors::Must(Status(*node.env, kCtx))), want) << i;
  }
  // The room is kept: a record taken after one given back holds its texts'
  // room, empty.
  node.transport->info = full;
  ctypes::KeepResultRoom(errors::Must(Status(*node.env, kCtx)));
  ctypes::ResultStatus taken;
  // Takes the room directly, without Status filling it afterwards, so the cleared state itself can
  // be looked at.
  ctypes::TakeStatusRoom(taken);
  EXPECT_TRUE(taken.NodeInfo.Moniker.empty());
  EXPECT_GE(taken.NodeInfo.Moniker.capacity(), long_text.size());
  // The key pointer is dropped too; a kept room that still held it would keep the key alive.
  EXPECT_EQ(taken.ValidatorInfo.PubKey, nullptr);
}

TEST(StatusRoute, FastSyncOnAnEmptyStoreIsHeightZero) {
  TestNode node;
  // With nothing stored, a NotFound from LastBlockHeight becomes height 0 in StoreHeight rather
  // than an error, and 0 then skips the block meta read.
  node.reactor->syncing = true;
  auto st = Status(*node.env, kCtx);
  ASSERT_FALSE(st.err) << st.err.Text();
  EXPECT_EQ(st.value.SyncInfo.LatestBlockHeight, 0);
}

TEST(InformationRoutes, NetworkGenesisApplicationAndConsensusState) {
  TestNode node;
  auto net = NetInfo(*node.env, kCtx);
  ASSERT_FALSE(net.err) << net.err.Text();
  EXPECT_TRUE(net.value.Listening);
  EXPECT_EQ(net.value.Listeners, std::vector<std::string>{"Listener(@127.0.0.1:26656)"});
  // NPeers is the size of the peer list NetInfo builds, so it is 0 while no peer is connected.
  EXPECT_EQ(net.value.NPeers, 0);

  EXPECT_EQ(Genesis(*node.env, kCtx).value.Genesis->ChainID, "test-chain");
  auto info = ABCIInfo(*node.env, kCtx);
  ASSERT_FALSE(info.err) << info.err.Text();
  auto query = ABCIQuery(*node.env, kCtx, "", cv::HexBytes(std::vector<uint8_t>{'k'}), 0, false);
  ASSERT_FALSE(query.err) << query.err.Text();
  // The response key is optional, so the comparison also fails if the application gives no key at
  // all.
  EXPECT_EQ(query.value.Response.Key, std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{'k'}));

  // The core's JSON is handed out as it is.
  EXPECT_EQ(ConsensusState(*node.env, kCtx).value.RoundState.text, R"({"height":"3"})");
  EXPECT_FALSE(Health(*node.env, kCtx).err);
}

// Every query writes its info line (the text node operators read and
// scrape), the same whether the query waits for its answer or answers
// later (the node's HTTP route); a logger that drops info records gets
// nothing.
TEST(InformationRoutes, AQueryWritesItsInfoLine) {
  // Gathers whatever a logger writes; the empty Error it returns means success. Since text is
  // appended, a line written twice would fail the exact comparison below.
  struct Lines final : log::Writer {
    std::string text;
    errors::Error Write(std::string_view bytes) override {
      text.append(bytes);
      return {};
    }
  };
  // A fixed clock makes the line's head predictable: 9, 5, 7 and 42 milliseconds print as
  // 09:05:07.042.
  const auto clock = [] { return log::LocalTime{2026, 12, 20, 9, 5, 7, 42}; };
  const std::string head = "I[2026-12-20|09:05:07.042] ABCIQuery                                    module=rpc ";
  struct Case {
    std::string path;
    std::vector<uint8_t> data;
    std::string line;  // after the head
    std::string json;  // the JSON log form's record
  };
  // The data prints as upper-case hexadecimal, so 'k' and 0x01 give 6B01. The result is text that
  // is already escaped and gets quoted once more: byte 0x01 is \001 in the answer and \\001 in the
  // log line. The second path needs quotes because it holds a space and an equals sign.
  const std::vector<Case> cases = {
      {"store/x",
       {'k', 0x01},
       R"(path=store/x data=6B01 result="log:\"does not exist\" key:\"k\\001\" ")",
       R"({"_msg":"ABCIQuery","data":"6B01","level":"info","module":"rpc","path":"store/x",)"
       R"("result":"log:\"does not exist\" key:\"k\\001\" "})"},
      // No data: an empty value; a path that needs quotes, longer than a
      // short string's room.
      {"custom/evm/balance/0x1234567890123456789012345678901234567890 =x",
       {},
       R"(path="custom/evm/balance/0x1234567890123456789012345678901234567890 =x" data= result="log:\"does not exist\" ")",
       R"({"_msg":"ABCIQuery","data":"","level":"info","module":"rpc",)"
       R"("path":"custom/evm/balance/0x1234567890123456789012345678901234567890 =x","result":"log:\"does not exist\" "})"},
  };
  TestNode node;
  // ABCIQueryThen takes shared ownership of the environment. This points at the same object as
  // node.env, so the loggers set below are seen by both forms of the query.
  const std::shared_ptr<const Environment> env = node.env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const bool later : {false, true}) {
      // New writers for each form, so each one receives exactly one query's line.
      auto lines = std::make_shared<Lines>();
      auto json = std::make_shared<Lines>();
      for (const bool as_json : {false, true}) {
        node.env->Logger =
            (as_json ? log::NewCVJSONLogger(json) : log::NewCVLogger(lines, clock)).With({"module", "rpc"});
        if (later) {
          std::optional<Result<ctypes::ResultABCIQuery>> got;
          ABCIQueryThen(env, c.path, cv::HexBytes(c.data), 0, false,
                        [&](Result<ctypes::ResultABCIQuery> r) { got = std::move(r); });
          // Checked with no wait, so the completion must have run before ABCIQueryThen returned;
          // it also writes to `got` by reference.
          ASSERT_TRUE(got.has_value());
          ASSERT_FALSE(got->err) << got->err.Text();
        } else {
          ASSERT_FALSE(ABCIQuery(*node.env, kCtx, c.path, cv::HexBytes(c.data), 0, false).err);
        }
      }
      EXPECT_EQ(lines->text, head + c.line + "\n") << "later: " << later;
      EXPECT_EQ(json->text, c.json + "\n") << "later: " << later;
    }
  }

  // LogQuery asks whether info records are enabled before it lays out the answer's text. The query
  // itself must still succeed.
  auto dropped = std::make_shared<Lines>();
  node.env->Logger = log::NewFilter(log::NewCVLogger(dropped, clock), {log::AllowError()});
  ASSERT_FALSE(ABCIQuery(*node.env, kCtx, "", cv::HexBytes(std::vector<uint8_t>{'k'}), 0, false).err);
  EXPECT_EQ(dropped->text, "");
}

TEST(ValidatorsRoute, PagesOfTheNextHeightsSet) {
  TestNode node;
  // With no height given the route uses the last block height plus one, here 0 + 1 = 1. Page 0 and
  // size 0 fall back to defaults under which the whole set of four fits on one page.
  auto all = Validators(*node.env, kCtx, std::nullopt, 0, 0);
  ASSERT_FALSE(all.err) << all.err.Text();
  EXPECT_EQ(all.value.BlockHeight, 1);
  EXPECT_EQ(all.value.Validators.size(), 4u);

  // Page 2 with three per page skips 3 of the 4 validators and leaves the one at index 3.
  auto page2 = Validators(*node.env, kCtx, std::nullopt, 2, 3);
  ASSERT_FALSE(page2.err) << page2.err.Text();
  ASSERT_EQ(page2.value.Validators.size(), 1u);
  EXPECT_EQ(page2.value.Validators[0]->Address, all.value.Validators[3]->Address);
  // Four validators at three per page make two pages, so 3 is the first page out of range.
  EXPECT_EQ(Validators(*node.env, kCtx, std::nullopt, 3, 3).err.Text(), "page should be within [0, 2] range, given 3");
  // The next height, 1, is the highest one with a validator set, so 2 is refused.
  EXPECT_EQ(Validators(*node.env, kCtx, 2, 0, 0).err.Text(), kHeightTooHigh);

  auto params = ConsensusParams(*node.env, kCtx, std::nullopt);
  ASSERT_FALSE(params.err) << params.err.Text();
  EXPECT_EQ(params.value.BlockHeight, 1);
}

TEST(BlockRoutes, HeightsRangesHashesAndCommits) {
  TestNode node;
  node.StoreBlocks(50);

  // Two zeros mean no bounds: the list starts at the newest block and stops after 20, from 50 down
  // to 31.
  auto list = BlockchainInfo(*node.env, kCtx, 0, 0);
  ASSERT_FALSE(list.err) << list.err.Text();
  EXPECT_EQ(list.value.LastHeight, 50);
  ASSERT_EQ(list.value.BlockMetas.size(), 20u);
  EXPECT_EQ(list.value.BlockMetas.front()->Header->Height, 50);
  EXPECT_EQ(list.value.BlockMetas.back()->Header->Height, 31);
  // A minimum of 45 with an open maximum covers 45 to 50, six blocks.
  list = BlockchainInfo(*node.env, kCtx, 45, 0);
  ASSERT_EQ(list.value.BlockMetas.size(), 6u);
  EXPECT_EQ(list.value.BlockMetas.back()->Header->Height, 45);
  // The maximum of 70 is first lowered to the store's 50, which is why the error names 50.
  EXPECT_EQ(BlockchainInfo(*node.env, kCtx, 60, 70).err.Text(), "min height 60 can't be greater than max height 50");

  auto newest = Block(*node.env, kCtx, std::nullopt);
  ASSERT_FALSE(newest.err) << newest.err.Text();
  EXPECT_EQ(newest.value.Block->Height(), 50);
  EXPECT_EQ(newest.value.BlockHash, newest.value.Block->Hash());
  // An explicit 0 is not a request for the newest block, as an absent height is. It passes the
  // upper bound and fails on lookup, while 51 fails the bound itself.
  EXPECT_EQ(Block(*node.env, kCtx, 0).err.Text(), "GetBlock, 0, Not Found");
  EXPECT_EQ(Block(*node.env, kCtx, 51).err.Text(), kHeightTooHigh);

  auto byHash = BlockByHash(*node.env, kCtx, testnode::Blk(7)->Hash().Bytes());
  ASSERT_FALSE(byHash.err) << byHash.err.Text();
  EXPECT_EQ(byHash.value.Block->Height(), 7);
  // A hash that matches no block is not an error; the answer is a record without block or hash, so
  // callers must test the block before using it.
  auto unknown = BlockByHash(*node.env, kCtx, std::vector<uint8_t>(32, 0xAB));
  ASSERT_FALSE(unknown.err) << unknown.err.Text();
  EXPECT_FALSE(unknown.value.Block);
  EXPECT_TRUE(unknown.value.BlockHash.empty());

  auto commit = Commit(*node.env, kCtx, 9);
  ASSERT_FALSE(commit.err) << commit.err.Text();
  EXPECT_TRUE(commit.value.CanonicalCommit);
  ASSERT_TRUE(commit.value.SignedHeader.Commit);
  EXPECT_EQ(commit.value.SignedHeader.Commit->Height, 9);
  EXPECT_EQ(commit.value.SignedHeader.Commit->Round, 19);
  EXPECT_EQ(commit.value.SignedHeader.Commit->BlockHash, testnode::Blk(9)->Hash());

  // Storing blocks alone leaves no execution results, so a height whose block exists can still
  // fail here.
  EXPECT_EQ(BlockResults(*node.env, kCtx, 9).err.Text(), "Could not find results for height #9");
}

TEST(TxRoutes, IndexingOffUnknownHashesAndSearchOrder) {
  TestNode node;
  // The blocks are stored as well as indexed because the proof is built over the block's
  // transactions. Both must agree: "b" is at height 1, index 1 in each.
  node.blocks->SetBlock(testnode::Blk(1, cv::Txs{T("a"), T("b")}));
  node.blocks->SetBlock(testnode::Blk(2, cv::Txs{T("c")}));
  for (auto [h, i, tx] :
       std::vector<std::tuple<int64_t, uint32_t, std::string>>{{1, 0, "a"}, {1, 1, "b"}, {2, 0, "c"}}) {
    cv::TxResult r;
    r.Height = h;
    r.Index = i;
    r.Tx = T(tx);
    ASSERT_FALSE(node.txIndex->Index(r));
  }

  // The hash is printed in upper-case hexadecimal, without a prefix.
  EXPECT_EQ(Tx(*node.env, kCtx, {0xAB, 0xCD}, false).err.Text(), "tx (ABCD) not found");
  auto found = Tx(*node.env, kCtx, T("b").Hash(), true);
  ASSERT_FALSE(found.err) << found.err.Text();
  EXPECT_EQ(found.value.Index, 1u);
  // Validate returns an error, so false means the proof holds against the root of {a, b}.
  EXPECT_FALSE(found.value.Proof.Validate(cv::Txs{T("a"), T("b")}.Hash()));  // under the block's transactions
  EXPECT_EQ(found.value.Proof.Data, T("b"));

  // Descending order applies to the height first and then to the index: c (2, 0), b (1, 1), a (1,
  // 0).
  auto desc = TxSearch(*node.env, kCtx, "tx.height >= 1", false, 0, 0, "desc");
  ASSERT_FALSE(desc.err) << desc.err.Text();
  ASSERT_EQ(desc.value.Txs.size(), 3u);
  EXPECT_EQ(desc.value.Txs[0]->Tx, T("c"));
  EXPECT_EQ(desc.value.Txs[1]->Tx, T("b"));
  EXPECT_EQ(desc.value.Txs[0]->Hash, cv::HexBytes(T("c").Hash()));
  // The order is matched with its case, so "ASC" is refused.
  EXPECT_EQ(TxSearch(*node.env, kCtx, "tx.height >= 1", false, 1, 30, "ASC").err.Text(),
            "expected order_by to be either `asc` or `desc` or empty");
  // An empty order sorts ascending. Two per page gives a, b and then c alone on page 2, while
  // TotalCount still counts the 3 matches of the whole search.
  auto paged = TxSearch(*node.env, kCtx, "tx.height >= 1", false, 2, 2, "");
  ASSERT_FALSE(paged.err) << paged.err.Text();
  EXPECT_EQ(paged.value.TotalCount, 3);
  ASSERT_EQ(paged.value.Txs.size(), 1u);
  EXPECT_EQ(paged.value.Txs[0]->Tx, T("c"));
  EXPECT_TRUE(TxSearch(*node.env, kCtx, "tx.height >=", false, 0, 0, "").err);

  // Swapped in last, since the entries indexed above are out of reach from here on.
  node.env->TxIndexer = std::make_shared<state::txindex::null::TxIndex>();
  EXPECT_EQ(Tx(*node.env, kCtx, T("b").Hash(), false).err.Text(), "transaction indexing is disabled");
  EXPECT_EQ(
      TxSearch(*node.env, kCtx, "tx.height >= 1", false, 0, 0, "").err.Text(), "transaction indexing is disabled");
}

TEST(MempoolRoutes, BroadcastsAndUnconfirmedLimits) {
  TestNode node;
  // A refusal by the application is a normal answer with a code and a log, not an error of the
  // route.
  auto sync = BroadcastTxSync(*node.env, kCtx, T("bad-one"));
  ASSERT_FALSE(sync.err) << sync.err.Text();
  EXPECT_EQ(sync.value.Code, 7u);
  EXPECT_EQ(sync.value.Log, "refused");
  EXPECT_EQ(sync.value.Hash, cv::HexBytes(T("bad-one").Hash()));

  // The texts must differ, because the mempool's cache refuses a repeat, as the next line shows
  // with tx-0.
  for (int i = 0; i < 120; ++i) ASSERT_FALSE(BroadcastTxAsync(*node.env, kCtx, T("tx-" + std::to_string(i))).err);
  EXPECT_EQ(BroadcastTxAsync(*node.env, kCtx, T("tx-0")).err.Text(), "tx already exists in cache");

  // A limit of 0 becomes the default of 30 and one of 500 is cut to 100. Total is the whole pool:
  // 120, so the refused "bad-one" is not in it.
  auto some = UnconfirmedTxs(*node.env, kCtx, 0);
  ASSERT_FALSE(some.err);
  EXPECT_EQ(some.value.Count, 30);
  EXPECT_EQ(some.value.Total, 120);
  EXPECT_EQ(UnconfirmedTxs(*node.env, kCtx, 500).value.Count, 100);
  auto num = NumUnconfirmedTxs(*node.env, kCtx);
  EXPECT_EQ(num.value.Count, 120);
  EXPECT_TRUE(num.value.Txs.empty());

  ASSERT_FALSE(UnsafeFlushMempool(*node.env, kCtx).err);
  EXPECT_EQ(NumUnconfirmedTxs(*node.env, kCtx).value.Total, 0);
}

TEST(MempoolRoutes, AnUnansweredCheckTxEndsTheWaitAndTheSubscription) {
  TestNode node;
  // This connection leaves each CheckTx open until the test calls Answer, so both broadcasts below
  // have to run into their time limit.
  auto conn = std::make_shared<mempool::testing_support::ManualConn>();
  auto cfg = std::make_shared<config::MempoolConfig>();
  node.env->Mempool = mempool::NewCListMempool(cfg, conn, 0);
  // Kept short because the test waits out this limit in full for each broadcast.
  node.env->Config.TimeoutBroadcastTxCommit = 50 * time::kMillisecond;

  EXPECT_EQ(BroadcastTxSync(*node.env, kCtx, T("a")).err.Text(), "timed out waiting for CheckTx");
  EXPECT_EQ(BroadcastTxCommit(*node.env, kCtx, T("b")).err.Text(), "timed out waiting for CheckTx");
  // BroadcastTxCommit subscribes to the event bus to await its transaction; giving up must remove
  // that client again, or each timeout would leave one behind.
  EXPECT_EQ(node.bus->NumClients(), 0);
  EXPECT_EQ(conn->Pending(), 2u);  // the application still owes both answers
  conn->Answer(0, 0);              // a late answer finds nobody waiting
  conn->Answer(0, 0);
}

TEST(UnsafeRoutes, DialingNeedsAddressesAndPersistentRecordsFirst) {
  TestNode node;
  EXPECT_EQ(UnsafeDialPeers(*node.env, kCtx, {}, false).err.Text(), "no peers provided");
  EXPECT_EQ(UnsafeDialSeeds(*node.env, kCtx, {}).err.Text(), "no seeds provided");
  auto r = UnsafeDialPeers(*node.env, kCtx, {"a@1.2.3.4:1", "b@1.2.3.4:2"}, true);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value.Log, "Dialing peers in progress. See /net_info for details");
  // The addresses are recorded as persistent before dialling starts. The exact list also shows
  // that the two empty requests above reached neither step.
  EXPECT_EQ(node.peers->calls, (std::vector<std::string>{"persistent 2", "dial 2"}));
}

TEST(UnsafeRoutes, ProfilesOnlyUnderPlainNamesInTheProfileDirectory) {
  TestNode node;
  // The length is given for the name with a zero byte; built from the bare literal, the string
  // would end at "a" and be a valid name.
  for (const std::string& bad :
       std::vector<std::string>{"../x", "a/b", "", std::string("a\0b", 3), "..", "/etc/passwd"}) {
    EXPECT_TRUE(UnsafeStartCPUProfiler(*node.env, kCtx, bad).err) << bad;
    EXPECT_TRUE(UnsafeWriteHeapProfile(*node.env, kCtx, bad).err) << bad;
  }
  // Nothing to stop: none of the refused names has started a profile.
  EXPECT_EQ(UnsafeStopCPUProfiler(*node.env, kCtx).err.Text(), "invalid argument");

  ASSERT_FALSE(UnsafeStartCPUProfiler(*node.env, kCtx, "cpu.prof").err);
  // Just one CPU profile can run at a time. The refused second start leaves the first running, so
  // the stop below succeeds once and then fails.
  EXPECT_EQ(UnsafeStartCPUProfiler(*node.env, kCtx, "other.prof").err.Text(), "cpu profiling already in use");
  ASSERT_FALSE(UnsafeStopCPUProfiler(*node.env, kCtx).err);
  EXPECT_TRUE(UnsafeStopCPUProfiler(*node.env, kCtx).err);
  ASSERT_FALSE(UnsafeWriteHeapProfile(*node.env, kCtx, "heap.prof").err);

  for (const char* name : {"cpu.prof", "heap.prof"}) {
    struct stat st{};
    // lstat describes the entry itself rather than what a link points to, and the mask drops the
    // file type bits, leaving the owner's read and write permission.
    ASSERT_EQ(::lstat((node.env->ProfileDir + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_GT(st.st_size, 0) << name;
  }
  // A symbolic link in the profile directory is not followed.
  const std::string target = node.Dir() + "/victim";
  // The known content lets the last check notice a write through the link even if the route had
  // reported an error.
  ASSERT_FALSE(os::WriteFile(target, "keep", 0644));
  ASSERT_EQ(::symlink(target.c_str(), (node.env->ProfileDir + "/link").c_str()), 0);
  EXPECT_TRUE(UnsafeWriteHeapProfile(*node.env, kCtx, "link").err);
  EXPECT_EQ(os::ReadFile(target).value, "keep");
}

TEST(ChartRoutes, BothArgumentsAreRequired) {
  TestNode node;
  int calls = 0;
  // Counts the calls, to show that a missing argument is refused before the chart function runs.
  node.env->GraphByHeightAndDuration = [&](int64_t, int64_t) -> errors::Result<consensus::chart::ResultGraph> {
    ++calls;
    return consensus::chart::ResultGraph{};
  };
  EXPECT_TRUE(GetGraphByHeightAndDuration(*node.env, kCtx, 3, std::nullopt).err);
  EXPECT_TRUE(GetGraphByHeightAndDuration(*node.env, kCtx, std::nullopt, 5).err);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(GetGraphByHeightAndDuration(*node.env, kCtx, 3, 5).err);
  EXPECT_EQ(calls, 1);
}

// A websocket connection as the handlers see it, whose writes the test
// can refuse (a full write queue).
class FakeConn final : public lib::types::WSRPCConnection {
 public:
  explicit FakeConn(const amino::Codec& cdc) : cdc_(cdc) {}
  const amino::Codec& Codec() const override { return cdc_; }
  sync::Context Context() const override { return ctx_; }
  std::string GetRemoteAddr() const override { return "127.0.0.1:5555"; }
  bool TryWriteRPCResponse(const lib::types::RPCResponse& resp) override {
    // Atomic because the test flips the flag while events may be under delivery on another thread.
    if (refuse.load()) {
      (void)refused.TrySend(1);  // the test counts refusals, at most 10000
      return false;
    }
    // A full queue gives false, which the caller sees as one more refused write.
    return written.TrySend(resp);
  }
  // Takes no notice of `refuse`, so a response sent this way is not dropped by the simulated busy
  // state.
  void WriteRPCResponse(const lib::types::RPCResponse& resp) override { written.Send(resp); }

  std::atomic<bool> refuse{false};
  sync::Queue<lib::types::RPCResponse> written{10000};
  sync::Queue<int> refused{10000};

 private:
  // Held by reference: the codec, owned by the test's node, must outlive this connection.
  const amino::Codec& cdc_;
  sync::Context ctx_ = sync::Context::Background().WithCancel();
};

// Waits up to ten seconds for one item. On timeout it records a failure and returns an empty T
// rather than stopping the test, so callers must cope with a default value.
template <class T>
T Next(const sync::Queue<T>& q) {
  sync::Select sel;
  std::optional<T> got;
  sel.Receive(q, got);
  sel.Timeout(std::chrono::seconds(10));
  sel.Run();
  EXPECT_TRUE(got) << "nothing arrived";
  return got.value_or(T{});
}

// Returns void because ASSERT_FALSE needs it. A failed publish leaves this helper only; the
// calling test goes on.
void PublishTx(cv::EventBus& bus, int64_t height) {
  cv::EventDataTx ev;
  ev.TxResult.Height = height;
  ASSERT_FALSE(bus.PublishEventTx(ev));
}

TEST(SubscribeRoute, ABusyConnectionDropsEventsAndKeepsTheSubscription) {
  TestNode node;
  auto conn = std::make_shared<FakeConn>(*node.cdc);
  lib::types::RPCRequest req;
  req.ID = lib::types::JSONRPCIntID(42);
  Ctx ctx;
  ctx.JSONReq = &req;
  ctx.WSConn = conn;
  // rfind with position 0 tests for a prefix, as the parser's own text follows it. The failed
  // query leaves no subscription, so the next call starts clean.
  EXPECT_TRUE(Subscribe(*node.env, ctx, "cv.event = ").err.Text().rfind("failed to parse query: ", 0) == 0);
  ASSERT_FALSE(Subscribe(*node.env, ctx, "cv.event = 'Tx'").err);
  EXPECT_EQ(Subscribe(*node.env, ctx, "cv.event = 'Tx'").err.Text(), "already subscribed");

  conn->refuse = true;
  PublishTx(*node.bus, 1);
  PublishTx(*node.bus, 2);
  // Both refusals are awaited before writes are allowed again. Otherwise event 1 or 2 could still
  // get through, and the first written response would not be height 3.
  Next(conn->refused);
  Next(conn->refused);
  conn->refuse = false;
  PublishTx(*node.bus, 3);
  auto resp = Next(conn->written);
  EXPECT_EQ(resp.ID, req.ID);
  EXPECT_NE(resp.Result.find("\"height\":\"3\""), std::string::npos) << resp.Result;
  // The client is known to the bus by its remote address, so this is the FakeConn's fixed one.
  EXPECT_EQ(node.bus->NumClientSubscriptions("127.0.0.1:5555"), 1);

  ASSERT_FALSE(Unsubscribe(*node.env, ctx, "cv.event = 'Tx'").err);
  EXPECT_EQ(Unsubscribe(*node.env, ctx, "cv.event = 'Tx'").err.Text(), "subscription not found");
  EXPECT_EQ(UnsubscribeAll(*node.env, ctx).err.Text(), "subscription not found");
}

TEST(SubscribeRoute, AFullQueueEndsTheSubscriptionWithTheCapacityReason) {
  TestNode node;
  sync::Signal release;
  // Holds the delivery loop before its first event, so that the published events pile up in the
  // subscription's queue.
  node.env->Subscriptions->BeforeFirstForTesting = [release] { release.Wait(); };
  auto conn = std::make_shared<FakeConn>(*node.cdc);
  lib::types::RPCRequest req;
  req.ID = lib::types::JSONRPCStringID("sub");
  Ctx ctx;
  ctx.JSONReq = &req;
  ctx.WSConn = conn;
  ASSERT_FALSE(Subscribe(*node.env, ctx, "cv.event = 'Tx'").err);
  // The `<=` publishes one event more than the buffer holds, which is what overflows it.
  for (int i = 0; i <= subBufferSize; ++i) PublishTx(*node.bus, i + 1);
  // The 101st publish found the queue full; an unsubscribe-free publish
  // afterwards proves the loop has handled it.
  PublishTx(*node.bus, 500);
  // Released only after the overflow; earlier, the loop could drain the queue and the limit might
  // never be reached.
  release.Close();
  // Events queued before the cancellation may arrive first, so responses are read until the one
  // with an error.
  while (true) {
    auto resp = Next(conn->written);
    if (resp.Error) {
      EXPECT_EQ(resp.Error->Code, -32000);
      EXPECT_EQ(resp.Error->Data, "subscription was cancelled (reason: client is not pulling messages fast enough)");
      EXPECT_EQ(resp.ID, req.ID);
      break;
    }
    // Next returns an empty response on timeout, and one without an ID ends the loop here instead
    // of waiting again and again.
    if (!resp.ID) break;
  }
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::core
