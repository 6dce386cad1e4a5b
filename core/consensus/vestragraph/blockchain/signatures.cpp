/*
 * Tells block failures that time may mend from others, by the error's text and by the distance to
 * a peer's height.
 */
#include "core/consensus/vestragraph/blockchain/signatures.h"

#include <string>

#include "libs/errors/errors.h"

namespace zyx::vestragraph::blockchain {

bool ShortOfSignatures(const errors::Error& err) {
  return err && err.Text().find("Not enough valid signatures") != std::string::npos;
}

bool ServedNearItsSendersHead(int64_t height, int64_t senderHeight) {
  // With a margin of 10 and a sender at 100, height 90 counts as near and 89 does not.
  return height + signatureHeadMargin >= senderHeight;
}

bool NearThePeersHeight(int64_t height, int64_t maxPeerHeight) { return height + signatureHeadMargin >= maxPeerHeight; }

}  // namespace zyx::vestragraph::blockchain
