/*
 * Converts one stored setting to the type a reader asks for. Each conversion switches on the kind
 * and reads the member that kind uses; integers and durations share one, a duration being its
 * nanosecond count. Text is handed to the parsers, and numbers are range-checked before a
 * narrowing cast. A kind or value with no conversion breaks out of its switch to the error at the
 * end, which quotes AsString, while an unset setting gives zero, false or empty.
 */
#include "libs/cli/setting.h"

#include <cmath>
#include <limits>

#include "libs/cli/parse.h"

namespace zyx::cli {

std::string Setting::AsString() const {
  switch (kind_) {
    case Kind::kNone: return "";
    case Kind::kText: return text_;
    case Kind::kBool: return b_ ? "true" : "false";
    case Kind::kInt: return std::to_string(i_);
    case Kind::kUint: return std::to_string(u_);
    case Kind::kFloat: return FormatFloat(f_);
    case Kind::kDuration: return FormatDuration(std::chrono::nanoseconds(i_));
    case Kind::kList: {
      std::string out = "[";
      // The separator goes before every element but the first, giving "[a b]"; elements are not
      // quoted, so a single element "a b" prints the same.
      for (size_t i = 0; i < list_.size(); ++i) out += (i ? " " : "") + list_[i];
      return out + "]";
    }
  }
  return "";
}

errors::Result<bool> Setting::AsBool() const {
  switch (kind_) {
    case Kind::kNone: return false;
    case Kind::kBool: return b_;
    case Kind::kInt:
    case Kind::kDuration: return i_ != 0;
    case Kind::kUint: return u_ != 0;
    case Kind::kFloat: return f_ != 0;
    case Kind::kText: return ParseBool(text_);
    case Kind::kList: break;
  }
  return errors::Result<bool>(false, errors::Error::New("unable to cast " + AsString() + " to bool"));
}

errors::Result<int64_t> Setting::AsInt64() const {
  switch (kind_) {
    case Kind::kNone: return int64_t{0};
    case Kind::kBool: return int64_t{b_ ? 1 : 0};
    case Kind::kInt:
    case Kind::kDuration: return i_;
    case Kind::kUint:
      if (u_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) break;
      return static_cast<int64_t>(u_);
    case Kind::kFloat:
      // Casting a double outside the target range is undefined, so NaN, infinities and magnitudes
      // from 9.2e18 up, just below 2^63, are refused. The cast drops the fraction: -2.7 becomes
      // -2.
      if (!std::isfinite(f_) || std::fabs(f_) >= 9.2e18) break;
      return static_cast<int64_t>(f_);
    case Kind::kText: return ParseInt(text_);
    case Kind::kList: break;
  }
  return errors::Result<int64_t>(0, errors::Error::New("unable to cast " + AsString() + " to int64"));
}

errors::Result<uint64_t> Setting::AsUint64() const {
  switch (kind_) {
    case Kind::kNone: return uint64_t{0};
    case Kind::kBool: return uint64_t{b_ ? 1u : 0u};
    case Kind::kInt:
    case Kind::kDuration:
      // A cast would wrap -1 to 18446744073709551615, so negatives are an error.
      if (i_ < 0) break;
      return static_cast<uint64_t>(i_);
    case Kind::kUint: return u_;
    case Kind::kFloat:
      // Negative fractions fail too: -0.5 is refused, not truncated to 0.
      if (!std::isfinite(f_) || f_ < 0 || f_ >= 1.8e19) break;
      return static_cast<uint64_t>(f_);
    case Kind::kText: return ParseUint(text_);
    case Kind::kList: break;
  }
  return errors::Result<uint64_t>(0, errors::Error::New("unable to cast " + AsString() + " to uint64"));
}

errors::Result<double> Setting::AsFloat64() const {
  switch (kind_) {
    case Kind::kNone: return 0.0;
    case Kind::kBool: return b_ ? 1.0 : 0.0;
    case Kind::kInt:
    case Kind::kDuration: return static_cast<double>(i_);
    case Kind::kUint: return static_cast<double>(u_);
    case Kind::kFloat: return f_;
    case Kind::kText: return ParseFloat(text_);
    case Kind::kList: break;
  }
  return errors::Result<double>(0.0, errors::Error::New("unable to cast " + AsString() + " to float64"));
}

errors::Result<std::chrono::nanoseconds> Setting::AsDuration() const {
  using std::chrono::nanoseconds;
  switch (kind_) {
    case Kind::kNone: return nanoseconds(0);
    case Kind::kInt:
    case Kind::kDuration: return nanoseconds(i_);
    case Kind::kUint:
      if (u_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) break;
      return nanoseconds(static_cast<int64_t>(u_));
    case Kind::kFloat:
      if (!std::isfinite(f_) || std::fabs(f_) >= 9.2e18) break;
      return nanoseconds(static_cast<int64_t>(f_));
    case Kind::kText: {
      bool has_unit = false;
      // A lower-case ASCII letter or a non-ASCII byte counts as a unit: "1m30s" is parsed as it
      // stands, "1500" as "1500ns". The unsigned cast matters where char is signed.
      for (char c : text_) has_unit |= (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
      return ParseDuration(has_unit ? text_ : text_ + "ns");
    }
    case Kind::kBool:
    case Kind::kList: break;
  }
  return errors::Result<nanoseconds>(
      nanoseconds(0), errors::Error::New("unable to cast " + AsString() + " to duration"));
}

std::vector<std::string> Setting::AsStringSlice() const {
  if (kind_ == Kind::kList) return list_;
  if (kind_ == Kind::kNone) return {};
  std::string s = AsString();
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    // Trailing white space leaves j equal to i at the end, and this test keeps an empty item out.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The kind takes part, so integer 1 and unsigned 1 differ; members the kind does not use keep
// their defaults and compare equal.
bool Setting::operator==(const Setting& o) const {
  return kind_ == o.kind_ && text_ == o.text_ && b_ == o.b_ && i_ == o.i_ && u_ == o.u_ && f_ == o.f_ &&
         list_ == o.list_;
}

}  // namespace zyx::cli
