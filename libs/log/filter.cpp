#include "libs/log/filter.h"

#include <memory>
#include <typeinfo>

#include "libs/log/debug_enabled.h"

namespace zyx::log {

struct FilterConfig {
  uint8_t allowed = 0;
  // The override table, in the order entries were first set; a later
  // option for the same pair replaces the level in place.
  std::vector<std::pair<std::pair<Value, Value>, uint8_t>> keyvals;

  void SetKeyval(Value key, Value value, uint8_t level) {
    for (auto& e : keyvals) {
      if (e.first.first == key && e.first.second == value) {
        e.second = level;
        return;
      }
    }
    keyvals.push_back({{std::move(key), std::move(value)}, level});
  }
};

namespace {

struct Shared {
  uint8_t initially_allowed;
  std::vector<std::pair<std::pair<Value, Value>, uint8_t>> keyvals;
};

class Filter final : public LoggerImpl {
 public:
  Filter(Logger next, uint8_t allowed, std::shared_ptr<const Shared> shared)
      : next_(std::move(next)), allowed_(allowed), shared_(std::move(shared)) {}

  void Debug(std::string_view msg, Items items) const override {
    if (allowed_ & kLevelDebug) next_.Debug(msg, items);
  }
  void Info(std::string_view msg, Items items) const override {
    if (allowed_ & kLevelInfo) next_.Info(msg, items);
  }
  void Error(std::string_view msg, Items items) const override {
    if (allowed_ & kLevelError) next_.Error(msg, items);
  }

  bool AllowsDebug() const { return (allowed_ & kLevelDebug) != 0; }
  bool AllowsInfo() const { return (allowed_ & kLevelInfo) != 0; }
  const Logger& next() const { return next_; }

  Logger With(Items items) const override {
    bool seen_configured_key = false;
    // Later pairs win: scan keys from the last pair back to the first.
    for (size_t i = items.size(); i >= 2; i -= 2) {
      const Value& key = items[i - 2];
      for (const auto& [kv, level] : shared_->keyvals) {
        if (key == kv.first) {
          seen_configured_key = true;
          if (items[i - 1] == kv.second) return Derive(items, level);
        }
      }
    }
    // A configured key with an unconfigured value (a module without its own
    // level) falls back to the default level.
    return Derive(items, seen_configured_key ? shared_->initially_allowed : allowed_);
  }

 private:
  Logger Derive(Items items, uint8_t allowed) const {
    return Logger(std::make_shared<Filter>(next_.With(items), allowed, shared_));
  }

  Logger next_;
  uint8_t allowed_;
  std::shared_ptr<const Shared> shared_;
};

// Asked on serving paths before each record: no count of the no-op
// logger's owners is changed, and the filter (a final class) is told by its
// type alone, without a cast's walk of the class tree.
bool IsNop(const Logger& logger) {
  static const Logger nop = NewNopLogger();
  return logger.SameAs(nop);
}
const Filter* AsFilter(const Logger& logger) {
  const LoggerImpl& impl = logger.impl();
  return typeid(impl) == typeid(Filter) ? static_cast<const Filter*>(&impl) : nullptr;
}

}  // namespace

bool DebugEnabled(const Logger& logger) {
  if (IsNop(logger)) return false;
  if (const Filter* f = AsFilter(logger)) return f->AllowsDebug() && DebugEnabled(f->next());
  return true;
}

bool InfoEnabled(const Logger& logger) {
  if (IsNop(logger)) return false;
  if (const Filter* f = AsFilter(logger)) return f->AllowsInfo() && InfoEnabled(f->next());
  return true;
}

namespace {

Option SetAllowed(uint8_t a) {
  return [a](FilterConfig& c) { c.allowed = a; };
}
Option SetWith(Value key, Value value, uint8_t a) {
  return [key = std::move(key), value = std::move(value), a](FilterConfig& c) { c.SetKeyval(key, value, a); };
}

}  // namespace

Option AllowDebug() { return SetAllowed(kLevelDebug | kLevelInfo | kLevelError); }
Option AllowInfo() { return SetAllowed(kLevelInfo | kLevelError); }
Option AllowError() { return SetAllowed(kLevelError); }
Option AllowNone() { return SetAllowed(0); }

errors::Result<Option> AllowLevel(std::string_view lvl) {
  if (lvl == "debug") return AllowDebug();
  if (lvl == "info") return AllowInfo();
  if (lvl == "error") return AllowError();
  if (lvl == "none") return AllowNone();
  return errors::Error::New(
      "expected either \"info\", \"debug\", \"error\" or \"none\" level, given " + std::string(lvl));
}

Option AllowDebugWith(Value key, Value value) { return SetWith(std::move(key), std::move(value), 7); }
Option AllowInfoWith(Value key, Value value) { return SetWith(std::move(key), std::move(value), 6); }
Option AllowErrorWith(Value key, Value value) { return SetWith(std::move(key), std::move(value), 4); }
Option AllowNoneWith(Value key, Value value) { return SetWith(std::move(key), std::move(value), 0); }

Logger NewFilter(Logger next, const std::vector<Option>& options) {
  FilterConfig cfg;
  for (const auto& o : options) o(cfg);
  auto shared = std::make_shared<Shared>(Shared{cfg.allowed, std::move(cfg.keyvals)});
  return Logger(std::make_shared<Filter>(std::move(next), cfg.allowed, std::move(shared)));
}

}  // namespace zyx::log
