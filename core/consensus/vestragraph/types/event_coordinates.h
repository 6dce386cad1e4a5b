// Where an event stands towards every participant: per participant, the
// newest ancestor (LastAncestors) or the first descendant (FirstDescendants)
// of a wrapped event, as its hash text and index. Stored as a list sorted by
// hash text so that equal content gives equal bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "libs/record/record.h"

namespace zyx::vestragraph::types {

struct EventCoordinates {
  std::string Hash;  // upper-case hexadecimal of an event hash
  int64_t Index = 0;

  friend bool operator==(const EventCoordinates&, const EventCoordinates&) = default;
  ZYX_RECORD(EventCoordinates, "types.EventCoordinates", ZYX_F(Hash, "hash"), ZYX_F(Index, "index"))
};

// One entry of a coordinates map in storage form.
struct WapperCoordinate {
  std::string Participant;
  EventCoordinates Coordinates;

  friend bool operator==(const WapperCoordinate&, const WapperCoordinate&) = default;
  ZYX_RECORD(WapperCoordinate, "types.WapperCoordinate", ZYX_F(Participant, "participant"),
             ZYX_F(Coordinates, "coordinates"))
};

struct WapperCoordinates;

// Participant address text (upper-case hexadecimal) -> coordinates.
class CoordinatesMap : public std::map<std::string, EventCoordinates> {
 public:
  using std::map<std::string, EventCoordinates>::map;

  // An independent map with the same entries.
  CoordinatesMap Copy() const { return *this; }
  // One item per entry, sorted by Coordinates.Hash (byte order of the text).
  WapperCoordinates ToWapperCoordinates() const;
};

CoordinatesMap NewCoordinatesMap();

struct WapperCoordinates {
  std::vector<WapperCoordinate> items;

  // One entry per item, keyed by Participant; a later item wins.
  CoordinatesMap ToCoordinatesMap() const;

  friend bool operator==(const WapperCoordinates&, const WapperCoordinates&) = default;
  ZYX_NEWTYPE(WapperCoordinates, "types.WapperCoordinates", &WapperCoordinates::items)
};

}  // namespace zyx::vestragraph::types
