// Test doubles for the consensus core: an executor that executes nothing
// and a notifier without transactions, with a genesis over test keys.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/test_util.h"

namespace zyx::vestragraph::consensus::testing {

// Executes nothing: the state advances to the block, and a test may fail a
// height, change the validators at one or give another application hash.
class FakeExec final : public BlockExec {
 public:
  errors::Result<state::State> ApplyBlock(const state::State& s, const types::BlockID& id,
                                          const types::BlockPtr& block) override {
    applied.push_back(block->Height());
    if (block->Height() == failAt) return errors::Result<state::State>(s, errors::Error::New("app crashed"));
    state::State next = s.Copy();
    next.LastBlockHeight = block->Height();
    next.LastBlockID = id;
    // An application that went its own way from this height on: the next
    // block's header carries another hash.
    if (block->Height() == divergeAt) next.AppHash = types::HexBytes(std::vector<uint8_t>(8, 0xEE));
    if (block->Height() == changeAt && nextSet) {
      next.NValidators = next.NValidators.PushBack(*nextSet);
      next.LastHeightValidatorsChanged = block->Height() + 3;
    }
    return next;
  }
  types::EventPtr CreateEvent(const state::State& s, std::vector<types::BlockSignature> sigs, std::string other,
                              std::vector<uint8_t> pub) override {
    types::Txs txs;
    if (txBytes > 0) txs.items.push_back(types::Tx(std::vector<uint8_t>(txBytes, uint8_t(s.LastEventIndex + 2))));
    auto ev =
        types::NewEvent(txs, std::move(sigs), s.LastEventHash, std::move(other), std::move(pub), s.LastEventIndex + 1);
    // Times from the index alone: two runs over the same steps make the same events.
    if (fixedTimes) ev->TimeStamp = time::FromCivil(2020, 1, 2).Add((ev->Index + 1) * time::kMillisecond);
    return ev;
  }
  std::vector<int64_t> applied;
  int64_t failAt = -1;
  int64_t changeAt = -1;
  int64_t divergeAt = -1;
  types::ValidatorSetPtr nextSet;
  size_t txBytes = 0;
  bool fixedTimes = false;
};

class NoTxs final : public TxNotifier {
 public:
  std::optional<sync::Queue<std::monostate>> TxsAvailable() const override { return std::nullopt; }
};

inline types::GenesisDoc genesis(const std::vector<uint8_t>& seeds) {
  types::GenesisDoc doc;
  doc.ChainID = "test-chain";
  doc.GenesisTime = time::FromCivil(2020, 1, 1);
  for (uint8_t s : seeds) {
    types::GenesisValidator v;
    v.PubKey = types::testing::KeyFromSeed(s)->PubKey();
    v.Power = 10;
    doc.Validators.push_back(v);
  }
  return doc;
}

}  // namespace zyx::vestragraph::consensus::testing
