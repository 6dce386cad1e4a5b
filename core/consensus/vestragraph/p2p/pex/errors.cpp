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
