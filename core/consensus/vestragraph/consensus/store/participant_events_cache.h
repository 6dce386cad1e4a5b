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
  errors::Error AddValidator(const std::string& participant) {
    auto err = rim_.AddKey(participant);
    if (!err) noteChanges(participant);
    return err;
  }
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
    auto err = rim_.Set(participant, std::move(hash), index);
    noteChanges(participant);
    return err;
  }
  std::map<std::string, int64_t> Known() const { return rim_.Known(); }
  void KnownInto(std::map<std::string, int64_t>& known) const { rim_.KnownInto(known); }
  // The participant's window by a number kept for the cache's life (-1 for
  // a participant without one), and the window of a number (null for none).
  int64_t WindowNumber(const std::string& participant) const { return rim_.WindowNumber(participant); }
  const common::RollingIndex<std::string>* Window(int64_t number) const { return rim_.Window(number); }
  // Window(number)->Changes(), from a table of their own (the windows are
  // apart in memory, the table is a few words a participant); kNoWindow
  // for a number no window has.
  static constexpr uint64_t kNoWindow = UINT64_MAX;
  uint64_t ChangesOf(int64_t number) const {
    return number >= 0 && static_cast<size_t>(number) < changes_.size()
               ? changes_[static_cast<size_t>(number)]
               : kNoWindow;
  }

 private:
  // Every change of a window goes through AddValidator or Set.
  void noteChanges(const std::string& participant) {
    const int64_t number = rim_.WindowNumber(participant);
    const auto* window = rim_.Window(number);
    if (!window) return;
    if (changes_.size() <= static_cast<size_t>(number)) changes_.resize(static_cast<size_t>(number) + 1, kNoWindow);
    changes_[static_cast<size_t>(number)] = window->Changes();
  }

  common::RollingIndexMap<std::string> rim_;
  std::vector<uint64_t> changes_;  // by window number
};

}  // namespace zyx::vestragraph::consensus::store
