/*
 * Spreads block heights over peers during fast sync and tracks each one until its block is
 * applied. A height moves from nextRequestHeight into plannedRequests, and once its request is
 * sent it leaves the plan for blocks and the peer's syncDatas. A delivery fills that peer entry,
 * and ProcessedCurrentHeightBlock drops it and advances Height. Removing a peer hands its heights
 * back to the plan, so the containers naming a height must change together; CheckInvariants tests
 * this.
 */
#include "core/consensus/vestragraph/blockchain/v1/pool.h"

#include <algorithm>

#include "core/consensus/vestragraph/blockchain/v1/errors.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::blockchain::v1 {

BlockPool::BlockPool(int64_t height, bcReactor* toBcR) : nextRequestHeight(height), Height(height), toBcR_(toBcR) {}

// Snapshot of the keys, so that a walk can remove peers without invalidating its own iterator;
// callers look each ID up again because it may be gone by its turn.
std::vector<std::string> BlockPool::peerIDs() const {
  std::vector<std::string> ids;
  ids.reserve(peers.size());
  for (const auto& [id, p] : peers) ids.push_back(id);
  return ids;
}

void BlockPool::updateMaxPeerHeight() {
  int64_t max = 0;
  for (const auto& [id, p] : peers) max = std::max(max, p->Height);
  MaxPeerHeight = max;
}

errors::Error BlockPool::UpdatePeer(const std::string& peerID, int64_t height) {
  auto it = peers.find(peerID);
  if (it != peers.end()) {
    if (height < it->second->Height) {
      RemovePeer(peerID, errPeerLowersItsHeight());
      return errPeerLowersItsHeight();
    }
    it->second->Height = height;
    updateMaxPeerHeight();
    return {};
  }
  if (height < Height) {
    logger_.Info("Peer height too small", {"peer", peerID, "height", height, "fsm_height", Height});
    return errPeerTooShort();
  }
  bcReactor* r = toBcR_;
  auto onErr = [r](const errors::Error& err, const std::string& id) {
    if (r) r->sendPeerError(err, id);
  };
  auto peer = std::make_unique<BpPeer>(peerID, height, onErr, peerParams_);
  peer->SetLogger(logger_.With({"peer", peerID}));
  peers.emplace(peerID, std::move(peer));
  logger_.Info("added peer", {"peerID", peerID, "height", height, "num_peers", static_cast<int64_t>(peers.size())});
  updateMaxPeerHeight();
  return {};
}

// Takes a height back from its peer, whether or not the block has arrived. Plan, assignment and
// peer entry change together, because CheckInvariants rejects a height that is both planned and
// held.
void BlockPool::rescheduleRequest(const std::string& peerID, int64_t height) {
  logger_.Info("reschedule requests made to peer for height ", {"peerID", peerID, "height", height});
  plannedRequests.insert(height);
  blocks.erase(height);
  auto it = peers.find(peerID);
  if (it != peers.end()) it->second->RemoveBlock(height);
}

void BlockPool::deletePeer(BpPeer& peer) {
  // The height is read after the erase destroys the peer, and the key handed to erase must not
  // live inside the element it removes.
  const int64_t h = peer.Height;
  const std::string id = peer.ID;
  peer.Cleanup();
  peers.erase(id);  // `peer` is gone from here on
  if (h == MaxPeerHeight) updateMaxPeerHeight();
}

void BlockPool::RemovePeer(const std::string& peerID, const errors::Error& err) {
  auto it = peers.find(peerID);
  if (it == peers.end()) return;
  BpPeer& peer = *it->second;
  logger_.Info("removing peer", {"peerID", peerID, "error", err});
  // Collected first because rescheduleRequest takes entries out of the syncDatas map being walked.
  std::vector<int64_t> heights;
  for (const auto& [h, d] : peer.syncDatas) heights.push_back(h);
  for (int64_t h : heights) rescheduleRequest(peerID, h);
  const int64_t oldMaxPeerHeight = MaxPeerHeight;
  deletePeer(peer);
  if (MaxPeerHeight < oldMaxPeerHeight) {
    // Runs after the reschedule above, so heights just handed back are pruned too. With peers at
    // 12 and 40 and nextRequestHeight at 41, losing the taller one drops plans from 13 up and sets
    // nextRequestHeight to 13, so those heights are planned again if a taller peer joins.
    plannedRequests.erase(plannedRequests.upper_bound(MaxPeerHeight), plannedRequests.end());
    if (nextRequestHeight > MaxPeerHeight) nextRequestHeight = MaxPeerHeight + 1;
  }
}

void BlockPool::removeShortPeers() {
  for (const auto& id : peerIDs()) {
    auto it = peers.find(id);
    if (it != peers.end() && it->second->Height < Height) RemovePeer(id, {});
  }
}

void BlockPool::removeBadPeers() {
  removeShortPeers();
  for (const auto& id : peerIDs()) {
    auto it = peers.find(id);
    if (it == peers.end()) continue;
    if (auto err = it->second->CheckRate()) {
      RemovePeer(id, err);
      if (toBcR_) toBcR_->sendPeerError(err, id);
    }
  }
}

std::vector<int64_t> BlockPool::makeRequestBatch(int maxNumRequests) {
  removeBadPeers();
  // Delivered blocks count until they are processed, so the limit covers waiting and stored
  // heights alike. With a limit of 64, 60 assigned and 3 planned, 4 are needed and one new height
  // is planned. A negative result plans nothing.
  const int64_t numNeeded = static_cast<int64_t>(maxNumRequests) - static_cast<int64_t>(blocks.size());
  while (static_cast<int64_t>(plannedRequests.size()) < numNeeded && nextRequestHeight <= MaxPeerHeight) {
    plannedRequests.insert(nextRequestHeight);
    nextRequestHeight++;
  }
  return {plannedRequests.begin(), plannedRequests.end()};
}

void BlockPool::MakeNextRequests(int maxNumRequests) {
  const auto heights = makeRequestBatch(maxNumRequests);
  if (!heights.empty()) {
    logger_.Info("makeNextRequests will make following requests",
                 {"number", static_cast<int64_t>(heights.size()), "heights", format::Sprintf("%v", heights)});
  }
  // Walks the copied batch, because sendRequest may remove a peer and so change plannedRequests.
  // The first height nobody takes ends the round; it and the later ones are not sent. A height
  // leaves the plan only after it is sent, since nextRequestHeight has already passed it and would
  // not bring it back.
  for (int64_t h : heights) {
    if (!sendRequest(h)) return;
    plannedRequests.erase(h);
  }
}

bool BlockPool::sendRequest(int64_t height) {
  for (const auto& id : peerIDs()) {
    auto it = peers.find(id);
    if (it == peers.end()) continue;  // removed earlier in this walk
    BpPeer& peer = *it->second;
    if (peer.NumPendingBlockRequests >= maxRequestsPerPeer || peer.Height < height) continue;
    errors::Error err = toBcR_ ? toBcR_->sendBlockRequest(id, height) : errNilPeerForBlockRequest();
    if (err.Is(errNilPeerForBlockRequest())) {
      logger_.Error("switch does not have peer..removing peer selected for height", {"peer", id, "height", height});
      RemovePeer(id, err);
      continue;
    }
    if (err.Is(errSendQueueFull())) {
      logger_.Error("peer queue is full", {"peer", id, "height", height});
      continue;
    }
    if (err) continue;  // no other refusal exists; try the next peer all the same
    logger_.Info("assigned request to peer", {"peer", id, "height", height});
    blocks[height] = id;
    peer.RequestSent(height);
    return true;
  }
  logger_.Error("could not find peer to send request for block at height", {"height", height});
  return false;
}

errors::Error BlockPool::AddBlock(const std::string& peerID, const SyncDataPtr& data, int64_t size) {
  // A missing block counts as height 0 for the look-ups, and the null check comes after them, so
  // null data from an unknown peer is an error return and not a panic.
  const int64_t h = data && data->block ? data->block->Height() : 0;
  auto it = peers.find(peerID);
  if (it == peers.end()) {
    logger_.Error("block from unknown peer", {"height", h, "peer", peerID});
    return errBadDataFromPeer();
  }
  auto b = blocks.find(h);
  // A height assigned to nobody passes this test and is left for the peer's own AddBlockAndFrame
  // to judge.
  if (b != blocks.end() && b->second != peerID) {
    logger_.Error("block received from wrong peer", {"height", h, "peer", peerID, "expected_peer", b->second});
    return errBadDataFromPeer();
  }
  if (!data) throw errors::Panic("bad parameters");
  return it->second->AddBlockAndFrame(data->block, data->frame, size);
}

errors::Result<BlockData> BlockPool::BlockAndPeerAtHeight(int64_t height) {
  auto b = blocks.find(height);
  if (b == blocks.end()) return {BlockData{}, errMissingBlock()};
  auto p = peers.find(b->second);
  if (p == peers.end()) return {BlockData{}, errMissingBlock()};
  auto d = p->second->BlockAndFrameAtHeight(height);
  if (d.err) return {BlockData{}, d.err};
  // The peer pointer is borrowed from the pool and dangles once that peer is removed.
  return BlockData{d.value, p->second.get()};
}

errors::Error BlockPool::FirstTwoBlocksAndPeers(BlockData& first, BlockData& second) {
  auto f = BlockAndPeerAtHeight(Height);
  auto s = BlockAndPeerAtHeight(Height + 1);
  first = f.value;
  second = s.value;
  return f.err ? f.err : s.err;
}

void BlockPool::InvalidateFirstTwoBlocks(const errors::Error& err) {
  BlockData first;
  BlockData second;
  static_cast<void>(FirstTwoBlocksAndPeers(first, second));  // each is used as far as it was found
  // Copy the IDs first: removing the first peer destroys it.
  const std::string firstID = first.peer ? first.peer->ID : std::string();
  const std::string secondID = second.peer ? second.peer->ID : std::string();
  if (first.data) RemovePeer(firstID, err);
  // When one peer sent both blocks, it is already gone and this call returns at the look-up.
  if (second.data) RemovePeer(secondID, err);
}

void BlockPool::RefetchFirstTwoBlocks() {
  for (int64_t h : {Height, Height + 1}) {
    auto b = blocks.find(h);
    if (b == blocks.end()) continue;
    const std::string id = b->second;  // a copy: the entry goes with the reschedule
    rescheduleRequest(id, h);
  }
}

void BlockPool::ProcessedCurrentHeightBlock() {
  auto b = blocks.find(Height);
  if (b != blocks.end()) {
    auto p = peers.find(b->second);
    if (p != peers.end()) p->second->RemoveBlock(Height);
    blocks.erase(b);
  }
  logger_.Debug("removed block at height", {"height", Height});
  // The entry above is found by the old Height, so the increment follows it, and the short-peer
  // check needs the new one: going from 1 to 2 drops a peer whose height is 1.
  Height++;
  removeShortPeers();
}

void BlockPool::RemovePeerAtCurrentHeights(const errors::Error& err) {
  // Gives the owner of a height still awaiting its block; an unassigned height and a delivered one
  // both give an empty ID. The ID is a copy, as RemovePeer erases the assignment it comes from.
  const auto undelivered = [&](int64_t h) -> std::string {
    auto b = blocks.find(h);
    if (b == blocks.end()) return {};
    auto p = peers.find(b->second);
    if (p == peers.end()) return {};
    auto d = p->second->BlockAndFrameAtHeight(h);
    return d.err ? b->second : std::string();
  };
  if (auto id = undelivered(Height); !id.empty()) {
    logger_.Info("remove peer that hasn't sent block at pool.Height", {"peer", id, "height", Height});
    RemovePeer(id, err);
    return;
  }
  if (auto id = undelivered(Height + 1); !id.empty()) {
    logger_.Info("remove peer that hasn't sent block at pool.Height+1", {"peer", id, "height", Height + 1});
    RemovePeer(id, err);
  }
}

void BlockPool::Cleanup() {
  for (auto& [id, p] : peers) p->Cleanup();
  peers.clear();
  plannedRequests.clear();
  blocks.clear();
  nextRequestHeight = 0;
  Height = 0;
  MaxPeerHeight = 0;
}

void BlockPool::CheckInvariants() const {
  size_t entries = 0;
  for (const auto& [id, p] : peers) {
    int undelivered = 0;
    for (const auto& [h, d] : p->syncDatas) {
      if (!d) undelivered++;
      auto b = blocks.find(h);
      if (b == blocks.end() || b->second != id) {
        throw errors::Panic(format::Sprintf("pool invariant: peer %v holds height %v not assigned to it", id, h));
      }
      if (plannedRequests.count(h)) {
        throw errors::Panic(format::Sprintf("pool invariant: height %v planned and assigned", h));
      }
    }
    entries += p->syncDatas.size();
    if (undelivered != p->NumPendingBlockRequests) {
      throw errors::Panic(format::Sprintf("pool invariant: peer %v has %v pending requests, %v undelivered entries", id,
                                          p->NumPendingBlockRequests, undelivered));
    }
  }
  // Each peer entry was matched to its own assignment above, so equal totals also rule out an
  // assignment that no peer holds.
  if (entries != blocks.size()) {
    throw errors::Panic(
        format::Sprintf("pool invariant: %v heights assigned, %v held by peers", blocks.size(), entries));
  }
}

}  // namespace zyx::vestragraph::blockchain::v1
