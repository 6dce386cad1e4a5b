// The address book's refusals of an address. Each kind renders as its text
// and converts to an error value; p2p::IsErr<Kind>(err) recognises it. The
// two private kinds also answer p2p::isPrivateAddr.
#pragma once

#include <string>

#include "core/consensus/vestragraph/p2p/addrbook.h"
#include "core/consensus/vestragraph/p2p/errors.h"
#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "libs/errors/errors.h"
#include "libs/errors/kind.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::p2p::pex {

struct ErrAddrBookNilAddr {
  NetAddress Addr;
  NetAddress Src;
  std::string Error() const;
  ZYX_ERROR_KIND(ErrAddrBookNilAddr)
};

struct ErrAddrBookInvalidAddr {
  NetAddress Addr;
  errors::Error AddrErr;
  std::string Error() const;
  ZYX_ERROR_KIND(ErrAddrBookInvalidAddr)
};

struct ErrAddrBookPrivate {
  NetAddress Addr;
  std::string Error() const;
  bool PrivateAddr() const { return true; }
  ZYX_ERROR_KIND_MARKED(ErrAddrBookPrivate, errors::Wrap(p2p::ErrPrivateAddr(), "ErrAddrBookPrivate"))
};

struct ErrAddrBookPrivateSrc {
  NetAddress Src;
  std::string Error() const;
  bool PrivateAddr() const { return true; }
  ZYX_ERROR_KIND_MARKED(ErrAddrBookPrivateSrc, errors::Wrap(p2p::ErrPrivateAddr(), "ErrAddrBookPrivateSrc"))
};

struct ErrAddrBookSelf {
  NetAddress Addr;
  std::string Error() const;
  ZYX_ERROR_KIND(ErrAddrBookSelf)
};

struct ErrAddrBookNonRoutable {
  NetAddress Addr;
  std::string Error() const;
  ZYX_ERROR_KIND(ErrAddrBookNonRoutable)
};

// The reactor's refusals to dial.
struct errMaxAttemptsToDial {
  std::string Error() const;
  ZYX_ERROR_KIND(errMaxAttemptsToDial)
};

struct errTooEarlyToDial {
  time::Duration backoffDuration;
  time::Time lastDialed;
  time::Duration timeSince;  // from the last failed dial to the refusal
  std::string Error() const;
  ZYX_ERROR_KIND(errTooEarlyToDial)
};

}  // namespace zyx::vestragraph::p2p::pex
