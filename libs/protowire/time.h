// Instants and durations as protobuf-form records carry them: the well-known
// google.protobuf.Timestamp and google.protobuf.Duration on the wire, an
// instant whose zero value is 0001-01-01T00:00:00Z and a nanosecond count in
// memory.
#pragma once

#include <cstdint>
#include <string>

#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/record/record.h"
#include "libs/time/time.h"

namespace zyx::protowire {

// An instant member of a record. Unlike time::Time its default value is
// 0001-01-01T00:00:00Z, the zero instant of the records.
class Time : public time::Time {
 public:
  Time() : time::Time(time::ZeroTime()) {}
  Time(const time::Time& t) : time::Time(t) {}  // NOLINT: implicit by design
};

// Seconds of the first and last encodable instants (0001-01-01T00:00:00Z and
// 9999-12-31T23:59:59Z).
inline constexpr int64_t kMinTimestampSeconds = -62135596800;
inline constexpr int64_t kMaxTimestampSeconds = 253402300799;
// Bounds of a Duration's seconds (about 10000 years).
inline constexpr int64_t kMaxDurationSeconds = 315576000000;

// The two well-known wire records.
struct TimestampProto {
  int64_t Seconds = 0;
  int32_t Nanos = 0;
  ZYX_RECORD(TimestampProto, "google.protobuf.Timestamp", ZYX_F(Seconds, "seconds"), ZYX_F(Nanos, "nanos"))
};
struct DurationProto {
  int64_t Seconds = 0;
  int32_t Nanos = 0;
  ZYX_RECORD(DurationProto, "google.protobuf.Duration", ZYX_F(Seconds, "seconds"), ZYX_F(Nanos, "nanos"))
};

// Instant -> Timestamp; fails outside 0001-01-01 .. 9999-12-31.
errors::Result<TimestampProto> TimestampFromTime(const time::Time& t);
// Timestamp -> instant in UTC; checks the ranges of the published type.
errors::Result<Time> TimeFromTimestamp(const TimestampProto& ts);
// Nanosecond count -> Duration (seconds truncated towards zero, nanos with
// the count's sign); never fails.
DurationProto DurationToProto(time::Duration d);
// Duration -> nanosecond count; checks the ranges of the published type and
// that the total fits 64 bits.
errors::Result<time::Duration> DurationFromProto(const DurationProto& d);

}  // namespace zyx::protowire

namespace zyx::format {
template <>
struct Formatter<protowire::Time> {
  static void Format(std::string& out, const Spec& spec, const protowire::Time& t) {
    Formatter<time::Time>::Format(out, spec, t);
  }
  static std::string TypeName() { return "time.Time"; }
};
}  // namespace zyx::format
