#include "libs/log/cv_logger.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "libs/log/logfmt.h"

namespace zyx::log {
namespace {

constexpr size_t kMessageWidth = 44;

// The line buffer of a record: one per thread, reused line after line. A
// record formatted while another is (a value whose string form logs), or
// after the thread's buffer is gone (a thread-local object's destructor
// logging as the thread ends), gets a buffer of its own.
thread_local bool line_buffer_gone = false;

class LineBuffer {
 public:
  LineBuffer() : slot_(line_buffer_gone ? nullptr : &TheSlot()) {
    if (slot_ != nullptr && slot_->busy) slot_ = nullptr;
    if (slot_ != nullptr) {
      slot_->busy = true;
      slot_->s.clear();
    }
  }
  ~LineBuffer() {
    if (slot_ == nullptr) return;
    slot_->busy = false;
    if (slot_->s.capacity() > 64 * 1024) std::string().swap(slot_->s);  // an odd huge line is not kept
  }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  std::string& s() { return slot_ != nullptr ? slot_->s : own_; }

 private:
  struct Slot {
    std::string s;
    bool busy = false;
    ~Slot() { line_buffer_gone = true; }
  };
  static Slot& TheSlot() {
    thread_local Slot slot;
    return slot;
  }
  Slot* slot_;
  std::string own_;
};

bool KeyIs(const Value& key, std::string_view name) { return key.IsText() && key.text() == name; }

std::string_view LevelTextOf(const Value& v) {
  if (v.IsText()) return v.text();
  if (v.kind() == Value::Kind::kLevel) return LevelText(v.level());
  throw errors::Panic("level value of unknown type " + v.TypeName());
}

const std::string& TextOf(const Value& v, std::string_view key) {
  if (!v.IsText()) throw errors::Panic(std::string(key) + " value of unknown type " + v.TypeName());
  return v.text();
}

constexpr size_t kStampSize = 26;  // "[2006-01-02|15:04:05.000] "

// Writes `v` in `digits` decimal digits at `at`.
void PutDigits(char* at, int v, int digits) {
  for (int k = digits - 1; k >= 0; --k) {
    at[k] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// "[2006-01-02|15:04:05.000] ", the time as a line shows it, into `buf`
// (64 bytes); returns its length.
size_t FormatStamp(char* buf, const LocalTime& t) {
  auto fits = [](int v, int below) { return v >= 0 && v < below; };
  if (!fits(t.year, 10000) || !fits(t.month, 100) || !fits(t.day, 100) || !fits(t.hour, 100) || !fits(t.minute, 100) ||
      !fits(t.second, 100) || !fits(t.millisecond, 1000)) {
    // Out of the fixed layout's range: as printf writes it.
    std::snprintf(buf, 64, "[%04d-%02d-%02d|%02d:%02d:%02d.%03d] ", t.year, t.month, t.day, t.hour, t.minute, t.second,
                  t.millisecond);
    return std::strlen(buf);
  }
  // All but the milliseconds change once a second: each thread keeps the
  // stamp of its last second.
  struct Last {
    LocalTime t;
    char text[kStampSize];
    bool set = false;
  };
  thread_local Last last;
  if (!last.set || last.t.second != t.second || last.t.minute != t.minute || last.t.hour != t.hour ||
      last.t.day != t.day || last.t.month != t.month || last.t.year != t.year) {
    std::memcpy(last.text, "[0000-00-00|00:00:00.000] ", kStampSize);
    PutDigits(last.text + 1, t.year, 4);
    PutDigits(last.text + 6, t.month, 2);
    PutDigits(last.text + 9, t.day, 2);
    PutDigits(last.text + 12, t.hour, 2);
    PutDigits(last.text + 15, t.minute, 2);
    PutDigits(last.text + 18, t.second, 2);
    last.t = t;
    last.set = true;
  }
  std::memcpy(buf, last.text, kStampSize);
  PutDigits(buf + 21, t.millisecond, 3);
  return kStampSize;
}

bool IsAscii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Appends "key=value"; a composite value goes in its verbose text.
errors::Error AppendPair(std::string& out, const Value& key, const Value& value) {
  errors::Error err = logfmt::EncodePair(out, key, value);
  if (!err.Is(logfmt::ErrUnsupportedValueType())) return err;
  std::string verbose;
  try {
    verbose = value.object()->Verbose();
  } catch (const std::exception& e) {
    verbose = std::string("%!v(PANIC=") + e.what() + ")";
  }
  return logfmt::EncodePair(out, key, Value(std::move(verbose)));
}

// The level's upper-case initial, the stamp, the padded message and the
// module: what every line starts with.
void AppendHeader(std::string& out, std::string_view level, std::string_view msg, std::string_view module,
                  const LocalTime& t) {
  if (!level.empty()) {
    auto c = static_cast<unsigned char>(static_cast<unsigned char>(level[0]) - 32);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      logfmt::AppendRune(out, c);
    }
  }
  char stamp[64];
  const size_t stamp_size = FormatStamp(stamp, t);
  const size_t runes = IsAscii(msg) ? msg.size() : logfmt::RuneCount(msg);
  const size_t pad = runes < kMessageWidth ? kMessageWidth - runes : 0;
  const bool has_module = module != "unknown";
  // Sized once and filled in place.
  const size_t at = out.size();
  out.resize(at + stamp_size + msg.size() + pad + 1 + (has_module ? 8 + module.size() : 0));
  char* p = out.data() + at;
  auto put = [&p](std::string_view s) {
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  put(std::string_view(stamp, stamp_size));
  put(msg);
  std::memset(p, ' ', pad + 1);
  p += pad + 1;
  if (has_module) {
    put("module=");
    put(module);
    *p = ' ';
  }
}

bool IsHeaderKey(const Value& k) { return KeyIs(k, "level") || KeyIs(k, "_msg") || KeyIs(k, "module"); }

// Formats one record as a line (with its line feed) onto `out`; on an
// error `out` holds a partial line the caller drops.
errors::Error FormatLine(std::string& out, std::span<const Value> items, const Clock& clock) {
  std::string_view level = "none";
  std::string_view msg = "unknown";
  std::string_view module = "unknown";
  // The pairs taken out above, by index; a record longer than the inline
  // set (never seen) keeps its flags on the heap.
  bool inline_flags[64] = {};
  std::vector<bool> heap_flags;
  if (items.size() > std::size(inline_flags)) heap_flags.assign(items.size(), false);
  auto remember = [&](size_t i) {
    if (heap_flags.empty()) {
      inline_flags[i] = true;
    } else {
      heap_flags[i] = true;
    }
  };
  auto remembered = [&](size_t i) { return heap_flags.empty() ? inline_flags[i] : static_cast<bool>(heap_flags[i]); };
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    const Value& k = items[i];
    if (KeyIs(k, "level")) {
      remember(i);
      level = LevelTextOf(items[i + 1]);
    } else if (KeyIs(k, "_msg")) {
      remember(i);
      msg = TextOf(items[i + 1], "_msg");
    } else if (KeyIs(k, "module")) {
      remember(i);
      module = TextOf(items[i + 1], "module");
    }
  }

  AppendHeader(out, level, msg, module, clock());
  bool first = true;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    if (remembered(i)) continue;
    if (!first) out += ' ';
    if (errors::Error err = AppendPair(out, items[i], items[i + 1])) return err;
    first = false;
  }
  out += '\n';
  return {};
}

// A context as every line shows it, worked out once: the header fields it
// sets and its other pairs encoded. Only for contexts whose text cannot
// change between records (text keys; values of the plain kinds) and that
// encode without error; any other context is written afresh each time.
struct PreparedContext final : RecordLogger::Prepared {
  std::optional<std::string> level, module;
  std::string pairs;
};

bool IsPlain(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
    case Value::Kind::kText:
    case Value::Kind::kBytes:
    case Value::Kind::kBool:
    case Value::Kind::kInt:
    case Value::Kind::kUint:
    case Value::Kind::kFloat:
    case Value::Kind::kLevel: return true;
    default: return false;
  }
}

std::shared_ptr<const PreparedContext> PrepareLineContext(Items context) {
  auto p = std::make_shared<PreparedContext>();
  for (size_t i = 0; i + 1 < context.size(); i += 2) {
    const Value& k = context[i];
    const Value& v = context[i + 1];
    if (!k.IsText() || !IsPlain(v)) return nullptr;
    if (k.text() == "level") {
      if (!v.IsText() && v.kind() != Value::Kind::kLevel) return nullptr;
      p->level = std::string(LevelTextOf(v));
    } else if (k.text() == "_msg") {
      if (!v.IsText()) return nullptr;
    } else if (k.text() == "module") {
      if (!v.IsText()) return nullptr;
      p->module = v.text();
    } else {
      if (!p->pairs.empty()) p->pairs += ' ';
      if (AppendPair(p->pairs, k, v)) return nullptr;
    }
  }
  return p;
}

// The line of a record given in its parts (see RecordLogger::LogRecord):
// the same bytes FormatLine writes for the joined record, without joining.
errors::Error FormatParts(std::string& out, Level level, Items context, const PreparedContext* prepared,
                          std::string_view msg, Items items, const Clock& clock) {
  std::string_view level_text = LevelText(level);
  std::string_view msg_text = msg;
  std::string_view module = "unknown";
  // A last key alone pairs with the missing value, as in the joined record.
  std::optional<Value> missing;
  if (items.size() % 2 != 0) missing.emplace(logfmt::ErrMissingValue());
  auto value_at = [&](Items pairs, size_t i) -> const Value& { return i + 1 < pairs.size() ? pairs[i + 1] : *missing; };
  auto scan = [&](Items pairs, size_t end) {
    for (size_t i = 0; i < end; i += 2) {
      const Value& k = pairs[i];
      if (!k.IsText()) continue;
      if (k.text() == "level") {
        level_text = LevelTextOf(value_at(pairs, i));
      } else if (k.text() == "_msg") {
        msg_text = TextOf(value_at(pairs, i), "_msg");
      } else if (k.text() == "module") {
        module = TextOf(value_at(pairs, i), "module");
      }
    }
  };
  const size_t context_end = context.size() & ~size_t{1};
  if (prepared != nullptr) {
    if (prepared->level) level_text = *prepared->level;
    if (prepared->module) module = *prepared->module;
  } else {
    scan(context, context_end);
  }
  msg_text = msg;  // the record's own "_msg" pair follows the context
  scan(items, items.size());

  AppendHeader(out, level_text, msg_text, module, clock());
  bool first = true;
  auto emit = [&](Items pairs, size_t end) -> errors::Error {
    for (size_t i = 0; i < end; i += 2) {
      if (IsHeaderKey(pairs[i])) continue;
      if (!first) out += ' ';
      if (errors::Error err = AppendPair(out, pairs[i], value_at(pairs, i))) return err;
      first = false;
    }
    return {};
  };
  if (prepared != nullptr) {
    out += prepared->pairs;
    first = prepared->pairs.empty();
  } else if (errors::Error err = emit(context, context_end)) {
    return err;
  }
  if (errors::Error err = emit(items, items.size())) return err;
  out += '\n';
  return {};
}

class CVFmtLogger final : public RecordLogger {
 public:
  CVFmtLogger(WriterPtr w, Clock clock) : w_(std::move(w)), clock_(std::move(clock)) {}
  errors::Error Log(std::span<const Value> items) const override {
    LineBuffer buf;
    if (auto err = FormatLine(buf.s(), items, clock_)) return err;
    return w_->Write(buf.s());
  }
  std::shared_ptr<const Prepared> Prepare(Items context) const override { return PrepareLineContext(context); }
  errors::Error LogRecord(Level level, Items context, const Prepared* prepared, std::string_view msg,
                          Items items) const override {
    LineBuffer buf;
    if (auto err =
            FormatParts(buf.s(), level, context, static_cast<const PreparedContext*>(prepared), msg, items, clock_))
      return err;
    return w_->Write(buf.s());
  }

 private:
  WriterPtr w_;
  Clock clock_;
};

// On a terminal: debug lines dark grey, error lines red, each coloured line
// formatted with its escape sequences into one buffer and written once.
class ColorLogger final : public RecordLogger {
 public:
  ColorLogger(WriterPtr w, Clock clock) : w_(std::move(w)), clock_(std::move(clock)) {}
  errors::Error Log(std::span<const Value> items) const override {
    if (items.empty() || !KeyIs(items[0], "level")) {
      std::string got = items.empty() ? "<nil>" : items[0].ToString();
      throw errors::Panic("expected level key to be first, got " + got);
    }
    const std::string lvl = items.size() > 1 ? items[1].ToString() : "";
    return Write(lvl, [&](std::string& out) { return FormatLine(out, items, clock_); });
  }
  std::shared_ptr<const Prepared> Prepare(Items context) const override { return PrepareLineContext(context); }
  errors::Error LogRecord(Level level, Items context, const Prepared* prepared, std::string_view msg,
                          Items items) const override {
    return Write(LevelText(level), [&](std::string& out) {
      return FormatParts(out, level, context, static_cast<const PreparedContext*>(prepared), msg, items, clock_);
    });
  }

 private:
  // The line `format` writes, coloured by the record's first level.
  template <class Format>
  errors::Error Write(std::string_view lvl, const Format& format) const {
    const int color = lvl == "debug" ? 30 : lvl == "error" ? 31 : 0;
    LineBuffer buf;
    std::string& out = buf.s();
    if (color != 0) {
      out += "\x1b[";
      out += std::to_string(color);
      out += ";1m";
    }
    if (auto err = format(out)) return err;
    if (color != 0) out += "\x1b[39;49;22m";
    return w_->Write(out);
  }

  WriterPtr w_;
  Clock clock_;
};

void PadOdd(std::vector<Value>& items) {
  if (items.size() % 2 != 0) items.emplace_back(logfmt::ErrMissingValue());
}

class CVLogger final : public LoggerImpl {
 public:
  CVLogger(RecordLoggerPtr records, std::vector<Value> context)
      : records_(std::move(records)), context_(std::move(context)), prepared_(records_->Prepare(context_)) {}

  void Debug(std::string_view msg, Items items) const override { Log(Level::kDebug, msg, items); }
  void Info(std::string_view msg, Items items) const override { Log(Level::kInfo, msg, items); }
  void Error(std::string_view msg, Items items) const override { Log(Level::kError, msg, items); }

  Logger With(Items items) const override {
    if (items.empty()) return Logger(std::make_shared<CVLogger>(records_, context_));
    std::vector<Value> ctx = context_;
    ctx.insert(ctx.end(), items.begin(), items.end());
    PadOdd(ctx);
    return Logger(std::make_shared<CVLogger>(records_, std::move(ctx)));
  }

 private:
  void Log(Level level, std::string_view msg, Items items) const {
    errors::Error err = records_->LogRecord(level, context_, prepared_.get(), msg, items);
    if (!err) return;
    // The record could not be written: say so at level error, with the
    // message and context but without the record's own pairs. A failure of
    // this second record is dropped.
    const Value pair[] = {Value("err"), Value(err)};
    (void)records_->LogRecord(Level::kError, context_, prepared_.get(), msg, pair);
  }

  RecordLoggerPtr records_;
  std::vector<Value> context_;
  std::shared_ptr<const RecordLogger::Prepared> prepared_;  // of context_
};

}  // namespace

std::shared_ptr<const RecordLogger::Prepared> RecordLogger::Prepare(Items) const { return nullptr; }

errors::Error RecordLogger::LogRecord(Level level, Items context, const Prepared*, std::string_view msg,
                                      Items items) const {
  std::vector<Value> rec;
  rec.reserve(context.size() + items.size() + 5);
  rec.emplace_back("level");
  rec.emplace_back(level);
  rec.insert(rec.end(), context.begin(), context.end());
  rec.emplace_back("_msg");
  rec.emplace_back(msg);
  rec.insert(rec.end(), items.begin(), items.end());
  PadOdd(rec);
  return Log(rec);
}

LocalTime Now() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  // The calendar time of a second, worked out once a second on each thread:
  // localtime_r takes the C library's time-zone lock, which serving threads
  // that log would otherwise queue on.
  thread_local std::time_t cached_secs = std::numeric_limits<std::time_t>::min();
  thread_local std::tm tm{};
  if (secs != cached_secs) {
    localtime_r(&secs, &tm);
    cached_secs = secs;
  }
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis};
}

RecordLoggerPtr NewCVFmtLogger(WriterPtr w, Clock clock) {
  return std::make_shared<CVFmtLogger>(std::move(w), std::move(clock));
}

Logger NewCVLoggerOver(RecordLoggerPtr records) {
  return Logger(std::make_shared<CVLogger>(std::move(records), std::vector<Value>{}));
}

Logger NewCVLogger(WriterPtr w, Clock clock) {
  if (IsTerminal(*w)) return NewCVLoggerOver(std::make_shared<ColorLogger>(std::move(w), std::move(clock)));
  return NewCVLoggerOver(NewCVFmtLogger(std::move(w), std::move(clock)));
}

}  // namespace zyx::log
