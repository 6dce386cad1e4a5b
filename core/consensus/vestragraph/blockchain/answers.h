// The answer both fast-sync variants give a peer that asks for a block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zyx::log {
class Logger;
}  // namespace zyx::log
namespace zyx::vestragraph::consensus::store {
class BlockStore;
}  // namespace zyx::vestragraph::consensus::store

namespace zyx::vestragraph::blockchain {

// The encoded answer to `peer`'s request for the block at `height`: the
// block with the frame of the round that received it (a syncing node goes on
// from that frame), or a no-block response when this node has either not or
// cannot read it, which is logged at info with the peer. The two variants
// word the missing block's line differently (`noBlockText`); operators'
// log searches know each variant's own text.
std::vector<uint8_t> AnswerBlockRequest(consensus::store::BlockStore& store, int64_t height, const log::Logger& logger,
                                        const std::string& peer, const char* noBlockText);

}  // namespace zyx::vestragraph::blockchain
