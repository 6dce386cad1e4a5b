// Matching a query against event attributes.
#include <string>
#include <string_view>

#include "libs/format/format.h"
#include "libs/pubsub/query/compiled.h"
#include "libs/pubsub/query/numbers.h"
#include "libs/pubsub/query/query.h"

namespace zyx::pubsub::query {

namespace {

bool NumberChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// The leftmost run of digits and points, with a "-" directly before it
// kept as its sign ("abc-5" reads -5, "2021-03-04" reads 2021); empty when
// the value has no digit or point.
std::string_view Reduce(std::string_view v) {
  for (size_t i = 0; i < v.size(); ++i) {
    size_t start = i;
    // Only a "-" right before a digit or point starts a run, so "--5" reads -5. The index moves
    // past the sign while start stays on it.
    if (v[i] == '-' && i + 1 < v.size() && NumberChar(v[i + 1])) {
      ++i;
    } else if (!NumberChar(v[i])) {
      continue;
    }
    size_t end = i;
    while (end < v.size() && NumberChar(v[end])) ++end;
    return v.substr(start, end - start);
  }
  return {};
}

// v comes from the event and a from the query, so "h > 5" asks whether the event's value is above
// 5.
template <class T>
bool Compare(Operator op, const T& v, const T& a) {
  switch (op) {
    case OpLessEqual: return v <= a;
    case OpGreaterEqual: return v >= a;
    case OpLess: return v < a;
    case OpGreater: return v > a;
    case OpEqual: return v == a;
    default: return false;
  }
}

errors::Error ValueError(std::string_view shown, std::string_view kind, const errors::Error& cause) {
  return errors::WrapPrefix(
      format::Sprintf("failed to convert value %v from event attribute to %s", shown, kind), cause);
}

// The operand's type decides how the value is read. For an integer operand a run with a point is
// truncated toward zero: "5.7" becomes 5 and satisfies "= 5", while a float operand is compared
// with 5.7 itself. A string operand sees the whole value.
errors::Result<bool> CompareValue(const Condition& c, const std::string& v) {
  const OperandValue& a = c.Operand;
  if (const auto* ai = std::get_if<int64_t>(&a)) {
    const std::string_view run = Reduce(v);
    int64_t n = 0;
    if (run.find('.') != std::string_view::npos) {
      auto f = detail::ParseFloat64(run);
      if (f.err) return ValueError(run, "float64", f.err);
      n = detail::TruncateToInt64(f.value);
    } else {
      auto i = detail::ParseInt64(run);
      if (i.err) return ValueError(run, "int64", i.err);
      n = i.value;
    }
    return Compare(c.Op, n, *ai);
  }
  if (const auto* af = std::get_if<double>(&a)) {
    const std::string_view run = Reduce(v);
    auto f = detail::ParseFloat64(run);
    if (f.err) return ValueError(run, "float64", f.err);
    return Compare(c.Op, f.value, *af);
  }
  if (const auto* as = std::get_if<std::string>(&a)) {
    if (c.Op == OpEqual) return v == *as;
    if (c.Op == OpContains) return v.find(*as) != std::string::npos;
    return false;
  }
  if (const auto* at = std::get_if<time::Time>(&a)) {
    // The event value, not the operand, decides between timestamp and plain date.
    auto t = v.find('T') != std::string::npos ? time::ParseRFC3339(v) : time::ParseDate(v);
    if (t.err) return ValueError(v, "time.Time", t.err);
    return Compare(c.Op, t.value, *at);
  }
  return errors::Error::New(format::Sprintf("unknown kind of operand %v", a.index()));
}

bool Exists(const Events& events, const std::string& key) {
  if (key.find('.') != std::string::npos) return events.count(key) != 0;
  // A bare event type: any composite key that begins with it.
  auto it = events.lower_bound(key);
  // Keys are sorted, so if one begins with the text, the first key not below it does too: "tx"
  // lands on "tx.height".
  return it != events.end() && std::string_view(it->first).starts_with(key);
}

}  // namespace

// Requires each condition in written order and stops at the first that fails, so a stored operand
// error shows only when the walk gets that far. One satisfying value is enough for a condition,
// and later values are not read: for "a = 5" the values "5", "abc" match, but "abc", "5" give an
// error.
errors::Result<bool> Query::Matches(const Events& events) const {
  if (events.empty()) return false;
  for (size_t i = 0; i < c_->conditions.size(); ++i) {
    const Condition& c = c_->conditions[i];
    if (c.Op == OpExists) {
      if (!Exists(events, c.CompositeKey)) return false;
      continue;
    }
    if (c_->errs[i]) return errors::Result<bool>(false, c_->errs[i]);
    auto it = events.find(c.CompositeKey);
    if (it == events.end()) return false;
    bool satisfied = false;
    for (const std::string& v : it->second) {
      auto r = CompareValue(c, v);
      if (r.err) return errors::Result<bool>(false, r.err);
      if (r.value) {
        satisfied = true;
        break;
      }
    }
    // Also reached with a key that has no values, which only EXISTS accepts.
    if (!satisfied) return false;
  }
  return true;
}

}  // namespace zyx::pubsub::query
