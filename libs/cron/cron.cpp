#include "libs/cron/cron.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>

#include "libs/format/format.h"
#include "libs/sync/select.h"
#include "libs/sync/thread_name.h"

namespace zyx::cron {
namespace {

struct Bounds {
  const char* name;
  int min, max;
};
constexpr Bounds kSecond{"second", 0, 59}, kMinute{"minute", 0, 59}, kHour{"hour", 0, 23}, kDom{"day of month", 1, 31},
    kMonth{"month", 1, 12}, kDow{"day of week", 0, 6};

errors::Result<int> ParseNumber(std::string_view s, const Bounds& b, std::string_view term) {
  int v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) {
    return format::Errorf("invalid %s %q in %q", b.name, std::string(s), std::string(term));
  }
  if (v < b.min || v > b.max) {
    return format::Errorf("%s %d out of range [%d, %d] in %q", b.name, v, b.min, b.max, std::string(term));
  }
  return v;
}

// One comma-separated field as a bit set; `any` when it is "*" or "?".
errors::Result<uint64_t> ParseField(std::string_view field, const Bounds& b, bool* any) {
  uint64_t bits = 0;
  *any = field == "*" || field == "?";
  while (true) {
    const size_t comma = field.find(',');
    const std::string_view term = field.substr(0, comma);
    std::string_view range = term;
    int step = 1;
    bool stepped = false;
    if (const size_t slash = term.find('/'); slash != std::string_view::npos) {
      auto s = ParseNumber(term.substr(slash + 1), Bounds{"step", 1, b.max - b.min + 1}, term);
      if (s.err) return s.err;
      step = s.value;
      stepped = true;
      range = term.substr(0, slash);
    }
    int lo = b.min, hi = b.max;
    if (range != "*" && range != "?") {
      const size_t dash = range.find('-');
      auto first = ParseNumber(range.substr(0, dash), b, term);
      if (first.err) return first.err;
      lo = first.value;
      if (dash != std::string_view::npos) {
        auto last = ParseNumber(range.substr(dash + 1), b, term);
        if (last.err) return last.err;
        hi = last.value;
        if (hi < lo) return format::Errorf("%s range %q ends before it starts", b.name, std::string(term));
      } else if (!stepped) {
        hi = lo;
      }
    }
    for (int v = lo; v <= hi; v += step) bits |= uint64_t{1} << v;
    if (comma == std::string_view::npos) break;
    field = field.substr(comma + 1);
  }
  return bits;
}

bool Has(uint64_t bits, int v) { return (bits >> v) & 1; }

TimePoint FromTm(std::tm tm) {
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

errors::Result<Schedule> Schedule::Parse(std::string_view spec) {
  std::vector<std::string_view> fields;
  for (size_t i = 0; i < spec.size();) {
    if (spec[i] == ' ' || spec[i] == '\t') {
      ++i;
      continue;
    }
    size_t j = spec.find_first_of(" \t", i);
    if (j == std::string_view::npos) j = spec.size();
    fields.push_back(spec.substr(i, j - i));
    i = j;
  }
  if (fields.size() != 6) {
    return format::Errorf(
        "expected exactly 6 fields, found %d: %s", static_cast<int>(fields.size()), std::string(spec));
  }
  Schedule s;
  bool unused = false;
  const std::pair<uint64_t*, const Bounds*> plain[] = {
      {&s.second_, &kSecond}, {&s.minute_, &kMinute}, {&s.hour_, &kHour}, {&s.month_, &kMonth}};
  const std::string_view plain_fields[] = {fields[0], fields[1], fields[2], fields[4]};
  for (size_t i = 0; i < 4; ++i) {
    auto bits = ParseField(plain_fields[i], *plain[i].second, &unused);
    if (bits.err) return bits.err;
    *plain[i].first = bits.value;
  }
  auto dom = ParseField(fields[3], kDom, &s.dom_any_);
  if (dom.err) return dom.err;
  s.dom_ = dom.value;
  auto dow = ParseField(fields[5], kDow, &s.dow_any_);
  if (dow.err) return dow.err;
  s.dow_ = dow.value;
  return s;
}

TimePoint Schedule::Next(TimePoint t) const {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t may round up; step back to the second that holds t.
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  const int year_limit = tm.tm_year + 5;
  ++tm.tm_sec;
  TimePoint at = FromTm(tm);
  while (true) {
    secs = std::chrono::system_clock::to_time_t(at);
    ::localtime_r(&secs, &tm);
    if (tm.tm_year > year_limit) return TimePoint::max();
    if (!Has(month_, tm.tm_mon + 1)) {
      tm.tm_mon += 1;
      tm.tm_mday = 1;
      tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
      at = FromTm(tm);
      continue;
    }
    const bool dom = Has(dom_, tm.tm_mday), dow = Has(dow_, tm.tm_wday);
    const bool day = (dom_any_ || dow_any_) ? (dom && dow) : (dom || dow);
    if (!day) {
      tm.tm_mday += 1;
      tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
      at = FromTm(tm);
      continue;
    }
    if (!Has(hour_, tm.tm_hour)) {
      tm.tm_hour += 1;
      tm.tm_min = tm.tm_sec = 0;
      at = FromTm(tm);
      continue;
    }
    if (!Has(minute_, tm.tm_min)) {
      tm.tm_min += 1;
      tm.tm_sec = 0;
      at = FromTm(tm);
      continue;
    }
    if (!Has(second_, tm.tm_sec)) {
      at += std::chrono::seconds(1);
      continue;
    }
    return at;
  }
}

// ------------------------------------------------------------------ clocks

namespace {

class WallClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::system_clock::now(); }
  bool SleepUntil(TimePoint when, const sync::Signal& stop) override {
    // Waits on the steady clock and checks the wall clock again, so a clock
    // that was set back or forward only moves the wake-up.
    while (true) {
      const auto now = Now();
      if (now >= when) return true;
      if (stop.WaitFor(when - now)) return false;
    }
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() { return std::make_shared<WallClock>(); }

ManualClock::ManualClock(TimePoint start) : now_(start) {}

TimePoint ManualClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

bool ManualClock::SleepUntil(TimePoint when, const sync::Signal& stop) {
  while (true) {
    sync::Signal changed;
    {
      std::lock_guard lock(mu_);
      if (now_ >= when) return true;
      changed = changed_;
      ++sleepers_;
      cv_.notify_all();
    }
    sync::Select sel;
    const int stopped = sel.Wait(stop);
    sel.Wait(changed);
    if (sel.Run() == stopped) {
      std::lock_guard lock(mu_);
      if (changed_ == changed) --sleepers_;
      return false;
    }
  }
}

void ManualClock::Advance(std::chrono::nanoseconds d) {
  std::unique_lock lock(mu_);
  Move(now_ + std::chrono::duration_cast<TimePoint::duration>(d), lock);
}

void ManualClock::Set(TimePoint t) {
  std::unique_lock lock(mu_);
  Move(t, lock);
}

void ManualClock::Move(TimePoint t, std::unique_lock<std::mutex>& lock) {
  now_ = t;
  // Every sleeper wakes and checks again: none is idle until it sleeps anew.
  sleepers_ = 0;
  sync::Signal woken = changed_;
  changed_ = sync::Signal();
  lock.unlock();
  woken.Close();
}

bool ManualClock::WaitForSleeper(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return sleepers_ > 0; });
}

// ------------------------------------------------------------------ scheduler

struct Scheduler::Entry {
  Schedule schedule;
  std::function<void()> job;
  std::function<void()> after;
  TimePoint next;
  std::atomic<bool> running{false};
  std::thread thread;
};

Scheduler::Scheduler(std::shared_ptr<Clock> clock, std::function<void(std::string_view)> info)
    : clock_(std::move(clock)), info_(std::move(info)) {}

Scheduler::~Scheduler() { Stop(); }

errors::Error Scheduler::AddJob(std::string_view spec, std::function<void()> job, std::function<void()> after) {
  auto s = Schedule::Parse(spec);
  if (s.err) return s.err;
  auto e = std::make_unique<Entry>();
  e->schedule = s.value;
  e->job = std::move(job);
  e->after = std::move(after);
  entries_.push_back(std::move(e));
  return {};
}

void Scheduler::Start() {
  if (loop_.joinable()) return;
  loop_ = std::thread([this] { Loop(); });
}

void Scheduler::Stop() {
  stop_.Close();
  if (loop_.joinable()) loop_.join();
  for (auto& e : entries_) {
    if (e->thread.joinable()) e->thread.join();
  }
}

void Scheduler::Loop() {
  sync::NameThread("zyx-cron");
  if (entries_.empty()) return;
  TimePoint now = clock_->Now();
  for (auto& e : entries_) e->next = e->schedule.Next(now);
  while (true) {
    TimePoint earliest = TimePoint::max();
    for (auto& e : entries_) earliest = std::min(earliest, e->next);
    if (earliest == TimePoint::max()) return;
    if (!clock_->SleepUntil(earliest, stop_)) return;
    now = clock_->Now();
    for (auto& e : entries_) {
      if (e->next > now) continue;
      Dispatch(*e);
      e->next = e->schedule.Next(now);
    }
  }
}

void Scheduler::Dispatch(Entry& e) {
  if (e.running.load()) {
    if (info_) info_("skip");
    return;
  }
  if (e.thread.joinable()) e.thread.join();  // the previous run has finished
  e.running.store(true);
  e.thread = std::thread([&e] {
    sync::NameThread("zyx-cron-job");
    {
      struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(false); }
      } done{e.running};
      e.job();
    }
    if (e.after) e.after();
  });
}

// ------------------------------------------------------------------ log lines

LineLog::LineLog(int fd, std::string prefix, std::shared_ptr<Clock> clock)
    : fd_(fd), prefix_(std::move(prefix)), clock_(std::move(clock)) {}

std::string LineLog::Stamp(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return format::Sprintf(
      "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void LineLog::Print(std::string_view msg) const {
  std::string line = prefix_ + Stamp(clock_->Now());
  line.append(msg);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  for (size_t off = 0; off < line.size();) {
    const ssize_t n = ::write(fd_, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log line that cannot be written is dropped
    off += static_cast<size_t>(n);
  }
}

}  // namespace zyx::cron
