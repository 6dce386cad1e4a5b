#include "core/consensus/vestragraph/types/event_coordinates.h"

#include <algorithm>

namespace zyx::vestragraph::types {

CoordinatesMap NewCoordinatesMap() { return {}; }

WapperCoordinates CoordinatesMap::ToWapperCoordinates() const {
  WapperCoordinates out;
  out.items.reserve(size());
  for (const auto& [participant, c] : *this) out.items.push_back(WapperCoordinate{participant, c});
  // Entries come out of the map by participant, so equal hashes keep that
  // order: the result depends on the content only.
  std::stable_sort(out.items.begin(), out.items.end(), [](const WapperCoordinate& a, const WapperCoordinate& b) {
    return a.Coordinates.Hash < b.Coordinates.Hash;
  });
  return out;
}

CoordinatesMap WapperCoordinates::ToCoordinatesMap() const {
  CoordinatesMap m;
  for (const auto& item : items) m[item.Participant] = item.Coordinates;
  return m;
}

}  // namespace zyx::vestragraph::types
