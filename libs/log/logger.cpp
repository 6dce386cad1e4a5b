/*
 * Backs the Logger handle with two implementations: one drops every record, the other swaps
 * stack-carrying errors for their traced form and hands the record to the logger it wraps.
 */
#include "libs/log/logger.h"

namespace zyx::log {
namespace {

class NopLogger final : public LoggerImpl {
 public:
  void Debug(std::string_view, Items) const override {}
  void Error(std::string_view, Items) const override {}
  void Info(std::string_view, Items) const override {}
  Logger With(Items) const override { return NewNopLogger(); }
};

// Built on first use, so a Logger made during another file's static initialization already finds
// it; sharing one instance makes SameAs true between no-op loggers.
const std::shared_ptr<const LoggerImpl>& Nop() {
  static const std::shared_ptr<const LoggerImpl> nop = std::make_shared<NopLogger>();
  return nop;
}

class TracingLogger final : public LoggerImpl {
 public:
  explicit TracingLogger(Logger next) : next_(std::move(next)) {}
  void Debug(std::string_view msg, Items items) const override { next_.Debug(msg, Traced(items)); }
  void Error(std::string_view msg, Items items) const override { next_.Error(msg, Traced(items)); }
  void Info(std::string_view msg, Items items) const override { next_.Info(msg, Traced(items)); }
  // These pairs are traced here, once; wrapping the result again keeps tracing on for the items of
  // later records.
  Logger With(Items items) const override { return NewTracingLogger(next_.With(Traced(items))); }

 private:
  // A copy of the items with every value that is an error with a recorded
  // call stack printed with that stack.
  static std::vector<Value> Traced(Items items) {
    std::vector<Value> out(items.begin(), items.end());
    // Values sit at odd indexes; with three items only index 1 is checked, and the trailing key
    // passes unchanged.
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
      Value& v = out[i + 1];
      if (v.kind() == Value::Kind::kError && v.error().HasStack()) v = Value::Traced(v.error());
    }
    return out;
  }
  Logger next_;
};

}  // namespace

Logger::Logger() : impl_(Nop()) {}
// A null pointer becomes the no-op logger, since the calls dereference impl_ unchecked.
Logger::Logger(std::shared_ptr<const LoggerImpl> impl) : impl_(impl ? std::move(impl) : Nop()) {}

Logger NewNopLogger() { return Logger(Nop()); }

Logger NewTracingLogger(Logger next) { return Logger(std::make_shared<TracingLogger>(std::move(next))); }

}  // namespace zyx::log
