/*
 * Turns a height and a frame into a block through a lambda that captures nothing, so no call
 * affects a later one.
 */
#include "core/consensus/vestragraph/consensus/graph/simulator/stub_block_maker.h"

#include <memory>

#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"

namespace zyx::vestragraph::consensus::graph::simulator {

MakeBlock StubBlockMaker() {
  return [](int64_t height, types::Frame frame) -> errors::Result<types::BlockPtr> {
    auto header = std::make_shared<types::Header>();
    header->ChainID = "sim";
    header->Height = height;
    header->RoundReceived = frame.Round;
    header->FrameHash = frame.Hash();
    // The first event's time is taken without a search for the minimum; an empty frame leaves the
    // field as constructed.
    if (!frame.Events.empty()) header->TimeStamp = frame.Events.front()->Core->TimeStamp;
    auto block = std::make_shared<types::Block>();
    block->Header = header;
    // Body order follows Events: two transactions, then one, give three in that sequence.
    for (const auto& fe : frame.Events) {
      for (const auto& tx : fe->Core->Txs.items) block->Body.items.push_back(tx);
    }
    return {block, {}};
  };
}

}  // namespace zyx::vestragraph::consensus::graph::simulator
