/*
 * Turns the heights and page numbers of a request into usable values, correcting some and failing
 * others. No state is kept between calls. For a paged list the page size is settled first, since
 * validatePage throws on a size below 1, and the skip count last, since it takes the page as
 * already checked.
 */
#include "core/consensus/vestragraph/rpc/core/paging.h"

#include <algorithm>

#include "libs/format/format.h"

namespace zyx::vestragraph::rpc::core {

errors::Result<int64_t> getHeight(int64_t currentHeight, std::optional<int64_t> height) {
  if (!height || *height < 0) return currentHeight;
  if (*height > currentHeight) {
    return errors::Error::New("height must be less than or equal to the current blockchain height");
  }
  return *height;
}

errors::Result<HeightRange> filterMinMax(int64_t height, int64_t min, int64_t max, int64_t limit) {
  if (min < 0 || max < 0) return errors::Error::New("heights must be non-negative");
  if (max == 0) max = height;
  // The upper bound is cut to the height before the lower one is derived from it. With height 50,
  // limit 20 and bounds 0 and 80, max becomes 50 and min becomes 50 - 20 + 1 = 31.
  max = std::min(height, max);
  if (min == 0) min = 1;
  min = std::max(min, max - limit + 1);
  if (min > max) return format::Errorf("min height %d can't be greater than max height %d", min, max);
  return HeightRange{min, max};
}

int validatePerPage(int perPage) {
  if (perPage < 1) return defaultPerPage;
  return std::min(perPage, maxPerPage);
}

errors::Result<int> validatePage(int page, int perPage, int totalCount) {
  if (perPage < 1) throw errors::Panic(format::Sprintf("zero or negative perPage: %d", perPage));
  if (page == 0) page = 1;
  // Rounds up: 61 elements at 30 a page give 60 / 30 + 1 = 3. An empty list at size 1 gives -1 / 1
  // + 1 = 0, which the next line raises to one page.
  int pages = (totalCount - 1) / perPage + 1;
  if (pages < 1) pages = 1;
  if (page < 0 || page > pages) {
    return format::Errorf("page should be within [0, %d] range, given %d", pages, page);
  }
  return page;
}

int validateSkipCount(int page, int perPage) { return std::max(0, (page - 1) * perPage); }

}  // namespace zyx::vestragraph::rpc::core
