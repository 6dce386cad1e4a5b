// A chain of kvstore blocks with their frames, made and applied ahead of a
// test: what fast sync serves and the handshake replays. Each block comes
// from a frame holding one signed event per validator (each event one
// transaction), is signed by the first `signers` validators and applied to
// an in-memory kvstore, so the headers carry the real application hashes.
//
//   auto chain = testchain::Make({1, 2, 3, 4}, 200, 3);
//   testchain::Store(chain, blockStore, 200);
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/priv_validator.h"
#include "libs/crypto/crypto.h"

namespace zyx::vestragraph::store::testchain {

struct Chain {
  types::GenesisDoc genesis;
  std::vector<crypto::PrivKeyPtr> keys;  // in the order of the seeds
  std::vector<types::BlockPtr> blocks;   // height h at h - 1
  std::vector<std::shared_ptr<types::Frame>> frames;
  std::vector<state::State> states;  // after height h at h; the genesis state at 0

  const types::BlockPtr& Block(int64_t h) const { return blocks.at(static_cast<size_t>(h - 1)); }
  const std::shared_ptr<types::Frame>& Frame(int64_t h) const { return frames.at(static_cast<size_t>(h - 1)); }
};

// A chain "test-chain" whose validators are the keys of the seeds (power 10);
// signers < 0 means all of them. The frame of height h is round h.
Chain Make(const std::vector<uint8_t>& seeds, int n, int signers = -1);
// The deterministic key of a seed.
crypto::PrivKeyPtr Key(uint8_t seed);
// Blocks 1..upTo with their frames, into the store.
void Store(const Chain& chain, BlockStore& store, int64_t upTo);
// The frame of height h with one more event: its hash matches the block in
// neither form.
std::shared_ptr<types::Frame> ExtraEventFrame(const Chain& chain, int64_t h);
// The frame of height h whose first root holds an event signed by another key.
std::shared_ptr<types::Frame> ForgedRootFrame(const Chain& chain, int64_t h);

// The key holder of a node that fast sync serves: only its public key is
// read; signing is refused ("not here").
class KeyPV final : public types::PrivValidator {
 public:
  explicit KeyPV(crypto::PrivKeyPtr key) : key_(std::move(key)) {}
  crypto::PrivKeyPtr GetPrivateKey() const override;
  crypto::PubKeyPtr GetPubKey() const override;
  errors::Error SignEvent(types::Event&) override;
  errors::Result<types::BlockSignature> SignBlock(const types::Block&) override;
  int64_t LastEventIndex() const override;
  types::EventPtr LastSignedEvent() const override;

 private:
  crypto::PrivKeyPtr key_;
};

}  // namespace zyx::vestragraph::store::testchain
