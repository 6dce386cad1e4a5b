// PrivValidator: the holder of a validator's signing key.
//
// The consensus core signs only through SignEvent and SignBlock, which keep
// the holder's record of what was last signed: a second, different event at
// one creator index or a second block at one height is refused, so a node
// whose store is behind its last signature cannot fork the graph.
#pragma once

#include <memory>
#include <vector>

#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/event.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::types {

class PrivValidator {
 public:
  virtual ~PrivValidator() = default;
  virtual crypto::PrivKeyPtr GetPrivateKey() const = 0;
  virtual crypto::PubKeyPtr GetPubKey() const = 0;
  // Signs ev (fills its Signature) unless the position was signed before
  // with other content; the record of the signature is on disk before this
  // returns.
  virtual errors::Error SignEvent(Event& ev) = 0;
  // The block signature, under the same rule at the block's height.
  virtual errors::Result<BlockSignature> SignBlock(const Block& block) = 0;
  // The creator index of the last signed own event (-1 when none), and that
  // event, signed (null when none).
  virtual int64_t LastEventIndex() const = 0;
  virtual EventPtr LastSignedEvent() const = 0;
  // The own events signed that no peer was seen to hold yet, signed, by
  // index: what a node that lost its store rebuilds its own line from when
  // its peers lack them. None by default.
  virtual std::vector<EventPtr> UnseenEvents() const { return {}; }
  // A peer holds this validator's events up to the index: they need not be
  // kept any longer.
  virtual errors::Error EventsSeenUpTo(int64_t index) {
    static_cast<void>(index);
    return {};
  }
};

using PrivValidatorPtr = std::shared_ptr<PrivValidator>;

}  // namespace zyx::vestragraph::types
