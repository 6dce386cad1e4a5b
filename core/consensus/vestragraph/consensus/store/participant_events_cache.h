// ParticipantEventsCache: each participant's newest event hashes by event
// index, one window per participant ("ParticipantEvents[<addr>]") of the
// store's cache size. A full window drops its older half.
//
//   cache.AddValidator(addr);              // an empty window
//   cache.Set(addr, hex, ev->Index);       // no gaps: index last + 1, or any index while empty
//   auto after = cache.Get(addr, 4);       // hashes of indexes 5.. (TooLate once 5 left the window)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/common/rolling_index.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::consensus::store {

class ParticipantEventsCache {
 public:
  explicit ParticipantEventsCache(int64_t size) : rim_("ParticipantEvents", size) {}

  // KeyAlreadyExists when the participant has a window.
  errors::Error AddValidator(const std::string& participant) { return rim_.AddKey(participant); }
  errors::Result<std::vector<std::string>> Get(const std::string& participant, int64_t skip) const;
  errors::Result<std::vector<std::string>> GetWithEnd(const std::string& participant, int64_t skip, int64_t end) const;
  errors::Result<std::string> GetItem(const std::string& participant, int64_t index) const {
    return rim_.GetItem(participant, index);
  }
  errors::Result<std::string> GetLast(const std::string& participant) const { return rim_.GetLast(participant); }
  // The newest hash in place; null for an unknown participant or an empty window.
  const std::string* Last(const std::string& participant) const { return rim_.Last(participant); }
  // Creates the participant's window on first use.
  errors::Error Set(const std::string& participant, std::string hash, int64_t index) {
    return rim_.Set(participant, std::move(hash), index);
  }
  std::map<std::string, int64_t> Known() const { return rim_.Known(); }
  void KnownInto(std::map<std::string, int64_t>& known) const { rim_.KnownInto(known); }
  // The participant's window by a number kept for the cache's life (-1 for
  // a participant without one), and the window of a number (null for none).
  int64_t WindowNumber(const std::string& participant) const { return rim_.WindowNumber(participant); }
  const common::RollingIndex<std::string>* Window(int64_t number) const { return rim_.Window(number); }

 private:
  common::RollingIndexMap<std::string> rim_;
};

}  // namespace zyx::vestragraph::consensus::store
