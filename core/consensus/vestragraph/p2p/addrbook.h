// What the switch needs of the address book: learn dialled addresses, keep
// our own addresses apart, mark good peers, save.
#pragma once

#include <memory>

#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::p2p {

// The marker that the book's errors for a private address and for a private
// source wrap (anywhere in their chain): the switch logs those at debug level
// only.
ZYX_SENTINEL(ErrPrivateAddr, "private address")

// Whether err says the address (or its source) is private.
inline bool isPrivateAddr(const errors::Error& err) { return err && err.Is(ErrPrivateAddr()); }

class AddrBook {
 public:
  virtual ~AddrBook() = default;
  virtual errors::Error AddAddress(const NetAddress& addr, const NetAddress& src) = 0;
  virtual void AddOurAddress(const NetAddress& addr) = 0;
  virtual bool HasAddress(const NetAddress& addr) = 0;
  virtual void MarkGood(const ID& id) = 0;
  virtual bool OurAddress(const NetAddress& addr) = 0;
  virtual void RemoveAddress(const NetAddress& addr) = 0;
  virtual void Save() = 0;
};

using AddrBookPtr = std::shared_ptr<AddrBook>;

}  // namespace zyx::vestragraph::p2p
