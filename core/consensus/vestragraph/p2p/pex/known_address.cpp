/*
 * Keeps an entry's list of bucket indexes free of duplicates and judges from its dial history
 * whether it is worth keeping.
 */
#include "core/consensus/vestragraph/p2p/pex/known_address.h"

#include <algorithm>

namespace zyx::vestragraph::p2p::pex {

namespace {
constexpr time::Duration kRecentAttempt = time::kMinute;
constexpr time::Duration kMissingPeriod = 7 * 24 * time::kHour;  // also the failure window
constexpr int32_t kRetriesWithoutSuccess = 3;
constexpr int32_t kFailuresInWindow = 10;
}  // namespace

bool knownAddress::addBucketRef(int bucketIdx) {
  if (std::find(Buckets.begin(), Buckets.end(), bucketIdx) != Buckets.end()) return false;
  Buckets.push_back(bucketIdx);
  return true;
}

int knownAddress::removeBucketRef(int bucketIdx) {
  auto it = std::find(Buckets.begin(), Buckets.end(), bucketIdx);
  if (it == Buckets.end()) return -1;
  Buckets.erase(it);
  return static_cast<int>(Buckets.size());
}

bool knownAddress::isBad(const time::Time& now) const {
  if (isOld()) return false;
  // Comes before the failure tests, so an entry tried seconds ago is not judged bad whatever its
  // count.
  if (LastAttempt > now.Add(-kRecentAttempt)) return false;
  if (LastAttempt < now.Add(-kMissingPeriod)) return true;
  if (LastSuccess.IsZero() && Attempts >= kRetriesWithoutSuccess) return true;
  // With a last success 8 days ago and a try yesterday, 10 attempts make the entry bad and 9 do
  // not.
  if (LastSuccess < now.Add(-kMissingPeriod) && Attempts >= kFailuresInWindow) return true;
  return false;
}

}  // namespace zyx::vestragraph::p2p::pex
