/*
 * Drives the watcher against two in-process nodes, one local and one guard, and checks its log
 * lines, queries and broadcasts. The fixture creates a key, points the global settings at both
 * nodes and scripts their answers; RunOnce then performs a single run with its output captured.
 * The last test goes through StartCron instead, with a clock moved by hand. Settings must be in
 * place before State is called, because the builder and context are made from them.
 */
#include "chain/cmd/zyxcli/cron.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <thread>

#include "chain/cmd/zyxcli/startup.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/sync/queue.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::zyxcli {
namespace {

namespace appnode = sdk::testutil::appnode;

// tm counts months from 0 and years from 1900, so 11 is December. The -1 leaves it to mktime to
// work out whether daylight saving applies.
cron::TimePoint LocalTime(int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 16;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::string StatusAt(int64_t height) {
  vestragraph::rpc::core::types::ResultStatus st;
  st.NodeInfo.Network = "zyx-1";
  st.SyncInfo.LatestBlockHeight = height;
  return errors::Must(amino::json::MarshalJSON(vestragraph::types::Cdc(), st));
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class CronTest : public ::testing::Test {
 protected:
  // Process-wide set-up, done once for the suite and not before each test.
  static void SetUpTestSuite() { Startup(); }

  void SetUp() override {
    // The settings registry belongs to the process, so it is cleared before and after each test to
    // keep values from leaking into the next.
    cli::Config().Reset();
    local_ = appnode::AppNode::Start();
    guard_ = appnode::AppNode::Start();
    std::istringstream none;
    sdk::client::input::Reader in(none);
    // The name, backend and directory have to agree with the settings made below, or the lookup of
    // "alice" by the transaction builder would search another keyring.
    auto kb = sdk::crypto::keys::NewKeyring("zyx", "test", home_.path(), in);
    ASSERT_FALSE(kb.err) << kb.err.Text();
    auto info = kb.value->CreateAccount(
        "alice",
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon "
        "abandon abandon about",
        "", "40718263", "44'/118'/0'/0/0", "secp256k1");
    ASSERT_FALSE(info.err) << info.err.Text();
    alice_ = info.value->GetAddress();
    // The account is set up on the guard node alone, the node the delegation is sent through.
    guard_->SetAccount(alice_, 7, 3);
    auto& cfg = cli::Config();
    cfg.Set("node", local_->Remote());
    cfg.Set("guard-node", guard_->Remote());
    cfg.Set("trust-node", true);
    cfg.Set("keyring-backend", "test");
    cfg.Set("home", home_.path());
    cfg.Set("from", "alice");
    cfg.Set("chain-id", "zyx-1");
    cfg.Set("broadcast-mode", "sync");
    cfg.Set("output", "json");
  }
  void TearDown() override { cli::Config().Reset(); }

  void Heights(int64_t local, int64_t guard) {
    local_->Node().Answer("status", StatusAt(local));
    guard_->Node().Answer("status", StatusAt(guard));
  }
  // Must spell the path exactly as GetValidatorInfoFromBlacklist does, height included; the
  // scripted answer and the recorded queries are both found by it.
  std::string BlackListPath(int64_t height) const {
    return "custom/punishment/blackList/" + validator_ + "/" + std::to_string(height);
  }
  // The default of 100 is the guard height the tests use, because the run asks at the guard's
  // height and not at the local one.
  void BlackList(const std::string& answer, int64_t height = 100) {
    guard_->AnswerQuery(
        BlackListPath(height), [answer](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes(answer)); });
  }
  CronState State() {
    std::istringstream none;
    auto s = NewCronState(none, validator_, "10zyx", AppCodec());
    EXPECT_FALSE(s.err) << s.err.Text();
    return s.value;
  }
  struct Ran {
    std::string out, err;
  };
  // Capturing works although the logs write to descriptors 1 and 2 directly, since gtest redirects
  // the descriptors themselves. The clock stands at 15:45:00, which makes the stamps predictable.
  Ran RunOnce(CronState& state) {
    auto clock = std::make_shared<cron::ManualClock>(LocalTime(15, 45, 0));
    CronLogs logs(clock);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    RunCronJob(state, logs);
    Ran r;
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
  }

  testsupport::TempDir home_;
  std::unique_ptr<appnode::AppNode> local_, guard_;
  sdk::types::AccAddress alice_;
  // Twenty equal bytes encoded as an operator address, so the text parses back when the run builds
  // its message.
  const std::string validator_ = sdk::types::ValAddress(std::vector<uint8_t>(20, 3)).String();
};

using testsupport::Contains;

TEST_F(CronTest, HeightsDecideWhetherTheRunGoesOn) {
  struct Case {
    int64_t local, guard;
    bool goes_on;
  };
  // The cases sit on both sides of the limit: 95 is exactly five behind 100, 94 is one too many,
  // and 120 is ahead of the guard.
  for (const Case& c : {Case{95, 100, true}, Case{94, 100, false}, Case{120, 100, true}}) {
    SCOPED_TRACE(c.local);
    // Queries recorded in the previous case would otherwise spoil the counts below.
    guard_->ClearRecords();
    Heights(c.local, c.guard);
    BlackList("{\"inBlackList\":\"0\"}");
    CronState state = State();
    Ran r = RunOnce(state);
    const std::string stamp = cron::LineLog::Stamp(LocalTime(15, 45, 0));
    EXPECT_TRUE(Contains(
        r.err, stamp + "zyxcli cron start. local height=" + std::to_string(c.local) + ", guard node height=100\n"))
        << r.err;
    if (c.goes_on) {
      EXPECT_EQ(guard_->Queries(BlackListPath(100)).size(), 1u);
      EXPECT_TRUE(
          Contains(r.err, "zyxcli cron start. get validator [" + validator_ + "] status [0] from guard node\n"));
    } else {
      // A run turned away by the heights must not reach the black-list query at all.
      EXPECT_TRUE(guard_->Queries().empty());
      EXPECT_TRUE(Contains(r.err, stamp + "zyxcli cron start. compNodeStatus : Waiting for node sync ...\n")) << r.err;
    }
    // Even in the cases that go on, the black-list query belongs to the guard, so the local node
    // sees none.
    EXPECT_TRUE(local_->Queries().empty());
  }
  // A node that does not answer its status: the same line with its error.
  local_->Node().AnswerError("status", -32603, "Internal error", "down");
  CronState state = State();
  EXPECT_TRUE(Contains(RunOnce(state).err, "zyxcli cron start. compNodeStatus : ")) << "";
}

TEST_F(CronTest, ValueTwoDelegatesThroughTheGuardNodeWithoutAQuestion) {
  Heights(95, 100);
  BlackList("{\"inBlackList\":\"2\"}");
  CronState state = State();
  // Kept to show after the run that the guard's client was taken out again.
  const auto local_client = state.ctx.Client;
  Ran r = RunOnce(state);
  EXPECT_TRUE(Contains(r.err, "zyxcli cron start. now is send staking delegate tx to guard node\n")) << r.err;
  EXPECT_FALSE(Contains(r.err, "[y/N]")) << r.err;
  EXPECT_EQ(state.ctx.Client, local_client);
  EXPECT_TRUE(local_->Broadcasts().empty());
  const auto sent = guard_->Broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "broadcast_tx_sync");
  sdk::auth::types::StdTx tx;
  // The broadcast bytes are decoded with the application codec, so the checks below see what was
  // really sent and not what the job meant to send.
  ASSERT_FALSE(AppCodec()->UnmarshalBinaryLengthPrefixed(sent[0].tx, &tx));
  ASSERT_EQ(tx.Msgs.size(), 1u);
  const auto* d = dynamic_cast<const sdk::staking::types::MsgDelegate*>(tx.Msgs[0].get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->DelegatorAddress, alice_);
  EXPECT_EQ(d->ValidatorAddress.String(), validator_);
  EXPECT_EQ(d->Amount.String(), "10zyx");

  // A bad amount shows only now, as a failed send; two blanks before the error.
  state.amount = "ten";
  r = RunOnce(state);
  EXPECT_TRUE(Contains(r.err, "zyxcli cron start. send staking delegate tx to guard node failed. error:  ")) << r.err;
  EXPECT_EQ(state.ctx.Client, local_client);
}

TEST_F(CronTest, OtherValuesAndBadAnswersSendNothing) {
  Heights(100, 100);
  CronState state = State();
  const auto local_client = state.ctx.Client;
  // The numbers are quoted because amino JSON writes 64-bit integers as strings.
  for (const char* answer : {"{\"inBlackList\":\"0\"}", "{\"inBlackList\":\"1\"}"}) {
    SCOPED_TRACE(answer);
    BlackList(answer);
    Ran r = RunOnce(state);
    EXPECT_FALSE(Contains(r.err, "now is send")) << r.err;
    EXPECT_EQ(state.ctx.Client, local_client);
  }
  // An answer that does not decode is a failed query: reported, value 0.
  BlackList("{\"inBlackList\":0}");
  // The bare 0 is refused for want of quotes. The report goes to standard output, unlike the other
  // lines of a run, hence the check on r.out.
  Ran r = RunOnce(state);
  EXPECT_TRUE(Contains(r.out, "zyxcli cron start. getValidatorInfoFromBlacklist query failed, could not resolve:  "))
      << r.out;
  EXPECT_EQ(state.ctx.Client, local_client);
  // A query the node refuses: the same line.
  guard_->AnswerQuery(BlackListPath(100), [](const appnode::Query&) {
    return appnode::QueryAnswer::Error(1, "punishment", "no such validator");
  });
  r = RunOnce(state);
  EXPECT_TRUE(Contains(r.out, "could not resolve:  no such validator")) << r.out;
  EXPECT_TRUE(guard_->Broadcasts().empty());
  EXPECT_EQ(state.ctx.Client, local_client);
}

// Moves the clock from 15:44:44 to 15:44:59, 15:45:00 and 15:46:00; the last two steps should each
// give one run.
TEST_F(CronTest, ScheduledRunsStartAtSecondZeroOncePerMinute) {
  Heights(95, 100);
  BlackList("{\"inBlackList\":\"2\"}");
  auto clock = std::make_shared<cron::ManualClock>(LocalTime(15, 44, 44));
  sync::Signal stop;
  sync::Queue<int> runs(8);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // StartCron blocks until the signal closes, so it needs a thread of its own. The lambda borrows
  // clock, stop and runs by reference, and the join below has to come before they go out of scope.
  std::thread t([&] { EXPECT_FALSE(StartCron(State(), clock, stop, [&] { runs.Send(1); })); });
  // The clock may move only once the scheduler is asleep on it; otherwise the step could come
  // before the scheduler has worked out its next wake-up, and the run would be missed.
  ASSERT_TRUE(clock->WaitForSleeper());
  clock->Set(LocalTime(15, 44, 59));
  ASSERT_TRUE(clock->WaitForSleeper());
  // One second before the minute no node has been asked for its status, so no run has begun.
  EXPECT_TRUE(local_->Node().Requests("status").empty());
  clock->Set(LocalTime(15, 45, 0));
  // Waits for the signal sent as the run ends. Moving the clock on earlier could find the first
  // run still busy, and the second would be skipped.
  EXPECT_TRUE(runs.Receive().has_value());
  ASSERT_TRUE(clock->WaitForSleeper());
  clock->Set(LocalTime(15, 46, 0));
  EXPECT_TRUE(runs.Receive().has_value());
  stop.Close();
  t.join();
  static_cast<void>(::testing::internal::GetCapturedStdout());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // One delegation per run: the watcher keeps no memory of having delegated, so a status that
  // stays at 2 leads to another broadcast a minute later.
  EXPECT_EQ(guard_->Broadcasts().size(), 2u);
  EXPECT_TRUE(Contains(err, cron::LineLog::Stamp(LocalTime(15, 45, 0)) + "zyxcli cron start. local height=95")) << err;
  EXPECT_TRUE(Contains(err, cron::LineLog::Stamp(LocalTime(15, 46, 0)) + "zyxcli cron start. local height=95")) << err;
}

}  // namespace
}  // namespace zyx::zyxcli
