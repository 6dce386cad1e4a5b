// The address book's refusals of an address. Each kind renders as its text
// and converts to an error value; p2p::IsErr<Kind>(err) recognises it. The
// two private kinds also answer p2p::isPrivateAddr.
#pragma once

#include <string>

#include "core/consensus/vestragraph/p2p/addrbook.h"
#include "core/consensus/vestragraph/p2p/errors.h"
#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "libs/errors/errors.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::p2p::pex {

#define ZYX_PEX_ERROR_KIND(Self, marker)                                                  \
  static const errors::Error& Kind() {                                                    \
    static const errors::Error e = marker;                                                \
    return e;                                                                             \
  }                                                                                       \
  errors::Error ToError() const { return p2p::detail::KindError(Kind(), Error()); }       \
  operator errors::Error() const { return ToError(); } /* NOLINT: it is an error */

struct ErrAddrBookNilAddr {
  NetAddress Addr;
  NetAddress Src;
  std::string Error() const;
  ZYX_PEX_ERROR_KIND(ErrAddrBookNilAddr, errors::Error::New("ErrAddrBookNilAddr"))
};

struct ErrAddrBookInvalidAddr {
  NetAddress Addr;
  errors::Error AddrErr;
  std::string Error() const;
  ZYX_PEX_ERROR_KIND(ErrAddrBookInvalidAddr, errors::Error::New("ErrAddrBookInvalidAddr"))
};

struct ErrAddrBookPrivate {
  NetAddress Addr;
  std::string Error() const;
  bool PrivateAddr() const { return true; }
  ZYX_PEX_ERROR_KIND(ErrAddrBookPrivate, errors::Wrap(p2p::ErrPrivateAddr(), "ErrAddrBookPrivate"))
};

struct ErrAddrBookPrivateSrc {
  NetAddress Src;
  std::string Error() const;
  bool PrivateAddr() const { return true; }
  ZYX_PEX_ERROR_KIND(ErrAddrBookPrivateSrc, errors::Wrap(p2p::ErrPrivateAddr(), "ErrAddrBookPrivateSrc"))
};

struct ErrAddrBookSelf {
  NetAddress Addr;
  std::string Error() const;
  ZYX_PEX_ERROR_KIND(ErrAddrBookSelf, errors::Error::New("ErrAddrBookSelf"))
};

struct ErrAddrBookNonRoutable {
  NetAddress Addr;
  std::string Error() const;
  ZYX_PEX_ERROR_KIND(ErrAddrBookNonRoutable, errors::Error::New("ErrAddrBookNonRoutable"))
};

#undef ZYX_PEX_ERROR_KIND

}  // namespace zyx::vestragraph::p2p::pex

namespace zyx::vestragraph::p2p::pex {

// The reactor's refusals to dial.
struct errMaxAttemptsToDial {
  std::string Error() const;
  static const errors::Error& Kind() {
    static const errors::Error e = errors::Error::New("errMaxAttemptsToDial");
    return e;
  }
  errors::Error ToError() const { return p2p::detail::KindError(Kind(), Error()); }
  operator errors::Error() const { return ToError(); }  // NOLINT: it is an error
};

struct errTooEarlyToDial {
  time::Duration backoffDuration;
  time::Time lastDialed;
  time::Duration timeSince;  // from the last failed dial to the refusal
  std::string Error() const;
  static const errors::Error& Kind() {
    static const errors::Error e = errors::Error::New("errTooEarlyToDial");
    return e;
  }
  errors::Error ToError() const { return p2p::detail::KindError(Kind(), Error()); }
  operator errors::Error() const { return ToError(); }  // NOLINT: it is an error
};

}  // namespace zyx::vestragraph::p2p::pex
