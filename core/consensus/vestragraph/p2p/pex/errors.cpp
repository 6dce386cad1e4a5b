/*
 * Renders the refusals of the address book and the reactor as text, built on each call from the
 * values the error carries. Nothing is stored or changed, so the message follows the fields as
 * they are at that moment.
 */
#include "core/consensus/vestragraph/p2p/pex/errors.h"

#include "libs/format/format.h"

namespace zyx::vestragraph::p2p::pex {

std::string ErrAddrBookNilAddr::Error() const {
  return format::Sprintf("Cannot add a nil address. Got (addr, src) = (%v, %v)", Addr, Src);
}
std::string ErrAddrBookInvalidAddr::Error() const {
  return format::Sprintf("Cannot add invalid address %v: %v", Addr, AddrErr);
}
std::string ErrAddrBookPrivate::Error() const {
  return format::Sprintf("Cannot add private peer with address %v", Addr);
}
std::string ErrAddrBookPrivateSrc::Error() const {
  return format::Sprintf("Cannot add peer coming from private peer with address %v", Src);
}
std::string ErrAddrBookSelf::Error() const { return format::Sprintf("Cannot add ourselves with address %v", Addr); }
std::string ErrAddrBookNonRoutable::Error() const {
  return format::Sprintf("Cannot add non-routable address %v", Addr);
}

}  // namespace zyx::vestragraph::p2p::pex

namespace zyx::vestragraph::p2p::pex {

std::string errMaxAttemptsToDial::Error() const { return format::Sprintf("reached max attempts %d to dial", 16); }

std::string errTooEarlyToDial::Error() const {
  // The backoff is printed as a bare count of nanoseconds, so one minute reads 60000000000, while
  // the time since the last dial is printed in its own text form.
  return format::Sprintf("too early to dial (backoff duration: %d, last dialed: %v, time since: %v)",
                         backoffDuration.Nanoseconds(), lastDialed, timeSince.String());
}

}  // namespace zyx::vestragraph::p2p::pex
