// The height and paging rules the route handlers share.
#pragma once

#include <cstdint>
#include <optional>

#include "libs/errors/errors.h"

namespace zyx::vestragraph::rpc::core {

inline constexpr int defaultPerPage = 30;
inline constexpr int maxPerPage = 100;

// No height, or a negative one, is the current height; one above it fails
// with "height must be less than or equal to the current blockchain
// height"; any other (0 too) is kept.
errors::Result<int64_t> getHeight(int64_t currentHeight, std::optional<int64_t> height);

struct HeightRange {
  int64_t min = 0;
  int64_t max = 0;
};
// The heights [min, max] below `height`, at most `limit` of them; 0 bounds
// mean the widest range.
errors::Result<HeightRange> filterMinMax(int64_t height, int64_t min, int64_t max, int64_t limit);

// Below 1 the default (30), above 100 the maximum.
int validatePerPage(int perPage);
// Page 0 is page 1; an empty list has one page; a page outside the range
// fails with "page should be within [0, %d] range, given %d".
errors::Result<int> validatePage(int page, int perPage, int totalCount);
// The elements before the page, never negative.
int validateSkipCount(int page, int perPage);

}  // namespace zyx::vestragraph::rpc::core
