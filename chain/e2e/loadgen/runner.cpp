/*
 * Sends prepared transactions to one or more nodes at a paced rate and measures how they are
 * committed. Run numbers the transactions, splits the accounts over sender threads and subscribes
 * to the first node's new blocks before anything is sent. The senders share one Pacer and write
 * their results to Shared, while a follower thread passes blocks to the Tracker, which matches
 * them to our transactions by hash. When the commits are in or the wait ends, Run joins the
 * threads, takes out what the application refused and works out the Report.
 */
#include "chain/e2e/loadgen/runner.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>

#include "chain/e2e/loadgen/stats.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/event_data.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/format/format.h"
#include "libs/sync/select.h"

namespace zyx::chain::e2e::loadgen {

namespace {

namespace rpcc = ::zyx::vestragraph::rpc::client;
namespace cv = ::zyx::vestragraph::types;
using Clock = std::chrono::steady_clock;

// Applied separately to the send errors and the block errors, so a report can hold up to ten.
constexpr size_t kKeptErrors = 5;

// The key is the raw digest, not hex. The index and the lookup in Add both use this function and
// have to agree on it.
std::string HashKey(std::span<const uint8_t> tx) {
  const auto d = ::zyx::crypto::sha256::Sum(tx);
  return std::string(d.begin(), d.end());
}

// One block as the tracker saw it. `ours` starts as the number of positions, and Run lowers it for
// each transaction the application refused.
struct Seen {
  int64_t height = 0;
  double header_time = 0;  // seconds since 1970
  double arrival = 0;      // seconds since the run's origin
  int64_t ours = 0;
  bool from_event = true;
  std::vector<std::pair<size_t, size_t>> positions;  // (place in the block, our index)
};

// The commits of our transactions as the first node reports them.
class Tracker {
 public:
  // commit_ takes its size from the member index_, which is already filled because it is declared
  // first.
  Tracker(std::unordered_map<std::string, size_t> index, Clock::time_point origin)
      : index_(std::move(index)), commit_(index_.size(), -1), origin_(origin) {}

  void SetLastHeight(int64_t h) {
    std::lock_guard lock(mu_);
    last_height_ = h;
  }
  int64_t LastHeight() {
    std::lock_guard lock(mu_);
    return last_height_;
  }

  // Records one block and the commits in it. The arrival time is read before the lock is taken, so
  // waiting for the lock does not make a block look later than it was.
  void Add(const cv::Block& block, bool from_event) {
    const double now = Seconds(Clock::now());
    Seen s;
    s.height = block.Height();
    s.from_event = from_event;
    s.arrival = now;
    if (block.Header) {
      bool ok = true;
      const int64_t ns = block.Header->TimeStamp.UnixNano(&ok);
      s.header_time = ok ? static_cast<double>(ns) / 1e9 : 0;
    }
    std::lock_guard lock(mu_);
    // The last height starts at the one in the node's status, so events for blocks up to that
    // height are dropped as well.
    if (s.height <= last_height_ && from_event) return;  // already read by height
    const auto& items = block.Transactions().items;
    for (size_t place = 0; place < items.size(); ++place) {
      auto it = index_.find(HashKey(items[place].bytes));
      // A time of 0 or more means already committed, so the first block that holds a transaction
      // decides its time.
      if (it == index_.end() || commit_[it->second] >= 0) continue;
      commit_[it->second] = now;
      s.positions.emplace_back(place, it->second);
      ++s.ours;
      ++committed_;
    }
    // Blocks with none of our transactions are kept too; the block times and the window in Run
    // need them.
    blocks_[s.height] = s;
    last_height_ = std::max(last_height_, s.height);
    if (s.ours > 0) last_commit_ = Clock::now();
    cv_.notify_all();
  }

  // Waits until `want` commits, `idle` without one, or `deadline`.
  void WaitFor(int64_t want, std::chrono::milliseconds idle, Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    // Counts the idle time from the start of this wait. If the last commit were 2 s old and `idle`
    // 500 ms, the loop would otherwise give up at once.
    last_commit_ = std::max(last_commit_, Clock::now());
    while (committed_ < want) {
      // Worked out again after each wake-up. A block wakes the wait, but only one with our
      // transactions moves last_commit_, so empty blocks do not prolong it.
      const auto until = std::min(deadline, last_commit_ + idle);
      if (Clock::now() >= until) return;
      cv_.wait_until(lock, until);
    }
  }

  // Blocks until the first block arrives or `wait` passes.
  void WaitFirst(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    // Passing the time limit is no failure: the caller goes on without a block.
    cv_.wait_for(lock, wait, [&] { return !blocks_.empty(); });
  }

  // Needs no lock, as origin_ does not change after construction; the sender threads call it while
  // blocks are being added.
  double Seconds(Clock::time_point t) const { return std::chrono::duration<double>(t - origin_).count(); }

  // Guards the counts, times and blocks below. Run locks it directly when it builds the report.
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<std::string, size_t> index_;
  std::vector<double> commit_;  // arrival of the committing block, or -1
  std::map<int64_t, Seen> blocks_;
  // Counts what is in blocks, whatever the application made of it, until Run subtracts the refused
  // ones.
  int64_t committed_ = 0;
  int64_t last_height_ = 0;
  Clock::time_point origin_;
  Clock::time_point last_commit_{};
};

// Reads the NewBlock events; a height skipped by the stream is read by
// height instead.
void Follow(rpcc::HTTP& node, const sync::Queue<rpcc::ResultEvent>& events, const sync::Signal& quit, Tracker& tracker,
            std::atomic<int64_t>& fetched) {
  for (;;) {
    std::optional<rpcc::ResultEvent> got;
    sync::Select sel;
    const int received = sel.Receive(events, got);
    sel.Wait(quit);
    if (sel.Run() != received) return;
    if (!got) continue;
    auto data = std::dynamic_pointer_cast<const cv::EventDataNewBlock>(got->Data);
    if (!data || !data->Block) continue;
    const int64_t h = data->Block->Height();
    // With 10 as the last height and an event for 13, blocks 11 and 12 are read first, so heights
    // are added in order. A last height of 0 means no block is known yet, and nothing is read. A
    // block that cannot be read is left out.
    for (int64_t missing = tracker.LastHeight() + 1; missing < h && tracker.LastHeight() > 0; ++missing) {
      auto b = node.Block(missing);
      if (b.err || !b.value.Block) continue;
      tracker.Add(*b.value.Block, false);
      ++fetched;
    }
    tracker.Add(*data->Block, true);
  }
}

// The senders' common results. They write under `mu`; Run reads without it, which holds only
// because it has joined them first.
struct Shared {
  std::mutex mu;
  int64_t submitted = 0;
  int64_t failed = 0;
  std::vector<std::string> errors;
  std::vector<double> submit;  // per transaction, seconds since origin; -1 unsent
  double first_send = -1;
  double last_send = -1;
};

// Works through one connection's queue, waiting for each answer before the next send, which keeps
// an account's transactions in order. Without a client the whole queue counts as failed and one
// error is kept.
void Send(const std::string& remote, const std::vector<std::pair<const std::vector<uint8_t>*, size_t>>& queue,
          Pacer& pacer, const Tracker& tracker, Shared& shared) {
  auto node = rpcc::NewHTTP(remote, "/websocket");
  if (node.err) {
    std::lock_guard lock(shared.mu);
    shared.failed += static_cast<int64_t>(queue.size());
    if (shared.errors.size() < kKeptErrors) shared.errors.push_back(node.err.Text());
    return;
  }
  for (const auto& [bytes, index] : queue) {
    const cv::Tx tx(*bytes);
    for (;;) {
      // A repeated transaction takes a new slot, which OnFull has already pushed behind the
      // back-off delay.
      std::this_thread::sleep_until(pacer.Reserve(Clock::now()));
      // Read again on each attempt, so the latency counts from the attempt that got through and
      // leaves out the time spent waiting on a full mempool.
      const double at = tracker.Seconds(Clock::now());
      auto res = node.value->BroadcastTxAsync(tx);
      std::string text;
      if (res.err) {
        text = res.err.Text();
      } else if (res.value.Code != 0) {
        text = format::Sprintf("code %d: %s", res.value.Code, res.value.Log);
      }
      if (IsMempoolFull(text)) {
        static_cast<void>(pacer.OnFull(Clock::now()));  // the schedule holds back; send it again
        continue;
      }
      std::lock_guard lock(shared.mu);
      if (shared.first_send < 0) shared.first_send = at;
      shared.last_send = std::max(shared.last_send, at);
      if (text.empty()) {
        pacer.OnAccepted();
        shared.submit[index] = at;
        ++shared.submitted;
      } else {
        // The transaction is not tried again, and its entry in `submit` stays -1.
        ++shared.failed;
        if (shared.errors.size() < kKeptErrors) shared.errors.push_back(text);
      }
      break;
    }
  }
}

}  // namespace

errors::Result<Report> Run(const RunOptions& opts, const std::vector<std::vector<std::vector<uint8_t>>>& txs) {
  if (opts.nodes.empty()) return errors::Error::New("no node to send to");
  const int connections = std::max(opts.connections, 1);
  const Clock::time_point origin = Clock::now();
  // Durations are measured on the steady clock from `origin`. The system time read next to it
  // serves only to turn those offsets into Unix microseconds for the report.
  const int64_t origin_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();

  std::unordered_map<std::string, size_t> index;
  std::vector<std::vector<std::pair<const std::vector<uint8_t>*, size_t>>> queues(static_cast<size_t>(connections));
  size_t longest = 0;
  for (const auto& account : txs) longest = std::max(longest, account.size());
  // Round by round (every account's k-th transaction), so all accounts move together.
  std::vector<std::vector<size_t>> ids(txs.size());
  size_t total = 0;
  for (size_t a = 0; a < txs.size(); ++a) {
    for (const auto& bytes : txs[a]) {
      // Numbers run account after account: accounts with 2 and 3 transactions get 0, 1 and 2, 3,
      // 4. The per-transaction lists in the report follow this order.
      ids[a].push_back(total);
      index.emplace(HashKey(bytes), total++);
    }
  }
  for (size_t k = 0; k < longest; ++k) {
    for (size_t a = 0; a < txs.size(); ++a) {
      // An account stays on one connection, since two could overtake each other. With 3
      // connections, accounts 0 and 3 share queue 0, which holds 0's first, 3's first, then 0's
      // second. The queues point into `txs`, which outlives the threads.
      if (k < txs[a].size()) queues[a % queues.size()].emplace_back(&txs[a][k], ids[a][k]);
    }
  }

  auto events_node = rpcc::NewHTTP(opts.nodes.front(), "/websocket");
  if (events_node.err) return events_node.err;
  // The height is read before subscribing, so blocks made in between show up as a gap and Follow
  // reads them by height.
  auto status = events_node.value->Status();
  if (status.err) return status.err;
  if (auto err = events_node.value->Start()) return err;
  auto events =
      events_node.value->Subscribe(sync::Context::Background(), "loadgen", "cv.event = 'NewBlock'", size_t{1} << 16);
  if (events.err) {
    static_cast<void>(events_node.value->Stop());  // the subscription's failure is the one to report
    return events.err;
  }

  Tracker tracker(std::move(index), origin);
  tracker.SetLastHeight(status.value.SyncInfo.LatestBlockHeight);
  std::atomic<int64_t> fetched{0};
  sync::Signal quit;
  std::thread follower([&] { Follow(*events_node.value, events.value, quit, tracker, fetched); });
  tracker.WaitFirst(opts.first_block_wait);

  std::vector<Process> procs = opts.processes;
  procs.push_back({"loadgen", ::getpid()});
  std::vector<std::optional<ProcSample>> before;
  for (const auto& p : procs) before.push_back(ReadProc(p.pid));
  // Taken after the wait for the first block, so that wait counts neither in run_seconds nor
  // towards max_wait.
  const Clock::time_point started = Clock::now();

  Shared shared;
  shared.submit.assign(total, -1);
  Pacer pacer(opts.rate, opts.pacing);
  std::vector<std::thread> senders;
  for (int c = 0; c < connections; ++c) {
    // Connections take the nodes in turn: with 3 connections and 2 nodes they use 0, 1 and 0.
    const std::string& remote = opts.nodes[static_cast<size_t>(c) % opts.nodes.size()];
    senders.emplace_back([&, c, remote] { Send(remote, queues[static_cast<size_t>(c)], pacer, tracker, shared); });
  }
  for (auto& t : senders) t.join();

  tracker.WaitFor(shared.submitted, opts.idle_timeout, started + opts.max_wait);
  const Clock::time_point ended = Clock::now();
  std::vector<std::optional<ProcSample>> after;
  for (const auto& p : procs) after.push_back(ReadProc(p.pid));
  // The follower uses the client and the tracker, so it is ended and joined before the client
  // stops and the results are read.
  quit.Close();
  follower.join();
  static_cast<void>(events_node.value->Stop());  // the events are in; a failed stop changes no figure

  Report r;
  // A transaction in a block counts when the application executed it (code 0).
  {
    // Held only to the end of this block; the mutex is locked again further down and cannot be
    // taken twice by one thread.
    std::lock_guard lock(tracker.mu_);
    for (auto& [h, s] : tracker.blocks_) {
      if (s.ours == 0) continue;
      auto results = events_node.value->BlockResults(h);
      // The transactions of a block whose results cannot be read stay counted as committed, and
      // the error goes into the report.
      if (results.err) {
        if (r.first_errors.size() < kKeptErrors) r.first_errors.push_back(results.err.Text());
        continue;
      }
      const auto& txr = results.value.TxsResults;
      for (const auto& [place, idx] : s.positions) {
        // A missing result is treated like a nonzero code: the transaction counts as refused.
        if (place < txr.size() && txr[place] && txr[place]->Code == 0) continue;
        ++r.refused_in_block;
        if (r.first_errors.size() < kKeptErrors && place < txr.size() && txr[place]) {
          r.first_errors.push_back(format::Sprintf("block %d: code %d: %s", h, txr[place]->Code, txr[place]->Log));
        }
        // Clearing the time, the block's count and the total together keeps the transaction out of
        // the latencies, the rates and `committed` alike.
        tracker.commit_[idx] = -1;
        --s.ours;
        --tracker.committed_;
      }
    }
  }
  r.transactions = static_cast<int64_t>(total);
  r.submitted = shared.submitted;
  r.failed = shared.failed;
  r.refused_full = pacer.FullRefusals();
  r.first_errors.insert(r.first_errors.begin(), shared.errors.begin(), shared.errors.end());
  r.accepted.reserve(total);
  for (const double at : shared.submit) r.accepted.push_back(at >= 0);
  // Offset 2.5 becomes origin_us + 2500000, and -1 for unsent or uncommitted stays -1.
  auto unix_us = [origin_us](double at) { return at >= 0 ? origin_us + static_cast<int64_t>(at * 1e6) : -1; };
  for (const double at : shared.submit) r.submitted_at.push_back(unix_us(at));
  // With one send time or none there is no span, and the offered rate below stays 0 instead of
  // dividing by zero.
  r.send_seconds = shared.last_send > shared.first_send ? shared.last_send - shared.first_send : 0;
  r.run_seconds = std::chrono::duration<double>(ended - started).count();
  r.offered_rate = r.send_seconds > 0 ? static_cast<double>(r.submitted) / r.send_seconds : 0;
  r.blocks_fetched = fetched.load();

  std::lock_guard lock(tracker.mu_);
  r.committed = tracker.committed_;
  for (const double at : tracker.commit_) r.committed_at.push_back(unix_us(at));
  std::vector<double> latencies;
  for (size_t i = 0; i < total; ++i) {
    // Both times are needed: a transaction whose broadcast failed has no send time, even if it
    // turned up in a block.
    if (tracker.commit_[i] >= 0 && shared.submit[i] >= 0) latencies.push_back(tracker.commit_[i] - shared.submit[i]);
  }
  r.latency_p50 = Percentile(latencies, 50);
  r.latency_p95 = Percentile(latencies, 95);

  // The blocks from the first with our transactions to the last.
  std::vector<const Seen*> window;
  for (const auto& [h, s] : tracker.blocks_) {
    // Blocks holding 0, 3, 0, 2 and 0 of our transactions give a window of 3, 0, 2. The empty one
    // in the middle stays, so `blocks` is 3 and its block times count.
    if (window.empty() && s.ours == 0) continue;
    window.push_back(&s);
  }
  while (!window.empty() && window.back()->ours == 0) window.pop_back();
  r.blocks = static_cast<int64_t>(window.size());
  std::vector<Commit> by_arrival, by_header;
  std::vector<double> header_times;
  std::vector<double> event_gaps;
  const Seen* prev_event = nullptr;
  for (const Seen* s : window) {
    header_times.push_back(s->header_time);
    if (s->ours > 0) {
      by_arrival.push_back({s->arrival, s->ours});
      by_header.push_back({s->header_time, s->ours});
    }
    if (s->from_event) {
      // Only two events in a row at neighbouring heights give a gap. A block read by height
      // arrived when it was fetched, not when it was made, so it breaks the chain.
      if (prev_event != nullptr && prev_event->height + 1 == s->height)
        event_gaps.push_back(s->arrival - prev_event->arrival);
      prev_event = s;
    } else {
      prev_event = nullptr;
    }
  }
  r.tps = CommitRate(by_arrival);
  r.tps_header = CommitRate(by_header);
  const auto header_gaps = Gaps(header_times);
  r.block_header_median = Percentile(header_gaps, 50);
  r.block_header_p95 = Percentile(header_gaps, 95);
  r.block_event_median = Percentile(event_gaps, 50);
  r.block_event_p95 = Percentile(event_gaps, 95);

  // The lower bound keeps the division below defined. The percentage is of one core, so 3 s of CPU
  // in a 2 s run is 150%.
  const double wall = std::max(r.run_seconds, 1e-9);
  for (size_t i = 0; i < procs.size(); ++i) {
    ProcessUse u;
    u.name = procs[i].name;
    u.pid = procs[i].pid;
    // A process missing at either reading stays unsampled. CPU is the difference between the
    // readings, while the memory figures are those of the second.
    if (before[i] && after[i]) {
      u.sampled = true;
      u.cpu_seconds = after[i]->cpu_seconds - before[i]->cpu_seconds;
      u.cpu_percent = 100.0 * u.cpu_seconds / wall;
      u.rss_kib = after[i]->rss_kib;
      u.peak_kib = after[i]->peak_kib;
    }
    r.processes.push_back(u);
  }
  return r;
}

void Report::Print(std::ostream& out) const {
  // A rate without a value prints as n/a, which keeps it apart from a measured 0.0.
  auto opt = [](const std::optional<double>& v) { return v ? fmt::format("{:.1f}", *v) : std::string("n/a"); };
  out << fmt::format(
      "transactions {}: submitted {}, committed {}, refused in a block {}, mempool-full refusals {}, other failures {}\n",
      transactions, submitted, committed, refused_in_block, refused_full, failed);
  for (const auto& e : first_errors) out << "  error: " << e << "\n";
  out << fmt::format("sent in {:.2f} s ({:.0f} tx/s offered); run {:.2f} s\n", send_seconds, offered_rate, run_seconds);
  out << fmt::format("committed tx/s: {} (event arrivals), {} (header times)\n", opt(tps), opt(tps_header));
  out << fmt::format(
      "blocks {} ({} read by height); block time median {:.3f} s p95 {:.3f} s (headers), "
      "median {:.3f} s p95 {:.3f} s (NewBlock events)\n",
      blocks, blocks_fetched, block_header_median, block_header_p95, block_event_median, block_event_p95);
  out << fmt::format("submit-to-commit latency p50 {:.3f} s, p95 {:.3f} s\n", latency_p50, latency_p95);
  for (const auto& p : processes) {
    if (!p.sampled) {
      out << fmt::format("  {} (pid {}): not sampled\n", p.name, p.pid);
      continue;
    }
    out << fmt::format("  {} (pid {}): CPU {:.2f} s ({:.0f}% of a core), RSS {} MiB, peak {} MiB\n", p.name, p.pid,
                       p.cpu_seconds, p.cpu_percent, p.rss_kib / 1024, p.peak_kib / 1024);
  }
}

}  // namespace zyx::chain::e2e::loadgen
