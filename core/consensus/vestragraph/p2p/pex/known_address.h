// One entry of the address book: an address, who told us of it, the buckets
// holding it and its dial history.
#pragma once

#include <cstdint>
#include <vector>

#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::p2p::pex {

inline constexpr uint8_t kBucketTypeNew = 1;
inline constexpr uint8_t kBucketTypeOld = 2;

struct knownAddress {
  NetAddress Addr;
  NetAddress Src;
  std::vector<int> Buckets;
  int32_t Attempts = 0;
  uint8_t BucketType = kBucketTypeNew;
  time::Time LastAttempt;
  time::Time LastSuccess = time::ZeroTime();

  p2p::ID ID() const { return Addr.ID; }
  bool isOld() const { return BucketType == kBucketTypeOld; }
  bool isNew() const { return BucketType == kBucketTypeNew; }

  void markAttempt(const time::Time& now) {
    LastAttempt = now;
    Attempts++;
  }
  void markGood(const time::Time& now) {
    LastAttempt = now;
    Attempts = 0;
    LastSuccess = now;
  }
  // Appends the index unless present; true when it was added.
  bool addBucketRef(int bucketIdx);
  // Drops the index; the number of references left, or -1 when it was not
  // there.
  int removeBucketRef(int bucketIdx);

  // A new entry not tried in the last minute that was last tried over a
  // week ago, never succeeded in 3 or more attempts, or last succeeded over
  // a week ago and failed 10 or more times since. Old entries never are.
  bool isBad(const time::Time& now) const;
};

}  // namespace zyx::vestragraph::p2p::pex
