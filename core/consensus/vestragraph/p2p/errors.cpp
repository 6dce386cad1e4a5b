/*
 * Builds the texts of the peer-to-peer error records from their own fields. Most kinds fill one
 * fixed format, while ErrRejected tests its flags in a set order, so the order of those tests
 * decides the text when several are set.
 */
#include "core/consensus/vestragraph/p2p/errors.h"

#include "libs/format/format.h"

namespace zyx::vestragraph::p2p {

std::string ErrRejected::Error() const {
  if (isAuthFailure) return format::Sprintf("auth failure: %s", err);
  if (isDuplicate) {
    // The connection wins over the ID: with conn "h:1" and id "ab" the text is "duplicate
    // CONN<h:1>", and without conn "duplicate ID<ab>". With neither, control falls through to the
    // later flags.
    if (conn) return format::Sprintf("duplicate CONN<%s>", *conn);
    if (!id.empty()) return format::Sprintf("duplicate ID<%v>", id);
  }
  if (isFiltered) {
    // Same choice as for duplicates, with the cause added.
    if (conn) return format::Sprintf("filtered CONN<%s>: %s", *conn, err);
    if (!id.empty()) return format::Sprintf("filtered ID<%v>: %s", id, err);
  }
  if (isIncompatible) return format::Sprintf("incompatible: %s", err);
  if (isNodeInfoInvalid) return format::Sprintf("invalid NodeInfo: %s", err);
  if (isSelf) return format::Sprintf("self ID<%v>", id);
  return format::Sprintf("%s", err);
}

std::string ErrSwitchDuplicatePeerID::Error() const { return format::Sprintf("duplicate peer ID %v", ID); }

std::string ErrSwitchConnectToSelf::Error() const { return format::Sprintf("connect to self: %v", Addr.String()); }

std::string ErrSwitchAuthenticationFailure::Error() const {
  return format::Sprintf("failed to authenticate peer. Dialed %v, but got peer with ID %s", Dialed.String(), Got);
}

std::string ErrNetAddressNoID::Error() const { return format::Sprintf("address (%s) does not contain ID", Addr); }

std::string ErrNetAddressInvalid::Error() const { return format::Sprintf("invalid address (%s): %v", Addr, Err); }

std::string ErrNetAddressLookup::Error() const { return format::Sprintf("error looking up host (%s): %v", Addr, Err); }

std::string ErrCurrentlyDialingOrExistingAddress::Error() const {
  return format::Sprintf("connection with %s has been established or dialed", Addr);
}

}  // namespace zyx::vestragraph::p2p
