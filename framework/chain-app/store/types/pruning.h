// How often a committing store keeps versions on disk and takes snapshots.
#pragma once

#include <cstdint>

namespace zyx::sdk::store::types {

struct PruningOptions {
  int64_t KeepEvery = 0;
  int64_t SnapshotEvery = 0;

  // KeepEvery at least 1, SnapshotEvery at least 0 and a multiple of KeepEvery.
  bool IsValid() const noexcept { return KeepEvery >= 1 && SnapshotEvery >= 0 && SnapshotEvery % KeepEvery == 0; }
  // Whether `version` is kept on disk: a multiple of a non-zero KeepEvery.
  bool FlushVersion(int64_t version) const noexcept { return KeepEvery != 0 && version % KeepEvery == 0; }
  // Whether `version` is a snapshot: a multiple of a non-zero SnapshotEvery.
  bool SnapshotVersion(int64_t version) const noexcept { return SnapshotEvery != 0 && version % SnapshotEvery == 0; }

  friend bool operator==(const PruningOptions&, const PruningOptions&) = default;
};

inline constexpr PruningOptions PruneEverything{1, 0};
inline constexpr PruningOptions PruneNothing{1, 1};
inline constexpr PruningOptions PruneSyncable{100, 10000};

}  // namespace zyx::sdk::store::types
