/*
 * Checks log matching in three layers: FilterLogs over plain lists, bloomFilter over hand-filled
 * blooms, and Filter::Logs against an in-memory FakeBackend. The range tests set up heights, logs
 * and failures on the fake, run a query, then compare the logs, the error text or the recorded
 * backend calls. Recorded calls show which blocks were visited and which log requests the bloom
 * spared. The last test covers how JSON criteria are parsed, including the error texts.
 */
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filter.h"

#include <gtest/gtest.h>

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/criteria.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filters_test.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {
namespace {

using namespace testing_support;
using Topics = std::vector<std::vector<ethlib::Hash>>;

// Turns the kept pointers back into positions in logs. The subtraction is valid because FilterLogs
// returns the very pointers it was given and they all point into one vector.
std::vector<size_t> Kept(const std::vector<ethlib::Log>& logs, std::optional<int64_t> from, std::optional<int64_t> to,
                         const std::vector<ethlib::Address>& addrs, const Topics& topics) {
  std::vector<const ethlib::Log*> in;
  for (const auto& l : logs) in.push_back(&l);
  std::vector<size_t> out;
  for (const auto* p : FilterLogs(in, from, to, addrs, topics)) out.push_back(static_cast<size_t>(p - logs.data()));
  return out;
}

TEST(FilterLogs, BlockBoundsAddressesAndTopics) {
  const auto A = Topic(0xa), B = Topic(0xb), C = Topic(0xc), D = Topic(0xd), X = Topic(0x1), Y = Topic(0x2);
  const std::vector<ethlib::Log> logs = {
      MakeLog(1, {A, X, C}, 7),     // 0
      MakeLog(2, {A, Y, B, D}, 7),  // 1
      MakeLog(1, {A, X}, 7),        // 2: too few topics for three positions
      MakeLog(2, {B, X, C}, 7),     // 3
  };
  // Each case lists the indices it expects, so input order is checked along with membership. All
  // logs sit at block 7, so "from 8" and "to 6" each miss by one block.
  struct Case {
    const char* what;
    std::optional<int64_t> from, to;
    std::vector<ethlib::Address> addrs;
    Topics topics;
    std::vector<size_t> kept;
  } cases[] = {
      {"from 7 to 7", 7, 7, {}, {}, {0, 1, 2, 3}},
      {"from 8", 8, std::nullopt, {}, {}, {}},
      {"to 6", std::nullopt, 6, {}, {}, {}},
      {"latest bounds restrict nothing", -1, -1, {}, {}, {0, 1, 2, 3}},
      {"pending bounds restrict nothing", -2, -2, {}, {}, {0, 1, 2, 3}},
      {"topics [[A], [], [B, C]]", std::nullopt, std::nullopt, {}, {{A}, {}, {B, C}}, {0, 1}},
      {"one address", std::nullopt, std::nullopt, {Addr(1)}, {}, {0, 2}},
      {"either address", std::nullopt, std::nullopt, {Addr(3), Addr(2)}, {}, {1, 3}},
      {"address and topic", std::nullopt, std::nullopt, {Addr(2)}, {{B}}, {3}},
  };
  for (const auto& c : cases) EXPECT_EQ(Kept(logs, c.from, c.to, c.addrs, c.topics), c.kept) << c.what;
}

// A bloom may answer true for an absent item, so the cases that expect false depend on the bits of
// these particular addresses and topics. Changing the values could make one of them fail without
// any fault in the filter.
TEST(BloomFilter, ItemsInTheBloom) {
  ethlib::Bloom zero{};
  ethlib::Bloom bloom{};
  ethlib::BloomAdd(bloom, Addr(1));
  ethlib::BloomAdd(bloom, Topic(0xa));
  struct Case {
    const char* what;
    const ethlib::Bloom* bloom;
    std::vector<ethlib::Address> addrs;
    Topics topics;
    bool want;
  } cases[] = {
      {"nothing asked, zero bloom", &zero, {}, {}, true},
      {"one address, zero bloom", &zero, {Addr(1)}, {}, false},
      {"address present", &bloom, {Addr(1)}, {}, true},
      {"one of two addresses present", &bloom, {Addr(9), Addr(1)}, {}, true},
      {"address absent", &bloom, {Addr(9)}, {}, false},
      {"topic present, wildcard first", &bloom, {}, {{}, {Topic(0xa)}}, true},
      {"topic absent", &bloom, {}, {{Topic(0xb)}}, false},
      {"address present, topic absent", &bloom, {Addr(1)}, {{Topic(0xb)}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(bloomFilter(*c.bloom, c.addrs, c.topics), c.want) << c.what;
  // The precomputed bits agree with the library's bloom test.
  for (uint8_t b = 0; b < 40; ++b) {
    // Covers both outcomes: Addr(1) was added above, and the others show whatever the library
    // says, chance hits included.
    EXPECT_EQ(bloomFilter(bloom, {Addr(b)}, {}), ethlib::BloomTest(bloom, Addr(b))) << int(b);
  }
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty backend. Run
// uses a log limit and a block limit of 100 unless told otherwise.
struct RangeFixture : ::testing::Test {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  errors::Result<std::vector<ethlib::Log>> Run(int64_t from, int64_t to, std::vector<ethlib::Address> addrs = {},
                                               Topics topics = {}, int log_limit = 100, int64_t block_limit = 100) {
    auto f = Filter::NewRangeFilter(log::Logger(), backend, from, to, std::move(addrs), std::move(topics));
    return f.Logs(sync::Context::Background(), log_limit, block_limit);
  }
};

TEST_F(RangeFixture, BoundsResolveAgainstTheHead) {
  backend->head = 50;
  backend->AddLogs(1, {MakeLog(1, {Topic(1)})});
  backend->AddLogs(50, {MakeLog(2, {Topic(2)})});
  // The filter is kept in a variable instead of going through Run, because the resolved bounds are
  // read from it after the query.
  auto f = Filter::NewRangeFilter(log::Logger(), backend, 0, 0, {}, {});
  auto r = f.Logs(sync::Context::Background(), 100, 100);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(f.Criteria().FromBlock, 1);
  EXPECT_EQ(f.Criteria().ToBlock, 1);
  ASSERT_EQ(r.value.size(), 1u);
  // MakeLog left the block at 0; the 1 was stamped by AddLogs.
  EXPECT_EQ(r.value[0].BlockNumber, 1u);

  auto latest = Filter::NewRangeFilter(log::Logger(), backend, -1, -1, {}, {});
  r = latest.Logs(sync::Context::Background(), 100, 100);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(latest.Criteria().FromBlock, 50);
  EXPECT_EQ(latest.Criteria().ToBlock, 50);
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0].Address, Addr(2));

  // From beyond the head: nothing, no error.
  r = Run(60, -1);
  ASSERT_FALSE(r.err);
  EXPECT_TRUE(r.value.empty());
}

TEST_F(RangeFixture, CapsAndErrors) {
  backend->head = 200;
  // The distance is 100 here and 101 on the next line, which puts the two calls on either side of
  // the limit.
  EXPECT_FALSE(Run(1, 101).err);
  EXPECT_EQ(Run(1, 102).err.Text(), "maximum [from, to] blocks distance: 100");

  backend->head = 10;
  // Block 3 alone fills the log limit exactly, which still succeeds; the single log added to block
  // 4 below makes 101 and fails the query.
  std::vector<ethlib::Log> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(MakeLog(1, {}));
  backend->AddLogs(3, hundred);
  auto r = Run(1, 10);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value.size(), 100u);
  backend->AddLogs(4, {MakeLog(1, {})});
  EXPECT_EQ(Run(1, 10).err.Text(), "query returned more than 100 results");

  backend->failing_logs.insert(7);
  // Blocks 5 and 6 are empty, so block 7 is the first to fail. The text shows both prefixes, the
  // inner one from blockLogs and the outer one from Logs.
  EXPECT_EQ(Run(5, 8).err.Text(), "failed to fetch block by number 7: failed to fetch logs block number 7: node down");
  // A bloom that cannot match spares the log request of that block.
  backend->log_calls.clear();
  // Block 7 is still set to fail, but its zero bloom rules out Addr(9), so the failing request is
  // never made.
  r = Run(5, 8, {Addr(9)});
  ASSERT_FALSE(r.err);
  EXPECT_TRUE(backend->log_calls.empty());
  // Bloom failures come back unchanged.
  EXPECT_EQ(Run(9, 12).err.Text(), "height beyond the head");

  backend->no_head = true;
  r = Run(1, 2);
  ASSERT_FALSE(r.err);
  EXPECT_TRUE(r.value.empty());
}

TEST_F(RangeFixture, OverhangPastTheHeadIsCut) {
  backend->head = 5;
  // Without this flag the fake would return an error at height 6 and the walk would never reach
  // the cut.
  backend->blooms_past_head = true;
  // A block limit above 600 lets the range reach past head + 600: the walk
  // stops there.
  auto r = Run(1, 5000, {}, {}, 100, 10000);
  ASSERT_FALSE(r.err) << r.err.Text();
  // The head of 5 plus 600 gives 605 as the last height, and starting from 1 that makes 605 bloom
  // requests.
  ASSERT_EQ(backend->bloom_calls.size(), 605u);
  EXPECT_EQ(backend->bloom_calls.back(), 605);
}

TEST_F(RangeFixture, BlockHashQuery) {
  backend->head = 9;
  backend->AddLogs(4, {MakeLog(1, {Topic(1)}), MakeLog(2, {Topic(2)})});
  backend->by_hash[Topic(0x44)] = 4;
  LogCriteria c;
  c.BlockHash = Topic(0x44);
  c.Addresses = {Addr(2)};
  // Both limits are 1. The block holds two logs, but the address leaves one of them.
  auto r = Filter::NewBlockFilter(log::Logger(), backend, c).Logs(sync::Context::Background(), 1, 1);
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0].Address, Addr(2));

  c.BlockHash = Topic(0x55);
  EXPECT_EQ(Filter::NewBlockFilter(log::Logger(), backend, c).Logs(sync::Context::Background(), 1, 1).err.Text(),
            "unknown block header 0x5555555555555555555555555555555555555555555555555555555555555555");
  // The zero hash is a range query over the latest block.
  c.BlockHash = ethlib::Hash{};
  // The address left from the first query would drop the log of Addr(3) added below.
  c.Addresses = {};
  backend->AddLogs(9, {MakeLog(3, {})});
  r = Filter::NewBlockFilter(log::Logger(), backend, c).Logs(sync::Context::Background(), 100, 100);
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0].BlockNumber, 9u);
}

TEST(ParseLogCriteria, Forms) {
  // The adjacent raw strings join into one JSON object. "latest" is read as -1, the single address
  // becomes a list of one, and a null position becomes an empty one.
  auto c = ParseLogCriteria(
      R"({"fromBlock":"latest","toBlock":"0x5","address":"0x0101010101010101010101010101010101010101",)"
      R"("topics":[null,"0x0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a",)"
      R"(["0x0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",null]]})");
  ASSERT_FALSE(c.err) << c.err.Text();
  EXPECT_EQ(c.value.FromBlock, -1);
  EXPECT_EQ(c.value.ToBlock, 5);
  EXPECT_EQ(c.value.Addresses, std::vector<ethlib::Address>{Addr(1)});
  ASSERT_EQ(c.value.Topics.size(), 3u);
  EXPECT_TRUE(c.value.Topics[0].empty());
  EXPECT_EQ(c.value.Topics[1], std::vector<ethlib::Hash>{Topic(0xa)});
  EXPECT_TRUE(c.value.Topics[2].empty());  // a null alternative matches anything

  const std::pair<const char*, const char*> bad[] = {
      {R"({"blockHash":"0x0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a","fromBlock":"0x1"})",
       "cannot specify both BlockHash and FromBlock/ToBlock, choose one or the other"},
      {R"({"address":["0x01", 5]})", "invalid address at index 0: "},
      {R"({"address":7})", "invalid addresses in query"},
      {R"({"topics":[5]})", "invalid topic(s)"},
  };
  for (const auto& [text, want] : bad) {
    auto r = ParseLogCriteria(text);
    // Only the beginning is compared, because the text for a bad address goes on after the colon
    // with further detail.
    EXPECT_EQ(r.err.Text().substr(0, std::string(want).size()), want) << text;
  }
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
