// The structured logger of the system.
//
//   log::Logger logger = log::NewCVLogger(log::NewSyncWriter(log::Stdout()));
//   logger = logger.With({"module", "rest-server"});
//   logger.Info("Served request", {"method", method, "height", 42});
//
// A record is a message and a list of items read as alternating keys and
// values. `Logger` is a cheap handle over an immutable implementation, safe
// to share between threads; a default-made `Logger` is the no-op logger.
// Loggers offered here: the line logger (`NewCVLogger`, the one line format
// of every log of the system), the level filter (`NewFilter`), the tracing
// logger (errors with their call stacks) and the no-op logger.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "libs/log/value.h"

namespace zyx::log {

// The items of a record as implementations receive them.
using Items = std::span<const Value>;

class Logger;

// What a logger implementation offers. Implementations are immutable after
// construction; `With` builds a new one.
class LoggerImpl {
 public:
  virtual ~LoggerImpl() = default;
  virtual void Debug(std::string_view msg, Items items) const = 0;
  virtual void Error(std::string_view msg, Items items) const = 0;
  virtual void Info(std::string_view msg, Items items) const = 0;
  // A logger that adds these pairs to every later record, after the pairs
  // already added.
  virtual Logger With(Items items) const = 0;
};

class Logger {
 public:
  Logger();  // the no-op logger
  explicit Logger(std::shared_ptr<const LoggerImpl> impl);

  // Items as a braced list at the call site: {"height", 42, "err", err}.
  void Debug(std::string_view msg, std::initializer_list<Value> items = {}) const { impl_->Debug(msg, Span(items)); }
  void Error(std::string_view msg, std::initializer_list<Value> items = {}) const { impl_->Error(msg, Span(items)); }
  void Info(std::string_view msg, std::initializer_list<Value> items = {}) const { impl_->Info(msg, Span(items)); }
  Logger With(std::initializer_list<Value> items) const { return impl_->With(Span(items)); }
  // Items gathered at run time.
  void Debug(std::string_view msg, const std::vector<Value>& items) const { impl_->Debug(msg, items); }
  void Error(std::string_view msg, const std::vector<Value>& items) const { impl_->Error(msg, items); }
  void Info(std::string_view msg, const std::vector<Value>& items) const { impl_->Info(msg, items); }
  Logger With(const std::vector<Value>& items) const { return impl_->With(items); }
  void Debug(std::string_view msg, Items items) const { impl_->Debug(msg, items); }
  void Error(std::string_view msg, Items items) const { impl_->Error(msg, items); }
  void Info(std::string_view msg, Items items) const { impl_->Info(msg, items); }
  Logger With(Items items) const { return impl_->With(items); }

  const LoggerImpl& impl() const { return *impl_; }
  bool SameAs(const Logger& o) const { return impl_ == o.impl_; }

 private:
  static Items Span(std::initializer_list<Value> l) { return Items(l.begin(), l.size()); }
  std::shared_ptr<const LoggerImpl> impl_;
};

// Debug, Info and Error do nothing; With returns the same logger.
Logger NewNopLogger();

// Passes every call on to `next`, with each error value that recorded a call
// stack replaced by one whose text is the error followed by that stack.
Logger NewTracingLogger(Logger next);

}  // namespace zyx::log
