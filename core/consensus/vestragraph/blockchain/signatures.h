// What both fast-sync variants allow the newest blocks of a live chain.
#pragma once

#include <cstdint>

namespace zyx::errors {
class Error;
}  // namespace zyx::errors

namespace zyx::vestragraph::blockchain {

// Validators' signatures of a block travel in their later events, so the
// newest blocks the peers serve may not carry enough of them yet, and on a
// busy machine the lag grows to several blocks. A block short of
// signatures this close to the highest peer height is fetched again after a
// pause instead of being blamed on its sender: stopping honest peers would
// leave a node that syncs a live chain alone.
inline constexpr int64_t signatureHeadMargin = 10;

// Whether a block check failed only for want of signatures (the validator
// set's "Not enough valid signatures"), which time may mend.
bool ShortOfSignatures(const errors::Error& err);

// Whether a block short of signatures was at or near its sender's head when
// it came (senderHeight: the height the sender had reported then), and so
// may still gather them: such a copy is fetched again, not blamed on its
// sender, however far the chain has moved on since. The pool asks for every
// height up to the peers' one at once, and while the node works through the
// blocks below, the chain moves on, often by more than the margin on a busy
// machine. Only a copy served well below its sender's own head is the
// sender's fault.
bool ServedNearItsSendersHead(int64_t height, int64_t senderHeight);

// Whether `height` lies within signatureHeadMargin of the highest peer
// height, maxPeerHeight.
bool NearThePeersHeight(int64_t height, int64_t maxPeerHeight);

// A node syncing a live chain chases a moving head: the block it waits for
// gets its signatures only once the chain is blocks further on, so one that
// must apply every block up to its peers' height first never gets there.
// Held up by a block short of signatures near the peers' height (its next
// one; NearThePeersHeight, checked when it decides), it hands over instead:
// consensus decides those blocks from the events it gossips, and the
// node's own signatures help them along. Blocks short further below are
// fetched again as before. The line it logs when it does:
inline constexpr const char* kHandOverAwaitingSignatures =
    "Blocks near the peers' height await their signatures: consensus takes them";

}  // namespace zyx::vestragraph::blockchain
