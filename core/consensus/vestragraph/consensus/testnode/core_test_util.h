// Test doubles for the consensus core: an executor that executes nothing
// and a notifier without transactions, with a genesis over test keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/consensus/vestragraph/consensus/core.h"

namespace zyx::vestragraph::types {
struct GenesisDoc;
}  // namespace zyx::vestragraph::types

namespace zyx::vestragraph::consensus::testing {

// Executes nothing: the state advances to the block, and a test may fail a
// height, change the validators at one or give another application hash.
class FakeExec final : public BlockExec {
 public:
  errors::Result<state::State> ApplyBlock(const state::State& s, const types::BlockID& id,
                                          const types::BlockPtr& block) override;
  types::EventPtr CreateEvent(const state::State& s, std::vector<types::BlockSignature> sigs, std::string other,
                              std::vector<uint8_t> pub) override;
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
  std::optional<sync::Queue<std::monostate>> TxsAvailable() const override;
};

// A genesis of "test-chain" with a validator of power 10 for each seed's key.
types::GenesisDoc genesis(const std::vector<uint8_t>& seeds);

}  // namespace zyx::vestragraph::consensus::testing
