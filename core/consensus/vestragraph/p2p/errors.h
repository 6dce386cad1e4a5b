// The error kinds of the peer-to-peer layer. Each kind is a record that
// renders as its text (Error) and becomes an error value with ToError(); IsErr
// tells whether an error value is of a kind:
//
//   auto addr = p2p::NewNetAddressString(text);
//   if (p2p::IsErr<p2p::ErrNetAddressLookup>(addr.err)) { ...retry later... }
//
// A kind's error value is the record's text wrapped around the kind's marker,
// so IsErr answers for the value itself, not for errors that wrap it.
#pragma once

#include <optional>
#include <string>

#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "libs/errors/errors.h"
#include "libs/errors/kind.h"

namespace zyx::vestragraph::p2p {

using ::zyx::errors::IsErr;

struct ErrFilterTimeout {
  std::string Error() const { return "filter timed out"; }
  ZYX_ERROR_KIND(ErrFilterTimeout)
};

// The transport's refusal of a connection. The text follows the first flag
// that applies: auth failure, duplicate, filtered, incompatible, invalid node
// information, self; otherwise the cause's text.
struct ErrRejected {
  NetAddress addr;
  // The connection's remote address (host:port); absent without a connection.
  std::optional<std::string> conn;
  errors::Error err;
  std::string id;
  bool isAuthFailure = false;
  bool isDuplicate = false;
  bool isFiltered = false;
  bool isIncompatible = false;
  bool isNodeInfoInvalid = false;
  bool isSelf = false;

  const NetAddress& Addr() const { return addr; }
  bool IsAuthFailure() const { return isAuthFailure; }
  bool IsDuplicate() const { return isDuplicate; }
  bool IsFiltered() const { return isFiltered; }
  bool IsIncompatible() const { return isIncompatible; }
  bool IsNodeInfoInvalid() const { return isNodeInfoInvalid; }
  bool IsSelf() const { return isSelf; }

  std::string Error() const;
  ZYX_ERROR_KIND(ErrRejected)
};

struct ErrSwitchDuplicatePeerID {
  std::string ID;
  std::string Error() const;
  ZYX_ERROR_KIND(ErrSwitchDuplicatePeerID)
};

struct ErrSwitchConnectToSelf {
  NetAddress Addr;
  std::string Error() const;
  ZYX_ERROR_KIND(ErrSwitchConnectToSelf)
};

struct ErrSwitchAuthenticationFailure {
  NetAddress Dialed;
  std::string Got;
  std::string Error() const;
  ZYX_ERROR_KIND(ErrSwitchAuthenticationFailure)
};

struct ErrTransportClosed {
  std::string Error() const { return "transport has been closed"; }
  ZYX_ERROR_KIND(ErrTransportClosed)
};

// Accept gave up because its caller's stop signal closed; the transport
// itself stays open.
struct ErrAcceptCancelled {
  std::string Error() const { return "accept cancelled"; }
  ZYX_ERROR_KIND(ErrAcceptCancelled)
};

struct ErrNetAddressNoID {
  std::string Addr;
  std::string Error() const;
  ZYX_ERROR_KIND(ErrNetAddressNoID)
};

struct ErrNetAddressInvalid {
  std::string Addr;
  errors::Error Err;
  std::string Error() const;
  ZYX_ERROR_KIND(ErrNetAddressInvalid)
};

struct ErrNetAddressLookup {
  std::string Addr;
  errors::Error Err;
  std::string Error() const;
  ZYX_ERROR_KIND(ErrNetAddressLookup)
};

struct ErrCurrentlyDialingOrExistingAddress {
  std::string Addr;
  std::string Error() const;
  ZYX_ERROR_KIND(ErrCurrentlyDialingOrExistingAddress)
};

}  // namespace zyx::vestragraph::p2p
