// Real processes killed without warning: rounds in which a validator drawn
// from a seed is killed with `kill -9` together with its application while
// the others go on, then started again over what was on disk. Afterwards
// every node holds the same block at every height. About 30 s a round;
// `make soak SOAK_ROUNDS=N` runs N (ZYX_SOAK_ROUNDS, 2 by default). The seed
// is printed; ZYX_CRASH_SEED replays one.
//
// Disabled in `make e2e` while it still finds a fork: a validator that
// fast-synced a few blocks and committed the next ones through consensus
// commits another block than its peers some blocks later (seed 143579382:
// node 3 synced 4-9, agreed on 10-13, made its own 14). `make soak` runs it.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "chain/e2e/testnet.h"
#include "libs/testsupport/sanitizers.h"

namespace zyx::chain::e2e {
namespace {

using namespace std::chrono_literals;

class CrashRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zyx-crash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    guard_ = std::make_unique<Guard>(dir_ + "/logs");
  }
  void TearDown() override {
    if (net_) static_cast<void>(net_->StopAll());
    guard_.reset();
    if (HasFailure()) {
      std::cerr << "the run's files and logs stay in " << dir_ << "\n";
    } else {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  // The block hash node i serves at the height; empty when it has none.
  std::string BlockHash(int i, int64_t h) {
    auto body = net_->Get(i, "/block?height=" + std::to_string(h));
    if (!body.ok()) return "";
    const auto j = nlohmann::json::parse(body.value, nullptr, false);
    if (j.is_discarded()) return "";
    const auto& result = j.contains("result") ? j["result"] : j;
    if (!result.contains("block_hash") || !result["block_hash"].is_string()) return "";
    return result["block_hash"].get<std::string>();
  }

  std::string dir_;
  std::unique_ptr<Guard> guard_;
  std::unique_ptr<Testnet> net_;
};

TEST_F(CrashRestart, DISABLED_KilledValidatorsComeBackOnTheSameChain) {
  if (testsupport::UnderAddressSanitizer() || testsupport::UnderThreadSanitizer()) {
    GTEST_SKIP() << "four nodes and their applications under the sanitizers run too slowly for these rounds";
  }
  int rounds = 2;
  if (const char* r = std::getenv("ZYX_SOAK_ROUNDS")) rounds = std::max(1, std::atoi(r));
  uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("ZYX_CRASH_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf(
      "crash rounds: %d, seed %llu (ZYX_CRASH_SEED replays it)\n", rounds, static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);

  Options opt;
  opt.app = ZYX_E2E_APP;
  net_ = std::make_unique<Testnet>(
      Programs{ZYX_BINARY, ZYXAPP_BINARY, ZYXCLI_BINARY, ""}, *guard_, dir_ + "/net", opt, FindFreePorts(5));
  ASSERT_FALSE(net_->Generate()) << guard_->Tails({"testnet"});
  ASSERT_FALSE(net_->StartAll()) << net_->AllTails();
  ASSERT_FALSE(net_->WaitHeights(3, 60s)) << net_->AllTails();

  for (int round = 1; round <= rounds; ++round) {
    const int v = static_cast<int>(rng() % 4);
    const int other = (v + 1) % 4;
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round << " validator " << v);
    net_->Node(v)->Kill();
    if (Child* app = net_->App(v)) app->Kill();
    auto at = net_->Height(other);
    ASSERT_TRUE(at.ok()) << at.err.Text();
    ASSERT_FALSE(net_->WaitHeight(other, at.value + 3, 60s)) << "three of four stopped\n" << net_->AllTails();
    ASSERT_FALSE(net_->StartApp(v)) << net_->Tails(v);
    ASSERT_FALSE(net_->StartNode(v)) << net_->Tails(v);
    auto now = net_->Height(other);
    ASSERT_TRUE(now.ok()) << now.err.Text();
    auto err = net_->WaitHeights(now.value + 3, 120s);
    ASSERT_FALSE(err) << err.Text() << "\n" << net_->Tails(v);
  }

  int64_t top = INT64_MAX;
  for (int i = 0; i < 4; ++i) {
    auto h = net_->Height(i);
    ASSERT_TRUE(h.ok()) << h.err.Text();
    top = std::min(top, h.value);
  }
  for (int64_t h = 1; h <= top; ++h) {
    const std::string ref = BlockHash(0, h);
    ASSERT_FALSE(ref.empty()) << "node 0 has no block " << h;
    for (int i = 1; i < 4; ++i) EXPECT_EQ(BlockHash(i, h), ref) << "node " << i << " height " << h;
  }
  for (const auto& [name, code] : net_->StopAll()) EXPECT_EQ(code, 0) << name << "\n" << guard_->Tails({name});
}

}  // namespace
}  // namespace zyx::chain::e2e
