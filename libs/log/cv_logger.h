// The line logger: one text line per record, the format of every log of
// the system:
//
//   I[2026-12-14|18:40:05.123] Served request                               module=json-rpc method=eth_blockNumber
//   height=42
//
// the level's upper-case initial, the local time, the message left-justified
// in 44 code points, "module=" and the module unquoted, then the other pairs
// in logfmt. On a terminal, debug lines are dark grey and error lines red.
#pragma once

#include <functional>
#include <memory>

#include "libs/log/logger.h"
#include "libs/log/writer.h"

namespace zyx::log {

// The local civil time a line is stamped with.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
using Clock = std::function<LocalTime()>;
// The system clock in the local time zone.
LocalTime Now();

// The record logger under the line logger: writes one list of items (keys
// and values, already joined with the context) and reports a failure.
class RecordLogger {
 public:
  virtual ~RecordLogger() = default;
  virtual errors::Error Log(std::span<const Value> items) const = 0;
  // What a record logger works out once for a logger's context, so that
  // each record need not again; opaque to the callers.
  class Prepared {
   public:
    virtual ~Prepared() = default;
  };
  // The prepared form of `context`, or null (the default) for none.
  virtual std::shared_ptr<const Prepared> Prepare(Items context) const;
  // The record of one call of the line logger, in its parts: the "level"
  // pair, the context (whole pairs), the "_msg" pair, then `items` (a last
  // key without a value gets the missing value). `prepared` is null or what
  // Prepare made of this very context. By default the parts are joined and
  // passed to Log; the line formatters write them as they are, without
  // building the joined list.
  virtual errors::Error LogRecord(Level level, Items context, const Prepared* prepared, std::string_view msg,
                                  Items items) const;
};
using RecordLoggerPtr = std::shared_ptr<const RecordLogger>;

// The line formatter over `w` (no colour). `clock` stamps each line.
RecordLoggerPtr NewCVFmtLogger(WriterPtr w, Clock clock = Now);

// The default logger over `w`: coloured when `w` is a terminal.
Logger NewCVLogger(WriterPtr w, Clock clock = Now);

// The JSON log form: each record one JSON object on its own line, keys in
// ascending order (a repeated key keeps its last value), HTML characters
// not escaped; errors and values with a string form written as that text
// unless they have a JSON or text form of their own.
RecordLoggerPtr NewCVJSONRecordLogger(WriterPtr w);
Logger NewCVJSONLogger(WriterPtr w);

// The line logger over any record logger.
Logger NewCVLoggerOver(RecordLoggerPtr records);

}  // namespace zyx::log
