/*
 * Converts instants and nanosecond counts to the protobuf-form records and back. Both Timestamp
 * functions apply the same bounds to seconds, and the one reading a record checks its nanos too. A
 * duration is split without a check, while the way back tests ranges, then signs, then the 64-bit
 * total.
 */
#include "libs/protowire/time.h"

namespace zyx::protowire {

errors::Result<TimestampProto> TimestampFromTime(const time::Time& t) {
  TimestampProto ts{t.Unix(), t.Nanosecond()};
  if (ts.Seconds < kMinTimestampSeconds) return format::Errorf("timestamp: %#v before 0001-01-01", ts);
  if (ts.Seconds > kMaxTimestampSeconds) return format::Errorf("timestamp: %#v after 10000-01-01", ts);
  return ts;
}

errors::Result<Time> TimeFromTimestamp(const TimestampProto& ts) {
  if (ts.Seconds < kMinTimestampSeconds) return format::Errorf("timestamp: %#v before 0001-01-01", ts);
  if (ts.Seconds > kMaxTimestampSeconds) return format::Errorf("timestamp: %#v after 10000-01-01", ts);
  if (ts.Nanos < 0 || ts.Nanos >= 1000000000) {
    return format::Errorf("timestamp: %#v: nanos not in range [0, 1e9)", ts);
  }
  return Time(time::FromUnix(ts.Seconds, ts.Nanos));
}

DurationProto DurationToProto(time::Duration d) {
  const int64_t ns = d.Nanoseconds();
  // Division truncates towards zero and the remainder takes the sign of ns: -1500000000 gives -1
  // and -500000000, a pair DurationFromProto accepts.
  return DurationProto{ns / 1000000000, static_cast<int32_t>(ns % 1000000000)};
}

errors::Result<time::Duration> DurationFromProto(const DurationProto& d) {
  if (d.Seconds < -kMaxDurationSeconds || d.Seconds > kMaxDurationSeconds) {
    return format::Errorf("duration: %#v: seconds out of range", d);
  }
  if (d.Nanos <= -1000000000 || d.Nanos >= 1000000000) {
    return format::Errorf("duration: %#v: nanos out of range", d);
  }
  if ((d.Seconds < 0 && d.Nanos > 0) || (d.Seconds > 0 && d.Nanos < 0)) {
    return format::Errorf("duration: %#v: seconds and nanos have different signs", d);
  }
  int64_t total = 0;
  // The bound on seconds is far wider than 64-bit nanoseconds: 9223372036 seconds with 854775807
  // nanos still fits, and one nano more overflows in the add.
  if (__builtin_mul_overflow(d.Seconds, int64_t{1000000000}, &total) ||
      __builtin_add_overflow(total, int64_t{d.Nanos}, &total)) {
    return format::Errorf("duration: %#v is out of range for a nanosecond count", d);
  }
  return time::Duration(total);
}

}  // namespace zyx::protowire
