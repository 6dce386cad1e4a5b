// Test doubles for the consensus core: an executor that executes nothing
// and a notifier without transactions, with a genesis over test keys, and a
// node (LevelDB store, file validator, core) built from them.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/test_util.h"

namespace zyx::vestragraph::consensus::testing {

// Executes nothing: the state advances to the block, and a test may fail a
// height or change the validators at one.
class FakeExec final : public BlockExec {
 public:
  errors::Result<state::State> ApplyBlock(const state::State& s, const types::BlockID& id,
                                          const types::BlockPtr& block) override {
    applied.push_back(block->Height());
    if (block->Height() == failAt) return errors::Result<state::State>(s, errors::Error::New("app crashed"));
    state::State next = s.Copy();
    next.LastBlockHeight = block->Height();
    next.LastBlockID = id;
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
    return types::NewEvent(txs, std::move(sigs), s.LastEventHash, std::move(other), std::move(pub), s.LastEventIndex + 1);
  }
  std::vector<int64_t> applied;
  int64_t failAt = -1;
  int64_t changeAt = -1;
  types::ValidatorSetPtr nextSet;
  size_t txBytes = 0;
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

// A node: LevelDB block store, data store, fake executor, a file validator
// with the key of `seed`, and a core over them.
struct Node {
  testsupport::TempDir& dir;
  std::string name;
  state_db::cv_db::DBPtr db;
  std::shared_ptr<store::DataStore> ds;
  std::shared_ptr<FakeExec> exec = std::make_shared<FakeExec>();
  privval::FilePVPtr pv;
  std::shared_ptr<Core> core;
  std::atomic<int> knowns{0};
  std::atomic<int> kills{0};

  Node(testsupport::TempDir& d, std::string n, const std::vector<uint8_t>& seeds, uint8_t seed,
       privval::FilePVPtr sharedPV = nullptr, const state::State* from = nullptr,
       const config::ConsensusConfig& cfg = {})
      : dir(d), name(std::move(n)) {
    std::filesystem::create_directories(dir / name);
    db = errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir / name));
    ds = errors::Must(store::NewDataStore(1000, std::make_shared<store::fakeblockstore::FakeBlockStore>(db), false, log::Logger()));
    pv = sharedPV ? sharedPV : makePV(seed);
    auto st = from ? from->Copy() : errors::Must(state::MakeGenesisState(genesis(seeds)));
    core = std::make_shared<Core>(cfg, st, exec, ds, std::make_shared<NoTxs>());
    core->SetKill([this] {
      ++kills;
      return errors::Error();
    });
    errors::Must(core->EventSwitch()->AddListenerForEvent("test", kEventKnowns, [this](const events::EventData&) { ++knowns; }));
    if (seed != 0) core->SetPrivValidator(pv);
  }

  privval::FilePVPtr makePV(uint8_t seed) {
    std::filesystem::create_directories(dir / (name + "-pv"));
    auto p = privval::GenFilePV(dir / (name + "-pv/key.json"), dir / (name + "-pv/state.json"));
    p->Key.PrivKey = types::testing::KeyFromSeed(seed == 0 ? 99 : seed);
    p->Key.PubKey = p->Key.PrivKey->PubKey();
    p->Key.Address = types::HexBytes(p->Key.PubKey->Address());
    p->Save();
    return p;
  }

  std::string addr() const { return types::HexBytes(pv->GetPubKey()->Address()).String(); }
  int64_t known() { return core->unLockKnownEvents().count(addr()) ? core->unLockKnownEvents().at(addr()) : -1; }
};

}  // namespace zyx::vestragraph::consensus::testing
