// A consensus node for the core, reactor and cluster tests: a LevelDB
// store, a file validator and a core over the test doubles.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/core_test_util.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "libs/events/events.h"

namespace zyx::vestragraph::consensus::testing {

// Waits for a condition the nodes' threads make true, checking it every
// millisecond; false after the limit.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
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
    ds = errors::Must(
        store::NewDataStore(1000, std::make_shared<store::fakeblockstore::FakeBlockStore>(db), false, log::Logger()));
    pv = sharedPV ? sharedPV : makePV(seed);
    auto st = from ? from->Copy() : errors::Must(state::MakeGenesisState(genesis(seeds)));
    core = std::make_shared<Core>(cfg, st, exec, ds, std::make_shared<NoTxs>());
    core->SetKill([this] {
      ++kills;
      return errors::Error();
    });
    errors::Must(
        core->EventSwitch()->AddListenerForEvent("test", kEventKnowns, [this](const events::EventData&) { ++knowns; }));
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

// Hands `to` the events of `from` it lacks, in sync messages as gossip
// does, until it lacks none or an answer brings it nothing.
inline errors::Error syncInto(Node& from, Node& to) {
  for (;;) {
    auto need = to.core->eventDiffKnown(from.core->unLockKnownEvents());
    if (need.empty()) return {};
    auto evs = from.core->getWireEvents(need);
    if (evs.err) return evs.err;
    if (evs.value.empty()) return {};
    const auto before = to.core->unLockKnownEvents();
    auto sm = std::make_shared<SyncMessage>();
    sm->From = from.name;
    sm->Events = std::move(evs.value);
    if (auto err = to.core->handleMsg({sm, from.name})) return err;
    if (to.core->unLockKnownEvents() == before) return {};
  }
}

}  // namespace zyx::vestragraph::consensus::testing
