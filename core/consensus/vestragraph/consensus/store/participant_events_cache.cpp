#include "core/consensus/vestragraph/consensus/store/participant_events_cache.h"

namespace zyx::vestragraph::consensus::store {

namespace {
// The window's items leave as a list of their own: a later Set may move them.
errors::Result<std::vector<std::string>> Copied(const errors::Result<std::span<const std::string>>& r) {
  return errors::Result<std::vector<std::string>>(std::vector<std::string>(r.value.begin(), r.value.end()), r.err);
}
}  // namespace

errors::Result<std::vector<std::string>> ParticipantEventsCache::Get(const std::string& participant,
                                                                     int64_t skip) const {
  return Copied(rim_.Get(participant, skip));
}

errors::Result<std::vector<std::string>> ParticipantEventsCache::GetWithEnd(const std::string& participant,
                                                                            int64_t skip, int64_t end) const {
  return Copied(rim_.GetWithEnd(participant, skip, end));
}

}  // namespace zyx::vestragraph::consensus::store
