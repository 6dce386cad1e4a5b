// The one error kind of the consensus's containers and stores: a missing,
// stale or out-of-sequence item, tagged with a kind that callers test with
// IsStore (a miss is answered from the database, a real failure is not).
//
//   auto item = window.GetItem(7);
//   if (common::IsStore(item.err, common::StoreErrType::TooLate)) { ...read the database... }
#pragma once

#include <string>

#include "libs/errors/errors.h"

namespace zyx::vestragraph::common {

enum class StoreErrType : int {
  NotFound = 0,
  TooLate = 1,
  PassedIndex = 2,
  SkippedIndex = 3,
  NoRoot = 4,
  UnknownParticipant = 5,
  Empty = 6,
  KeyAlreadyExists = 7,
  NoPeerSet = 8,
  ElementExisted = 9,
};

// "Not Found", "Too Late", ... "Element is Existed"; empty for any other kind.
std::string StoreErrTypeText(StoreErrType kind);

// dataType names the container or store operation that failed; key says what
// was asked for.
struct StoreErr {
  std::string dataType;
  StoreErrType errType = StoreErrType::NotFound;
  std::string key;

  // "<dataType>, <key>, <kind text>".
  std::string Error() const;
  // The error value carrying this record's text and kind.
  errors::Error Err() const;
  operator errors::Error() const { return Err(); }  // NOLINT: a StoreErr is an error
};

errors::Error NewStoreErr(std::string dataType, StoreErrType kind, std::string key);

// True when `err` itself (not an error wrapping it) is a StoreErr of `kind`.
bool IsStore(const errors::Error& err, StoreErrType kind);

// The plain error "Key not found" a database reports for a miss; the
// database-backed store recognises it by its text.
ZYX_SENTINEL(ErrKeyNotFound, "Key not found")

}  // namespace zyx::vestragraph::common
