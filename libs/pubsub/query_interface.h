// What the publish/subscribe server needs of a query, and the event
// attributes a query is matched against.
//
// The event query language (libs/pubsub/query) provides the one
// implementation the system uses; tests and callers may bring their own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::pubsub {

// Composite key ("tx.height") to the values listed under it, in order.
using Events = std::map<std::string, std::vector<std::string>>;

class Query {
 public:
  virtual ~Query() = default;
  // Whether the attributes satisfy the query; false and an error when a
  // value or an operand cannot be compared.
  virtual errors::Result<bool> Matches(const Events& events) const = 0;
  // The query text. The server tells queries apart by this text alone.
  virtual std::string String() const = 0;
};

using QueryPtr = std::shared_ptr<const Query>;

}  // namespace zyx::pubsub
