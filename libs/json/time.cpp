/*
 * Turns RFC 3339 text into Unix seconds, nanoseconds and zone offset, handing parse errors back
 * unchanged.
 */
#include "libs/json/json.h"
#include "libs/time/time.h"

namespace zyx::json {

errors::Result<TimeValue> ParseTime(std::string_view text) {
  auto t = time::ParseRFC3339(text);
  if (t.err) return t.err;
  TimeValue tv;
  tv.unix_seconds = t.value.Unix();
  tv.nanos = t.value.Nanosecond();
  tv.offset_seconds = t.value.Offset();
  return tv;
}

}  // namespace zyx::json
