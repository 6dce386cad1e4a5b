// The event query language: queries such as «cv.event = 'Tx' AND tx.height > 5»
// that select events by conditions on their attributes.
//
//   auto q = query::New("tx.height > 5");        // parse error text on failure
//   if (!q.ok()) return q.err;
//   auto m = (*q)->Matches({{"tx.height", {"7"}}});  // Result<bool>
//   auto conds = (*q)->Conditions();               // Result<std::vector<Condition>>
//
// A query is one or more conditions joined by AND (any case, a space or more
// on each side). Each condition is a composite key, an operator and, except
// for EXISTS, an operand: a quoted text ('...', only with "=" and CONTAINS),
// a number without sign or exponent (with a point: a float), TIME followed
// by an RFC 3339 date-time, or DATE followed by a calendar date.
//
// A Query is immutable; any number of threads may use one at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/pubsub/query_interface.h"
#include "libs/time/time.h"

namespace zyx::pubsub::query {

using Events = pubsub::Events;

enum Operator : uint8_t {
  OpLessEqual = 0,     // "<="
  OpGreaterEqual = 1,  // ">="
  OpLess = 2,          // "<"
  OpGreater = 3,       // ">"
  OpEqual = 4,         // "="
  OpContains = 5,      // CONTAINS
  OpExists = 6,        // EXISTS
};

// The operand of a condition: nothing (EXISTS), a text, a signed 64-bit
// integer, a 64-bit float or a time instant (its written offset kept).
using OperandValue = std::variant<std::monostate, std::string, int64_t, double, time::Time>;

struct Condition {
  std::string CompositeKey;
  Operator Op = OpEqual;
  OperandValue Operand;

  bool operator==(const Condition&) const = default;
};

class Query;
using QueryPtr = std::shared_ptr<const Query>;

// Parses a query. The text is taken as it is (no trimming). A parse error's
// text starts with a line feed and names the furthest token reached, with
// its line and symbol positions and its quoted text.
errors::Result<QueryPtr> New(std::string_view text);
// New for queries written into the system itself: a text that does not
// parse throws errors::Panic("failed to parse <text>: <parse error>").
QueryPtr MustParse(std::string_view text);

namespace detail {
struct Compiled;
}

class Query final : public pubsub::Query {
 public:
  explicit Query(std::shared_ptr<const detail::Compiled> compiled);
  ~Query() override;

  // The text given to New.
  std::string String() const override;
  // The conditions in written order, or the error of the first operand
  // that cannot be converted (an integer beyond 64 bits, month 13, ...).
  errors::Result<std::vector<Condition>> Conditions() const;
  // True when the attributes satisfy every condition. Conditions are
  // decided in written order and the first false one ends the walk, so
  // errors of later conditions are not reported. No attributes at all
  // match nothing, EXISTS included.
  errors::Result<bool> Matches(const Events& events) const override;

 private:
  std::shared_ptr<const detail::Compiled> c_;
};

}  // namespace zyx::pubsub::query
