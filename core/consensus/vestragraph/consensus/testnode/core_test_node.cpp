/*
 * Builds consensus nodes for tests, each with its own database directory, a scripted application
 * and a transaction source that offers no queue. Node's constructor opens the store, chooses the
 * key and the starting state, and hooks counters into the Core it creates. FakeExec stands in for
 * the application and can fail, diverge or change the validators at chosen heights. syncInto
 * passes events from one node straight to another, without a network.
 */
#include "core/consensus/vestragraph/consensus/testnode/core_test_node.h"

#include <filesystem>
#include <utility>

#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/fakeblockstore/fake_block_store.h"
#include "core/consensus/vestragraph/consensus/store/level_db.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_util.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/events/events.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus::testing {

errors::Result<state::State> FakeExec::ApplyBlock(const state::State& s, const types::BlockID& id,
                                                  const types::BlockPtr& block) {
  // Recorded before the failure check, so a block that fails at `failAt` is listed as well.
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
    // A change at block 10 is recorded as height 13.
    next.LastHeightValidatorsChanged = block->Height() + 3;
  }
  return next;
}

types::EventPtr FakeExec::CreateEvent(const state::State& s, std::vector<types::BlockSignature> sigs, std::string other,
                                      std::vector<uint8_t> pub) {
  types::Txs txs;
  // One transaction of `txBytes` equal bytes. The fill is the new event's index plus one, cut to a
  // byte: after index 4 the event is 5 and the fill 6, and a sum of 256 gives 0.
  if (txBytes > 0) txs.items.push_back(types::Tx(std::vector<uint8_t>(txBytes, uint8_t(s.LastEventIndex + 2))));
  auto ev =
      types::NewEvent(txs, std::move(sigs), s.LastEventHash, std::move(other), std::move(pub), s.LastEventIndex + 1);
  // Times from the index alone: two runs over the same steps make the same events.
  if (fixedTimes) ev->TimeStamp = time::FromCivil(2020, 1, 2).Add((ev->Index + 1) * time::kMillisecond);
  return ev;
}

std::optional<sync::Queue<std::monostate>> NoTxs::TxsAvailable() const { return std::nullopt; }

types::GenesisDoc genesis(const std::vector<uint8_t>& seeds) {
  types::GenesisDoc doc;
  // The chain ID, time and power are fixed, so nodes given the same seeds start from the same
  // genesis.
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

Node::Node(testsupport::TempDir& d, std::string n, const std::vector<uint8_t>& seeds, uint8_t seed,
           privval::FilePVPtr sharedPV, const state::State* from, const config::ConsensusConfig& cfg)
    : dir(d), name(std::move(n)) {
  // The directory must exist before the database is opened in it.
  std::filesystem::create_directories(dir / name);
  db = errors::Must(store::OpenConsensusLevelDB("blockstore", dir / name));
  ds = errors::Must(
      store::NewDataStore(1000, std::make_shared<store::fakeblockstore::FakeBlockStore>(db), false, log::Logger()));
  pv = sharedPV ? sharedPV : makePV(seed);
  // With `from` the node starts at that state and `seeds` is not used; otherwise it starts at the
  // genesis of `seeds`.
  auto st = from ? from->Copy() : errors::Must(state::MakeGenesisState(genesis(seeds)));
  core = std::make_shared<Core>(cfg, st, exec, ds, std::make_shared<NoTxs>());
  // Counts the kill and reports no error, so that a test can check for it and go on. This callback
  // and the listener below capture `this`, so the node must stay at its address while the core can
  // call them.
  core->SetKill([this] {
    ++kills;
    return errors::Error();
  });
  errors::Must(
      core->EventSwitch()->AddListenerForEvent("test", kEventKnowns, [this](const events::EventData&) { ++knowns; }));
  // With seed 0 the core gets no validator key, though `pv` is set all the same and addr() still
  // has an address to give.
  if (seed != 0) core->SetPrivValidator(pv);
}

privval::FilePVPtr Node::makePV(uint8_t seed) {
  std::filesystem::create_directories(dir / (name + "-pv"));
  auto p = privval::GenFilePV(dir / (name + "-pv/key.json"), dir / (name + "-pv/state.json"));
  // The generated key is replaced by the seed's, so the public key and address are derived again
  // before saving to keep the three consistent. Seed 0 takes the key of seed 99, which a test
  // should then not also use for a validator.
  p->Key.PrivKey = types::testing::KeyFromSeed(seed == 0 ? 99 : seed);
  p->Key.PubKey = p->Key.PrivKey->PubKey();
  p->Key.Address = types::HexBytes(p->Key.PubKey->Address());
  p->Save();
  return p;
}

std::string Node::addr() const { return types::HexBytes(pv->GetPubKey()->Address()).String(); }

// -1 means that the core has no entry for this node's address, which keeps it apart from a known
// index of 0.
int64_t Node::known() { return core->unLockKnownEvents().count(addr()) ? core->unLockKnownEvents().at(addr()) : -1; }

// Repeats rounds of compare, fetch and deliver, since one batch need not carry everything. It ends
// without error when `to` finds no difference, when `from` has nothing to give or when a batch
// changes nothing, and it returns the first error from fetching or handling.
errors::Error syncInto(Node& from, Node& to) {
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
    // Without this check, a batch that leaves the known events of `to` as they were would be
    // fetched again forever.
    if (to.core->unLockKnownEvents() == before) return {};
  }
}

}  // namespace zyx::vestragraph::consensus::testing
