// The time type as the amino binary form sees it: whole seconds since
// 1970-01-01T00:00:00Z (rounded towards minus infinity) and nanoseconds
// within that second.
#pragma once

#include <cstdint>
#include <type_traits>

#include "libs/errors/errors.h"

#if __has_include("libs/time/time.h")
#include "libs/time/time.h"
#define ZYX_AMINO_HAVE_TIME 1
#endif

namespace zyx::amino {

template <class T>
inline constexpr bool kIsTime = false;

template <class T>
concept IsTime = kIsTime<T>;

struct UnixTime {
  int64_t seconds = 0;
  int64_t nanos = 0;
};

template <class T>
UnixTime TimeToUnix(const T& t);
template <class T>
T MakeTime(int64_t seconds, int64_t nanos);

// -62135596800 is 0001-01-01T00:00:00Z, 253402300800 is 10000-01-01T00:00:00Z.
inline constexpr int64_t kMinTimeSeconds = -62135596800;
inline constexpr int64_t kMaxTimeSeconds = 253402300800;

// Errors of times that cannot be written or read; their texts begin
// "invalid time: ".
ZYX_SENTINEL(ErrInvalidTime, "invalid time")
inline errors::Error InvalidTimeErr(const std::string& detail) {
  return errors::Wrap(ErrInvalidTime(), "invalid time: " + detail);
}

#ifdef ZYX_AMINO_HAVE_TIME
template <>
inline constexpr bool kIsTime<::zyx::time::Time> = true;

template <>
inline UnixTime TimeToUnix<::zyx::time::Time>(const ::zyx::time::Time& t) {
  return UnixTime{t.Unix(), static_cast<int64_t>(t.Nanosecond())};
}
template <>
inline ::zyx::time::Time MakeTime<::zyx::time::Time>(int64_t seconds, int64_t nanos) {
  return ::zyx::time::FromUnix(seconds, nanos);
}
#endif

}  // namespace zyx::amino
