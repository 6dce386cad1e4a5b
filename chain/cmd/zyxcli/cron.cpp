/*
 * Runs the validator watcher: StartCron puts the state on the heap, schedules RunCronJob on it and
 * blocks until told to stop. A run goes through three steps, and an earlier one can end it:
 * CompNodeStatus yields the guard height, GetValidatorInfoFromBlacklist reads the status at that
 * height, and SendStakingDelegateTx delegates. Between the first step and the end of the run the
 * shared context's client is the guard node's, so the later two steps need no node argument. A
 * failed run is reported and leaves the schedule in place.
 */
#include "chain/cmd/zyxcli/cron.h"

#include <unistd.h>

#include <cerrno>

#include <string_view>
#include <utility>

#include "chain/x/punishment/types/types.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::zyxcli {
namespace {

namespace authutils = sdk::auth::client::utils;

constexpr char kLogStatusFailed[] = "zyxcli cron start. compNodeStatus :";
constexpr char kLogSending[] = "zyxcli cron start. now is send staking delegate tx to guard node";
// Ends in a blank, and the caller adds another before the error, so the line shows two. The tests
// expect exactly that, as they do for kBlacklistFailed.
constexpr char kLogSendFailed[] = "zyxcli cron start. send staking delegate tx to guard node failed. error: ";
constexpr char kBlacklistFailed[] =
    "zyxcli cron start. getValidatorInfoFromBlacklist query failed, could not resolve: ";

// A text and an error as the standard log prints them: one blank between.
std::string CronLine(std::string_view text, const errors::Error& err) { return std::string(text) + " " + err.Text(); }

// Writes straight to descriptor 1, past the stdio and iostream buffers. A write may take part of
// the line, so off advances by what was taken and the loop sends the rest; an interrupted call is
// simply repeated.
void CronWriteStdout(const std::string& line) {
  for (size_t off = 0; off < line.size();) {
    const ssize_t n = ::write(1, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a lost diagnostic line changes nothing the job does
    off += static_cast<size_t>(n);
  }
}

// Takes the whole lookup result, so a client that could not be made and a node that does not
// answer reach the caller as the same kind of error. The pointer is followed once the error has
// been ruled out.
errors::Result<vestragraph::rpc::core::types::ResultStatus> CronStatus(
    const errors::Result<sdk::client::context::NodeClientPtr>& c) {
  if (c.err) return c.err;
  return c.value->Status();
}

}  // namespace

errors::Result<int64_t> CompNodeStatus(const CLIContext& ctx, const cron::LineLog& log) {
  // Goes into the process-wide registry and is not put back afterwards.
  cli::Config().Set(sdk::client::flags::kFlagTrustNode, true);
  auto local = CronStatus(ctx.GetNode());
  if (local.err) return local.err;
  auto guard = CronStatus(ctx.GetGuardNode());
  if (guard.err) return guard.err;
  const int64_t lh = local.value.SyncInfo.LatestBlockHeight, gh = guard.value.SyncInfo.LatestBlockHeight;
  // Printed before the comparison, so a run that is turned away still shows both heights.
  log.Print(format::Sprintf("zyxcli cron start. local height=%d, guard node height=%d\n", lh, gh));
  // Heights come from the nodes: compare without overflowing near the top.
  if (lh >= gh - 5) return gh;
  return errors::Error::New("Waiting for node sync ...");
}

int64_t GetValidatorInfoFromBlacklist(const CLIContext& ctx, const std::string& validator, const std::string& height,
                                      const CodecPtr& cdc, const cron::LineLog& log) {
  const std::string path = format::Sprintf("custom/punishment/blackList/%s/%s", validator, height);
  // Goes through the client ctx holds at the moment, so the caller must have put the guard's
  // client in place first.
  auto res = ctx.Query(path);
  if (res.err) {
    CronWriteStdout(CronLine(kBlacklistFailed, res.err) + "\n");
    // 0 differs from the value RunCronJob acts on, so a failed query can never cause a delegation.
    return 0;
  }
  chain::punishment::types::QueryResInBlackList out;
  const std::string text(res.value.value.begin(), res.value.value.end());
  // One bad answer from the guard node must not end the watcher: the run
  // reports it as a failed query and the schedule goes on.
  if (errors::Error err = amino::json::UnmarshalJSON(*cdc, text, &out)) {
    CronWriteStdout(CronLine(kBlacklistFailed, err) + "\n");
    return 0;
  }
  log.Print(format::Sprintf(
      "zyxcli cron start. get validator [%s] status [%d] from guard node\n", validator, out.InBlackList));
  return out.InBlackList;
}

// Both texts are parsed anew on each call, the address first. Nothing checks them when the watcher
// starts, so a mistyped amount such as "ten" comes to light here, on the first run that tries to
// delegate.
errors::Error SendStakingDelegateTx(const CLIContext& ctx, const TxBuilder& txb, const std::string& validator,
                                    const std::string& amount) {
  auto val = sdk::types::ValAddressFromBech32(validator);
  if (val.err) return val.err;
  auto coin = sdk::types::ParseCoin(amount);
  if (coin.err) return coin.err;
  auto msg = std::make_shared<sdk::staking::types::MsgDelegate>(
      sdk::staking::types::NewMsgDelegate(ctx.GetFromAddress(), val.value, coin.value));
  return authutils::GenerateOrBroadcastMsgs(ctx, txb, {std::move(msg)});
}

void RunCronJob(CronState& state, const CronLogs& logs) {
  auto guard_height = CompNodeStatus(state.ctx, logs.standard);
  if (guard_height.err) {
    logs.standard.Print(CronLine(kLogStatusFailed, guard_height.err));
    return;
  }
  // The guard client stands in for the node client until the run ends,
  // however it ends.
  struct Restore {
    CLIContext& ctx;
    // A copy of the pointer taken before the swap below. The destructor puts it back on each
    // return path and also when an exception unwinds the run; without it the next run would take
    // the guard for the local node and compare it with itself.
    sdk::client::context::NodeClientPtr saved;
    ~Restore() { ctx.Client = std::move(saved); }
  } restore{state.ctx, state.ctx.Client};
  state.ctx.Client = state.ctx.GuardClient;

  const std::string height = format::Sprintf("%d", guard_height.value);
  const int64_t value = GetValidatorInfoFromBlacklist(state.ctx, state.validator, height, state.cdc, logs.standard);
  // Other values, including the 0 of a failed query, end the run quietly.
  if (value != chain::punishment::types::kInBlackList) return;
  logs.standard.Print(kLogSending);
  if (errors::Error err = SendStakingDelegateTx(state.ctx, state.txb, state.validator, state.amount)) {
    logs.standard.Print(std::string(kLogSendFailed) + " " + err.Text());
  }
}

errors::Error StartCron(CronState state, std::shared_ptr<cron::Clock> clock, const sync::Signal& stop,
                        std::function<void()> after_run) {
  auto logs = std::make_shared<CronLogs>(clock);
  cron::Scheduler scheduler(clock, [logs](std::string_view msg) { logs->scheduler.Print(msg); });
  // Shared ownership lets the scheduled closure hold the state and the logs for as long as the
  // scheduler keeps it. Runs reuse this one object, so whatever a run changes in it is seen by the
  // next.
  auto shared = std::make_shared<CronState>(std::move(state));
  if (errors::Error err =
          scheduler.AddJob(kCronSchedule, [shared, logs] { RunCronJob(*shared, *logs); }, std::move(after_run))) {
    return err;
  }
  scheduler.Start();
  // Blocks the calling thread; runs happen while it waits, and closing the signal lets the
  // scheduler be stopped before the function returns.
  stop.Wait();
  scheduler.Stop();
  return {};
}

errors::Result<CronState> NewCronState(std::istream& input, std::string validator, std::string amount,
                                       const CodecPtr& cdc) {
  // One reader serves both the builder and the context: two buffered readers on the same stream
  // would each read ahead and take input meant for the other.
  auto in = std::make_shared<sdk::client::input::Reader>(input);
  auto b = sdk::auth::types::NewTxBuilderFromCLI(*in);
  if (b.err) return b.err;
  CronState state;
  state.txb = b.value.WithTxEncoder(authutils::GetTxEncoder(cdc));
  state.ctx = sdk::client::context::NewCLIContextWithInput(in).WithCodec(cdc);
  if (state.txb.Keybase()) {
    // Only a warm-up of the keyring: signing looks the key up again and
    // reports a missing one.
    static_cast<void>(state.txb.Keybase()->Get(cli::Config().GetString(sdk::client::flags::kFlagFrom)));
  }
  // Runs are started by the clock with nobody there to answer, so a confirmation question would
  // hold up the delegation.
  state.ctx.SkipConfirm = true;
  state.in = std::move(in);
  state.validator = std::move(validator);
  state.amount = std::move(amount);
  state.cdc = cdc;
  return state;
}

cli::CommandPtr ExecutedCron(const CodecPtr& cdc) {
  auto cmd = cli::NewCommand({
      .use = "start",
      .short_help = "Start cron to monitor validator",
      .long_help = std::string(strings::TrimSpace(format::Sprintf(
          "Prepare an amount of liquid coins to a validator from your wallet.\n\nExample:\n$ %s cron start "
          "zyxvaloper1p9ftv04dlqjnmzrdq6yraw5j7mt73ah28g7c88 10zyx --guard-node \"tcp://localhost:26657\" --from "
          "mykey\n",
          "zyxcli"))),
      .args = cli::ExactArgs(2),
      .run = [cdc](cli::Command& c, const cli::Args& args) -> errors::Error {
        auto state = NewCronState(c.InOrStdin(), args[0], args[1], cdc);
        if (state.err) return state.err;
        // The watcher never ends by itself; the process ends when stopped.
        return StartCron(std::move(state.value), cron::SystemClock(), sync::Signal());
      },
  });
  return sdk::client::flags::PostCommands({cmd})[0];
}

}  // namespace zyx::zyxcli
