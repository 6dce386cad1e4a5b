/*
 * Answers a peer's block request from the local store, each path ending in an encoded message. The
 * block is read first because its RoundReceived selects the frame to fetch; if either read fails,
 * the peer gets the no-block response for the height it asked for.
 */
#include "core/consensus/vestragraph/blockchain/answers.h"

#include <memory>

#include "core/consensus/vestragraph/blockchain/messages.h"
#include "core/consensus/vestragraph/consensus/store/block_store.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::blockchain {

std::vector<uint8_t> AnswerBlockRequest(consensus::store::BlockStore& store, int64_t height, const log::Logger& logger,
                                        const std::string& peer, const char* noBlockText) {
  auto block = store.GetBlock(height);
  if (block.err || !block.value) {
    logger.Info(noBlockText, {"src", peer, "height", height});
    return encodeMsg(bcNoBlockResponseMessage(height));
  }
  // A block is not sent without its frame, even though the block itself was found.
  auto frame = store.GetFrame(block.value->RoundReceived());
  if (frame.err || !frame.value) {
    logger.Info("Peer asking for a frame we don't have", {"src", peer, "RoundReceived", block.value->RoundReceived()});
    return encodeMsg(bcNoBlockResponseMessage(height));
  }
  bcBlockResponseMessage resp;
  resp.Block = block.value;
  resp.Frame = std::make_shared<types::CdcFrame>(frame.value->ToCdcFrame());
  return encodeMsg(resp);
}

}  // namespace zyx::vestragraph::blockchain
