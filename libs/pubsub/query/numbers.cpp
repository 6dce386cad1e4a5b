/*
 * Turns decimal text into int64 or double through one template, and doubles into int64 with
 * clamping. Text is accepted only if it is consumed to the end, so a number followed by anything
 * else is an error.
 */
#include "libs/pubsub/query/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>

#include "libs/format/format.h"

namespace zyx::pubsub::query::detail {

namespace {

errors::Error NumError(std::string_view text, std::string_view what) {
  return errors::Error::New("parsing " + format::Quote(text) + ": " + std::string(what));
}

template <class T>
errors::Result<T> Read(std::string_view text) {
  // from_chars takes a leading "-" but no "+"; an empty or lone sign text
  // fails here too.
  T v{};
  const char* first = text.data();
  const char* last = text.data() + text.size();
  std::from_chars_result r;
  if constexpr (std::is_floating_point_v<T>) {
    // The fixed format knows no exponent: "1e5" stops at the e and fails the end check.
    r = std::from_chars(first, last, v, std::chars_format::fixed);
  } else {
    r = std::from_chars(first, last, v, 10);
  }
  if (r.ec == std::errc::result_out_of_range) return errors::Result<T>(v, NumError(text, "value out of range"));
  if (r.ec != std::errc() || r.ptr != last) return errors::Result<T>(T{}, NumError(text, "invalid syntax"));
  return v;
}

}  // namespace

errors::Result<int64_t> ParseInt64(std::string_view text) { return Read<int64_t>(text); }

errors::Result<double> ParseFloat64(std::string_view text) { return Read<double>(text); }

int64_t TruncateToInt64(double v) {
  // The largest int64, 2^63 - 1, has no exact double, so the test is against 2^63 itself; a cast
  // beyond the range would be undefined.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(v)) return 0;
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace zyx::pubsub::query::detail
