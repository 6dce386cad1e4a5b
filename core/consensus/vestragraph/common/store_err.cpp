/*
 * Builds store errors and recognises them again by kind. NewStoreErr fills a StoreErr, whose Err()
 * wraps the process-wide marker of its kind under the text of Error(). IsStore then compares an
 * error's cause with that same marker, so the test rests on the marker and not on the full
 * message.
 */
#include "core/consensus/vestragraph/common/store_err.h"

#include <map>
#include <mutex>

namespace zyx::vestragraph::common {

namespace {

// One marker error per kind, made on first use: a StoreErr's error wraps the
// marker of its kind, which is how IsStore recognises the kind.
const errors::Error& KindMarker(StoreErrType kind) {
  static std::mutex mu;
  // Allocated once and not freed, so references handed out stay valid while other statics are
  // destroyed at exit.
  static std::map<int, errors::Error>* markers = new std::map<int, errors::Error>();
  std::lock_guard<std::mutex> lock(mu);
  // Only the first request for a kind inserts; later ones get the same marker back, so errors made
  // earlier still match.
  auto [it, inserted] = markers->try_emplace(static_cast<int>(kind));
  if (inserted) it->second = errors::Error::New(StoreErrTypeText(kind));
  return it->second;  // std::map nodes never move
}

}  // namespace

std::string StoreErrTypeText(StoreErrType kind) {
  switch (kind) {
    case StoreErrType::NotFound: return "Not Found";
    case StoreErrType::TooLate: return "Too Late";
    case StoreErrType::PassedIndex: return "Passed Index";
    case StoreErrType::SkippedIndex: return "Skipped Index";
    case StoreErrType::NoRoot: return "No Root";
    case StoreErrType::UnknownParticipant: return "Unknown Participant";
    case StoreErrType::Empty: return "Empty";
    case StoreErrType::KeyAlreadyExists: return "Key Already Exists";
    case StoreErrType::NoPeerSet: return "No PeerSet";
    case StoreErrType::ElementExisted: return "Element is Existed";
  }
  return "";
}

std::string StoreErr::Error() const { return dataType + ", " + key + ", " + StoreErrTypeText(errType); }

errors::Error StoreErr::Err() const { return errors::Wrap(KindMarker(errType), Error()); }

errors::Error NewStoreErr(std::string dataType, StoreErrType kind, std::string key) {
  return StoreErr{std::move(dataType), kind, std::move(key)}.Err();
}

bool IsStore(const errors::Error& err, StoreErrType kind) {
  // An empty error stops at the first test, and an error without a cause at the second.
  return err && err.Cause() && err.Cause().SameAs(KindMarker(kind));
}

}  // namespace zyx::vestragraph::common
