// The parse of a query read into its conditions, shared by Conditions and
// Matches.
#pragma once

#include <string>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/pubsub/query/query.h"

namespace zyx::pubsub::query::detail {

struct Compiled {
  std::string text;
  // In written order. A condition whose operand did not convert keeps the
  // conversion error; walks stop there.
  std::vector<Condition> conditions;
  std::vector<errors::Error> errs;  // beside `conditions`
};

}  // namespace zyx::pubsub::query::detail
