// The error values of the second fast-sync variant. Each is one value,
// compared by identity (`err.Is(errMissingBlock())`).
#pragma once

#include "libs/errors/errors.h"

namespace zyx::vestragraph::blockchain::v1 {

ZYX_SENTINEL(errNoErrorFinished, "fast sync is finished")
ZYX_SENTINEL(errInvalidEvent, "invalid event in current state")
ZYX_SENTINEL(errMissingBlock, "missing blocks")
ZYX_SENTINEL(errNilPeerForBlockRequest, "peer for block request does not exist in the switch")
ZYX_SENTINEL(errSendQueueFull, "block request not made, send-queue is full")
ZYX_SENTINEL(errPeerTooShort, "peer height too low, old peer removed/ new peer not added")
ZYX_SENTINEL(errSwitchRemovesPeer, "switch is removing peer")
ZYX_SENTINEL(errTimeoutEventWrongState, "timeout event for a state different than the current one")
ZYX_SENTINEL(errNoTallerPeer, "fast sync timed out on waiting for a peer taller than this node")
ZYX_SENTINEL(errPeerLowersItsHeight, "fast sync peer reports a height lower than previous")
ZYX_SENTINEL(errNoPeerResponseForCurrentHeights, "fast sync timed out on peer block response for current heights")
ZYX_SENTINEL(errNoPeerResponse, "fast sync timed out on peer block response")
ZYX_SENTINEL(errBadDataFromPeer, "fast sync received block from wrong peer or block is bad")
ZYX_SENTINEL(errDuplicateBlock, "fast sync received duplicate block from peer")
ZYX_SENTINEL(errBlockVerificationFailure, "fast sync block verification failure")
// The newest blocks the peers hold may not have gathered their validators'
// signatures yet: asked again later, without blaming the peers.
ZYX_SENTINEL(errBlockAwaitingSignatures, "fast sync block near the peers' height awaits its signatures")
// A signed block that does not follow the stored chain: this node's own
// chain is not the network's, and fetching again cannot mend it.
ZYX_SENTINEL(errChainDiverged, "fast sync stopped: the stored chain is not the network's")
ZYX_SENTINEL(errSlowPeer, "fast sync peer is not sending us data fast enough")

}  // namespace zyx::vestragraph::blockchain::v1
