// One load run against running nodes: signed transactions sent with
// broadcast_tx_async over kept-alive HTTP connections at a paced rate, the
// commits followed through the first node's NewBlock events, and the
// figures of the run.
//
//   RunOptions opts{.nodes = {"tcp://127.0.0.1:26657"}, .rate = 1500};
//   auto report = Run(opts, txs);       // txs[a]: account a's transactions, in order
//   report.value.Print(std::cout);
//
// Connection c goes to node c mod |nodes|; account a's transactions all go
// over connection a mod `connections`, in their order, so a node sees each
// account's sequence in order. A "mempool is full" answer backs the whole
// schedule off and the same transaction is sent again; any other refusal is
// counted and the run goes on. The run ends when every sent transaction is
// committed, when no commit came for `idle_timeout`, or at `max_wait`.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chain/e2e/loadgen/pacer.h"
#include "libs/errors/errors.h"

namespace zyx::chain::e2e::loadgen {

struct Process {
  std::string name;
  pid_t pid = 0;
};

struct RunOptions {
  std::vector<std::string> nodes;  // RPC addresses; the first one's events are followed
  int connections = 8;
  double rate = 1500;  // transactions a second; 0 unpaced
  Pacer::Options pacing{};
  std::chrono::milliseconds idle_timeout{30000};
  std::chrono::milliseconds max_wait{600000};
  // How long to wait for a first NewBlock event before sending (the
  // subscription is then known to be live); sending starts anyway after it.
  std::chrono::milliseconds first_block_wait{5000};
  std::vector<Process> processes;  // sampled from /proc; the load generator itself is added
};

struct ProcessUse {
  std::string name;
  pid_t pid = 0;
  bool sampled = false;
  double cpu_seconds = 0;  // during the run
  double cpu_percent = 0;  // of one core, over the run
  int64_t rss_kib = 0;
  int64_t peak_kib = 0;
};

struct Report {
  int64_t transactions = 0;      // offered
  int64_t submitted = 0;         // accepted by broadcast_tx_async
  int64_t committed = 0;         // in a block and executed with code 0
  int64_t refused_in_block = 0;  // in a block, refused by the application
  int64_t refused_full = 0;      // "mempool is full" answers (each retried)
  int64_t failed = 0;            // other refusals and transport errors
  std::vector<std::string> first_errors;
  // Per transaction, account after account in the order given: whether
  // broadcast_tx_async took it in (a node that went down may still lose it).
  std::vector<bool> accepted;
  // Per transaction in the same order, microseconds since 1970 on the
  // system clock: when it was taken in and when the first node's events
  // showed it committed; -1 for neither.
  std::vector<int64_t> submitted_at, committed_at;
  double send_seconds = 0;                               // first send to last send
  double run_seconds = 0;                                // first send to the end of the wait
  double offered_rate = 0;                               // submitted / send_seconds
  std::optional<double> tps;                             // committed a second, event arrival times
  std::optional<double> tps_header;                      // the same over the blocks' header times
  int64_t blocks = 0;                                    // from the first block with our transactions to the last
  int64_t blocks_fetched = 0;                            // missing from the event stream, read by height
  double block_header_median = 0, block_header_p95 = 0;  // seconds
  double block_event_median = 0, block_event_p95 = 0;
  double latency_p50 = 0, latency_p95 = 0;  // submit to commit event, seconds
  std::vector<ProcessUse> processes;

  void Print(std::ostream& out) const;
};

// Starts the NewBlock subscription on nodes[0], sends, waits, reports.
// Failing to reach the first node is an error; everything after it is in
// the report.
errors::Result<Report> Run(const RunOptions& opts, const std::vector<std::vector<std::vector<uint8_t>>>& txs);

}  // namespace zyx::chain::e2e::loadgen
