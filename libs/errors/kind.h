// Error kinds: a record that renders as its text (`Error()`) and becomes an
// error value (`ToError()`, or by conversion) whose text wraps the kind's
// marker, so `IsErr<Kind>(err)` tells the kind of the value itself (not of
// errors that wrap it):
//
//   struct ErrTooLarge {
//     int max = 0;
//     std::string Error() const;
//     ZYX_ERROR_KIND(ErrTooLarge)
//   };
//   if (errors::IsErr<ErrTooLarge>(err)) ...
#pragma once

#include "libs/errors/errors.h"

// The kind's marker is its name; ZYX_ERROR_KIND_MARKED names another (a
// marker that wraps a shared one, say, so a caller can test for both).
#define ZYX_ERROR_KIND_MARKED(Self, marker)                                             \
  static const ::zyx::errors::Error& Kind() {                                           \
    static const ::zyx::errors::Error e = (marker);                                     \
    return e;                                                                           \
  }                                                                                     \
  ::zyx::errors::Error ToError() const { return ::zyx::errors::Wrap(Kind(), Error()); } \
  operator ::zyx::errors::Error() const { return ToError(); } /* NOLINT: it is an error */
#define ZYX_ERROR_KIND(Self) ZYX_ERROR_KIND_MARKED(Self, ::zyx::errors::Error::New(#Self))

namespace zyx::errors {

template <class E>
bool IsErr(const Error& err) {
  return err && err.Cause() && err.Cause().SameAs(E::Kind());
}

}  // namespace zyx::errors
