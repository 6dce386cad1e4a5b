// `cron start`: watches a validator from the guard node's point of view.
// At second 0 of every minute (never two runs at once) a run compares the
// local and the guard node's heights, asks the guard node for the
// validator's black-list status at the guard height and, when it is 2,
// delegates the amount to the validator through the guard node.
//
// The pieces of a run are offered for tests; a test starts the watcher with
// a hand-moved clock and closes `stop` to end it.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/x/auth/types/txbuilder.h"
#include "chain/cmd/zyxcli/root.h"
#include "libs/cli/command.h"
#include "libs/cron/cron.h"
#include "libs/errors/errors.h"
#include "libs/sync/signal.h"

namespace zyx::zyxcli {

using CLIContext = sdk::client::context::CLIContext;
using TxBuilder = sdk::auth::types::TxBuilder;

// The watcher's schedule: second 0 of every minute.
inline constexpr char kCronSchedule[] = "0 */1 * * * ?";
// The prefix of the scheduler's own lines on standard output.
inline constexpr char kCronLogPrefix[] = "zyxcli cron: ";

// `start [validator-operator-address] [amount]` with the transaction flags.
cli::CommandPtr ExecutedCron(const CodecPtr& cdc);

// Both loggers: the scheduler's (standard output, prefixed) and the
// standard log (standard error), dated by the given clock.
struct CronLogs {
  explicit CronLogs(std::shared_ptr<cron::Clock> clock)
      : scheduler(1, kCronLogPrefix, clock), standard(2, "", std::move(clock)) {}
  cron::LineLog scheduler;
  cron::LineLog standard;
};

// What the job shares between runs, made once by StartCron.
struct CronState {
  CLIContext ctx;  // its node client is the guard client during a run
  TxBuilder txb;
  std::shared_ptr<sdk::client::input::Reader> in;
  std::string validator;
  std::string amount;
  CodecPtr cdc;
};

// The shared state from the registry's settings, as `start` makes it: the
// builder and the context read `input` through one buffered reader, and no
// confirmation is asked before broadcasting.
errors::Result<CronState> NewCronState(std::istream& input, std::string validator, std::string amount,
                                       const CodecPtr& cdc);

// The guard height when the local node is at most 5 blocks behind it;
// "Waiting for node sync ..." otherwise, or the status error.
errors::Result<int64_t> CompNodeStatus(const CLIContext& ctx, const cron::LineLog& log);
// The black-list value at `height`; a failed query or an answer that does
// not decode prints its line on standard output and counts as 0.
int64_t GetValidatorInfoFromBlacklist(const CLIContext& ctx, const std::string& validator, const std::string& height,
                                      const CodecPtr& cdc, const cron::LineLog& log);
// The delegation of `amount` from the context's sender, without a question.
errors::Error SendStakingDelegateTx(const CLIContext& ctx, const TxBuilder& txb, const std::string& validator,
                                    const std::string& amount);
// One run of the job on the shared state.
void RunCronJob(CronState& state, const CronLogs& logs);

// Schedules the job on `clock` and blocks until `stop` closes (never, for
// the command). `after_run`, when given, is called as each run ends, once
// the scheduler would start the next rather than skip it.
errors::Error StartCron(CronState state, std::shared_ptr<cron::Clock> clock, const sync::Signal& stop,
                        std::function<void()> after_run = {});

}  // namespace zyx::zyxcli
