// The information routes called in process on a test node: status,
// network, genesis, the application, validators, the chart, and the unsafe
// dialling and profiles.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "core/consensus/vestragraph/rpc/core/handlers.h"
#include "core/consensus/vestragraph/rpc/core/handlers_test.h"
#include "core/consensus/vestragraph/rpc/core/profiler.h"
#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/amino/json/json.h"
#include "libs/log/cv_logger.h"
#include "libs/log/filter.h"
#include "libs/os/os.h"

namespace zyx::vestragraph::rpc::core {
namespace {

namespace cv = ::zyx::vestragraph::types;
using testing_support::kCtx;
using testing_support::kHeightTooHigh;
using testnode::TestNode;

TEST(StatusRoute, FreshNodeValidatorOrNotAndFastSync) {
  TestNode node;
  auto st = Status(*node.env, kCtx);
  ASSERT_FALSE(st.err) << st.err.Text();
  EXPECT_EQ(st.value.SyncInfo.LatestBlockHeight, 0);
  EXPECT_TRUE(st.value.SyncInfo.LatestBlockHash.empty());
  EXPECT_TRUE(st.value.SyncInfo.LatestAppHash.empty());
  EXPECT_FALSE(st.value.SyncInfo.CatchingUp);
  EXPECT_EQ(st.value.ValidatorInfo.VotingPower, 10);
  EXPECT_EQ(st.value.ValidatorInfo.Address, cv::HexBytes(node.env->PubKey->Address()));

  TestNode outsider(false);
  EXPECT_EQ(Status(*outsider.env, kCtx).value.ValidatorInfo.VotingPower, 0);

  // While fast syncing the block store's height counts, not the core's.
  node.StoreBlocks(5);
  node.reactor->syncing = true;
  st = Status(*node.env, kCtx);
  ASSERT_FALSE(st.err) << st.err.Text();
  EXPECT_EQ(st.value.SyncInfo.LatestBlockHeight, 5);
  EXPECT_TRUE(st.value.SyncInfo.CatchingUp);
  EXPECT_EQ(st.value.SyncInfo.LatestBlockHash, testnode::Blk(5)->Hash());
  EXPECT_EQ(st.value.SyncInfo.LatestAppHash, cv::HexBytes(std::vector<uint8_t>{5}));
  EXPECT_EQ(st.value.ValidatorInfo.VotingPower, 0);  // the core knows validators at its own height only
}

// The key's address is kept between calls: a key put in its place, a key
// made anew where a freed one was, and the first key back each give their
// own address.
TEST(StatusRoute, TheAddressFollowsTheNodeKey) {
  TestNode node;
  const crypto::PubKeyPtr first = node.env->PubKey;
  for (int seed : {1, 9, 3, 9, 1}) {
    for (int fresh = 0; fresh < 2; ++fresh) {
      node.env->PubKey =
          seed == 1 && fresh == 0 ? first : cv::testing::KeyFromSeed(static_cast<uint8_t>(seed))->PubKey();
      auto st = Status(*node.env, kCtx);
      ASSERT_FALSE(st.err) << st.err.Text();
      EXPECT_EQ(st.value.ValidatorInfo.Address, cv::HexBytes(node.env->PubKey->Address())) << seed;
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
  const auto fresh_thread = [&] {
    std::string text;
    std::thread([&] { text = amino::json::MustMarshalJSON(*node.cdc, errors::Must(Status(*node.env, kCtx))); }).join();
    return text;
  };
  node.StoreBlocks(5);
  // Each state after the full one: the node info gone or emptied, the
  // height back to none, the key another.
  using Change = std::function<void()>;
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
    ASSERT_EQ(before.NodeInfo.Moniker, long_text);
    ASSERT_FALSE(before.SyncInfo.LatestBlockHash.empty());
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
  ctypes::TakeStatusRoom(taken);
  EXPECT_TRUE(taken.NodeInfo.Moniker.empty());
  EXPECT_GE(taken.NodeInfo.Moniker.capacity(), long_text.size());
  EXPECT_EQ(taken.ValidatorInfo.PubKey, nullptr);
}

TEST(StatusRoute, FastSyncOnAnEmptyStoreIsHeightZero) {
  TestNode node;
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
  EXPECT_EQ(net.value.NPeers, 0);

  EXPECT_EQ(Genesis(*node.env, kCtx).value.Genesis->ChainID, "test-chain");
  auto info = ABCIInfo(*node.env, kCtx);
  ASSERT_FALSE(info.err) << info.err.Text();
  auto query = ABCIQuery(*node.env, kCtx, "", cv::HexBytes(std::vector<uint8_t>{'k'}), 0, false);
  ASSERT_FALSE(query.err) << query.err.Text();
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
  struct Lines final : log::Writer {
    std::string text;
    errors::Error Write(std::string_view bytes) override {
      text.append(bytes);
      return {};
    }
  };
  const auto clock = [] { return log::LocalTime{2026, 12, 20, 9, 5, 7, 42}; };
  const std::string head = "I[2026-12-20|09:05:07.042] ABCIQuery                                    module=rpc ";
  struct Case {
    std::string path;
    std::vector<uint8_t> data;
    std::string line;  // after the head
    std::string json;  // the JSON log form's record
  };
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
  const std::shared_ptr<const Environment> env = node.env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const bool later : {false, true}) {
      auto lines = std::make_shared<Lines>();
      auto json = std::make_shared<Lines>();
      for (const bool as_json : {false, true}) {
        node.env->Logger =
            (as_json ? log::NewCVJSONLogger(json) : log::NewCVLogger(lines, clock)).With({"module", "rpc"});
        if (later) {
          std::optional<Result<ctypes::ResultABCIQueryShared>> got;
          ABCIQueryThen(env, c.path, cv::HexBytes(c.data), 0, false,
                        [&](Result<ctypes::ResultABCIQueryShared> r) { got = std::move(r); });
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

  auto dropped = std::make_shared<Lines>();
  node.env->Logger = log::NewFilter(log::NewCVLogger(dropped, clock), {log::AllowError()});
  ASSERT_FALSE(ABCIQuery(*node.env, kCtx, "", cv::HexBytes(std::vector<uint8_t>{'k'}), 0, false).err);
  EXPECT_EQ(dropped->text, "");
}

TEST(ValidatorsRoute, PagesOfTheNextHeightsSet) {
  TestNode node;
  auto all = Validators(*node.env, kCtx, std::nullopt, 0, 0);
  ASSERT_FALSE(all.err) << all.err.Text();
  EXPECT_EQ(all.value.BlockHeight, 1);
  EXPECT_EQ(all.value.Validators.size(), 4u);

  auto page2 = Validators(*node.env, kCtx, std::nullopt, 2, 3);
  ASSERT_FALSE(page2.err) << page2.err.Text();
  ASSERT_EQ(page2.value.Validators.size(), 1u);
  EXPECT_EQ(page2.value.Validators[0]->Address, all.value.Validators[3]->Address);
  EXPECT_EQ(Validators(*node.env, kCtx, std::nullopt, 3, 3).err.Text(), "page should be within [0, 2] range, given 3");
  EXPECT_EQ(Validators(*node.env, kCtx, 2, 0, 0).err.Text(), kHeightTooHigh);

  auto params = ConsensusParams(*node.env, kCtx, std::nullopt);
  ASSERT_FALSE(params.err) << params.err.Text();
  EXPECT_EQ(params.value.BlockHeight, 1);
}

TEST(UnsafeRoutes, DialingNeedsAddressesAndPersistentRecordsFirst) {
  TestNode node;
  EXPECT_EQ(UnsafeDialPeers(*node.env, kCtx, {}, false).err.Text(), "no peers provided");
  EXPECT_EQ(UnsafeDialSeeds(*node.env, kCtx, {}).err.Text(), "no seeds provided");
  auto r = UnsafeDialPeers(*node.env, kCtx, {"a@1.2.3.4:1", "b@1.2.3.4:2"}, true);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value.Log, "Dialing peers in progress. See /net_info for details");
  EXPECT_EQ(node.peers->calls, (std::vector<std::string>{"persistent 2", "dial 2"}));
}

TEST(UnsafeRoutes, ProfilesOnlyUnderPlainNamesInTheProfileDirectory) {
  TestNode node;
  for (const std::string& bad :
       std::vector<std::string>{"../x", "a/b", "", std::string("a\0b", 3), "..", "/etc/passwd"}) {
    EXPECT_TRUE(UnsafeStartCPUProfiler(*node.env, kCtx, bad).err) << bad;
    EXPECT_TRUE(UnsafeWriteHeapProfile(*node.env, kCtx, bad).err) << bad;
  }
  EXPECT_EQ(UnsafeStopCPUProfiler(*node.env, kCtx).err.Text(), "invalid argument");

  ASSERT_FALSE(UnsafeStartCPUProfiler(*node.env, kCtx, "cpu.prof").err);
  EXPECT_EQ(UnsafeStartCPUProfiler(*node.env, kCtx, "other.prof").err.Text(), "cpu profiling already in use");
  ASSERT_FALSE(UnsafeStopCPUProfiler(*node.env, kCtx).err);
  EXPECT_TRUE(UnsafeStopCPUProfiler(*node.env, kCtx).err);
  ASSERT_FALSE(UnsafeWriteHeapProfile(*node.env, kCtx, "heap.prof").err);

  for (const char* name : {"cpu.prof", "heap.prof"}) {
    struct stat st{};
    ASSERT_EQ(::lstat((node.env->ProfileDir + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_GT(st.st_size, 0) << name;
  }
  // A symbolic link in the profile directory is not followed.
  const std::string target = node.Dir() + "/victim";
  ASSERT_FALSE(os::WriteFile(target, "keep", 0644));
  ASSERT_EQ(::symlink(target.c_str(), (node.env->ProfileDir + "/link").c_str()), 0);
  EXPECT_TRUE(UnsafeWriteHeapProfile(*node.env, kCtx, "link").err);
  EXPECT_EQ(os::ReadFile(target).value, "keep");
}

TEST(ChartRoutes, BothArgumentsAreRequired) {
  TestNode node;
  int calls = 0;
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

}  // namespace
}  // namespace zyx::vestragraph::rpc::core
