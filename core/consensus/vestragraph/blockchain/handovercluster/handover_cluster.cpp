/*
 * Assembles whole validator nodes for tests, each with its own stores, kvstore application,
 * consensus core and fast-sync reactor, and checks that a group of them agrees on one chain. A
 * node is wired either to an in-memory network or to a real switch over loopback, and the other
 * members branch on which of the two is set. ExpectLateValidatorSyncsAndJoins drives the full
 * course: three validators make blocks, a fourth syncs, hands over to consensus and contributes
 * events, and then the stores are compared block by block.
 */
#include "core/consensus/vestragraph/blockchain/handovercluster/handover_cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "core/abci/client/local_client.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/consensus/vestragraph/blockchain/messages.h"
#include "core/consensus/vestragraph/consensus/reactor.h"
#include "core/consensus/vestragraph/consensus/replay/replay.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_util.h"
#include "core/consensus/vestragraph/mock/mempool.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/proxy/client.h"
#include "core/consensus/vestragraph/proxy/multi_app_conn.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/sanitizers.h"

namespace zyx::vestragraph::blockchain::testing_support {

// The order of construction matters: stores and application first, then the handshake that brings
// them level, then the key, the core and the reactors that take the resulting state, and the
// network last. Reusing home reopens the same databases, and passing keep retains the validator's
// key, so a node can be restarted under its old identity.
ConsensusNode::ConsensusNode(std::filesystem::path h, uint8_t seed, bool fastSyncOn, const MakeFastSync& make,
                             p2p::memswitch::Network* memNet, std::shared_ptr<privval::FilePV> keep,
                             const std::string& memId, const WrapDB& wrap)
    : home(std::move(h)), pv(std::move(keep)), mem(memNet) {
  namespace cv_db = state_db::cv_db;
  std::filesystem::create_directories(home);
  // Both databases go through wrap when one is given, so a test can put its own layer between the
  // node and the disk.
  auto open = [&](const char* name) {
    auto db = errors::Must(cv_db::NewLvlDB(name, home.string()));
    return wrap ? wrap(std::move(db)) : db;
  };
  stateDB = open("state");
  blocks = std::make_shared<store::BlockStore>(open("blockstore"));
  ds = errors::Must(consensus::store::NewDataStore(1000, blocks, false, log::Logger()));
  const auto app = abci::example::kvstore::NewApplication();
  client = abci::client::NewLocalClient(std::make_shared<std::mutex>(), app);
  // An Error converts to true when it holds a failure, so EXPECT_FALSE around a call means that it
  // succeeded.
  EXPECT_FALSE(client->Start());
  exec = std::make_shared<state::BlockExecutor>(
      stateDB, log::Logger(), proxy::NewAppConnConsensus(client), std::make_shared<mock::Mempool>());
  const auto gen = consensus::testing::genesis(kValidatorSeeds);
  auto st = errors::Must(state::LoadStateFromDBOrGenesisDoc(*stateDB, gen));
  state::SaveState(*stateDB, st);
  {
    // The node's handshake: the application's chain and, on a restart,
    // the stored blocks replayed into the new application, the state
    // brought up to the store (a node that died between the two is a
    // block behind).
    auto conns = proxy::NewAppConns(proxy::NewLocalClientCreator(app));
    // These connections are built over the same app object as client, so blocks replayed in the
    // handshake reach the application that exec uses afterwards.
    EXPECT_FALSE(conns->Start());
    consensus::replay::Handshaker shake(stateDB, st, blocks, gen);
    EXPECT_FALSE(shake.Handshake(*conns));
    static_cast<void>(conns->Stop());  // the node's own connection goes on
    // The handshake may have moved the stored state on, so the local copy is read again before the
    // core and fast sync receive it.
    st = state::LoadState(*stateDB);
  }
  // The generated key is replaced by the one derived from seed, which makes the validator's
  // identity repeatable. The public key and the address follow from the private key, so they are
  // set in that order before saving. A validator passed in as keep skips all of this.
  if (!pv) {
    pv = privval::GenFilePV((home / "key.json").string(), (home / "state.json").string());
    pv->Key.PrivKey = types::testing::KeyFromSeed(seed);
    pv->Key.PubKey = pv->Key.PrivKey->PubKey();
    pv->Key.Address = types::HexBytes(pv->Key.PubKey->Address());
    pv->Save();
  }

  config::ConsensusConfig cfg;
  cfg.CreateEmptyEventsInterval = 20 * time::kMillisecond;
  cfg.PeerGossipSleepDuration = 5 * time::kMillisecond;
  core = std::make_shared<consensus::Core>(
      cfg, st, consensus::WrapBlockExecutor(exec), ds, std::make_shared<consensus::testing::NoTxs>());
  core->SetKill([] { return errors::Error(); });
  core->SetPrivValidator(pv);
  // With fastSyncOn the core is not running after construction; it starts at the hand-over from
  // fast sync.
  consensus = std::make_shared<consensus::Reactor>(core, fastSyncOn);
  consensus->SetLogger(log->Handle());
  if (mem) {
    memNode = mem->AddNode(memId.empty() ? home.filename().string() : memId);
    fastSync = make(FastSyncParts{st, exec, blocks, fastSyncOn, pv, consensus, memNode});
    fastSync->SetLogger(log->Handle());
    // Both reactors are registered before the node starts. They carry the same names as on the
    // real switch below, since fast sync finds consensus under "CONSENSUS".
    memNode->AddReactor("CONSENSUS", consensus);
    consensus->SetNetwork(memNode);
    memNode->AddReactor("BLOCKCHAIN", fastSync);
    EXPECT_FALSE(memNode->Start());
    // On this path sw and transport stay null, which is why Stop tests them.
    return;
  }
  fastSync = make(FastSyncParts{st, exec, blocks, fastSyncOn, pv, consensus, nullptr});
  fastSync->SetLogger(log->Handle());

  // A port found free may be taken by a test running beside this one
  // before it is listened on: try a few.
  std::shared_ptr<p2p::DefaultNodeInfo> info;
  // Starting from an error lets the loop run at least once; it ends on the first success or after
  // five attempts.
  errors::Error listened = errors::Error::New("no port tried");
  for (int attempt = 0; attempt < 5 && listened; ++attempt) {
    // The first attempt uses the port the node already has. The node info and the transport are
    // rebuilt each time because the info carries the port.
    if (attempt > 0) port = p2p::testing_support::FreePort();
    info = p2p::testing_support::MakeNodeInfo(
        key.ID(), port, {BlockchainChannel, consensus::KnownChannel, consensus::EventChannel});
    transport = p2p::NewMultiplexTransport(
        info, key, p2p::testing_support::TestMConnConfig(), {p2p::MultiplexTransportLogger(log->Handle())});
    listened = transport->Listen(Addr());
  }
  EXPECT_FALSE(listened);
  sw = p2p::NewSwitch(p2p::testing_support::TestP2PConfig(), transport, {});
  sw->SetLogger(log->Handle());
  sw->AddReactor("CONSENSUS", consensus);
  sw->AddReactor("BLOCKCHAIN", fastSync);
  sw->SetNodeInfo(info);
  sw->SetNodeKey(key);
  EXPECT_FALSE(sw->Start());
}

ConsensusNode::~ConsensusNode() { Stop(); }

// Can be called repeatedly: the destructor calls it again after a test has done so. The null
// checks cover both kinds of network, and clientStopped keeps the client from being stopped twice.
void ConsensusNode::Stop() {
  if (memNode) memNode->Stop();
  if (transport) static_cast<void>(transport->Close());  // closing twice only reports it
  if (sw && sw->IsRunning()) static_cast<void>(sw->Stop());
  if (client && !clientStopped) static_cast<void>(client->Stop());  // started once in the constructor
  clientStopped = true;
}

p2p::NetAddress ConsensusNode::Addr() const {
  return p2p::NetAddress(key.ID(), p2p::testing_support::Loopback(), port);
}

// Connects from this side only, so a caller names each pair of nodes once.
void ConsensusNode::ConnectTo(const std::vector<ConsensusNode*>& others) {
  for (auto* o : others) {
    if (mem) {
      mem->Connect(memNode, o->memNode);
    } else {
      EXPECT_FALSE(sw->DialPeerWithAddress(o->Addr()));
    }
  }
}

// A failed read counts as height 0, which lets callers compare heights without handling an error.
int64_t ConsensusNode::StoreHeight() {
  auto h = blocks->LastBlockHeight();
  return h.err ? 0 : h.value;
}

// Gathers the error-level log entries, one per line with their items, for use in failure messages.
std::string ConsensusNode::Errors() const {
  std::string out;
  for (const auto& e : log->Entries()) {
    if (e.level != "E") continue;
    out += e.msg;
    for (const auto& i : e.items) out += " " + i;
    out += "\n";
  }
  return out;
}

// Hex form of the address derived from the public key; it is the key that KnownOf and
// ParticipantEvent are queried with.
std::string ConsensusNode::Address() const { return types::HexBytes(pv->GetPubKey()->Address()).String(); }

// Event indexes start at 0, so -1 stands for a creator with no entry, distinct from one whose
// first event is known.
int64_t ConsensusNode::KnownOf(const std::string& addr) {
  const auto known = core->PublishedKnownEvents();
  const auto it = known.find(addr);
  return it == known.end() ? -1 : it->second;
}

// Needs at least one node, as the first serves as the reference, and blocks 1 to h in every store.
// The second half looks for forks: for each creator, no two nodes may hold different events at the
// same index.
void ExpectOneChain(const std::vector<std::unique_ptr<ConsensusNode>>& nodes, int64_t h) {
  for (int64_t height = 1; height <= h; ++height) {
    const auto ref = errors::Must(nodes[0]->blocks->GetBlock(height));
    for (const auto& n : nodes) {
      const auto b = errors::Must(n->blocks->GetBlock(height));
      EXPECT_EQ(b->Hash(), ref->Hash()) << n->home << " height " << height;
      EXPECT_EQ(b->Header->FrameHash, ref->Header->FrameHash) << n->home << " height " << height;
    }
  }
  for (const auto& creator : nodes) {
    const std::string addr = creator->Address();
    int64_t top = -1;
    // The highest index known to any node bounds the search; if it stays -1, the loop below does
    // not run.
    for (const auto& n : nodes) top = std::max(top, n->KnownOf(addr));
    for (int64_t i = 0; i <= top; ++i) {
      std::string seen;
      for (const auto& n : nodes) {
        auto id = n->ds->ParticipantEvent(addr, i);
        // A node that cannot supply this event is skipped, as it may simply be behind. The first
        // id found becomes the one the others must match.
        if (id.err) continue;
        if (seen.empty()) seen = id.value;
        EXPECT_EQ(id.value, seen) << addr << " has two events at index " << i;
      }
    }
  }
}

// The assertions and the skip return from this function only, so a caller's later statements still
// run after them.
void ExpectLateValidatorSyncsAndJoins(const std::filesystem::path& dir, const MakeFastSync& make,
                                      const std::function<bool(ConsensusNode&)>& handedOver,
                                      p2p::memswitch::Network* mem, int64_t before, int64_t after) {
  // A race against a live chain: under the sanitizers the late node fetches
  // and checks blocks several times slower than three validators make them,
  // so it never catches up. The plain build runs it.
  if (::zyx::testsupport::UnderAddressSanitizer())
    GTEST_SKIP() << "a live chain outruns fast sync under the sanitizers";
  std::vector<std::unique_ptr<ConsensusNode>> nodes;
  for (uint8_t s = 1; s <= 3; ++s) {
    nodes.push_back(std::make_unique<ConsensusNode>(dir / ("v" + std::to_string(s)), s, false, make, mem));
  }
  nodes[1]->ConnectTo({nodes[0].get()});
  // Together with the line above, this links each pair among the three once.
  nodes[2]->ConnectTo({nodes[0].get(), nodes[1].get()});
  ASSERT_TRUE(eventually([&] { return nodes[2]->core->LastBlockHeight() >= before; }))
      << "three validators of four make no blocks";

  // Seed 4 is the validator absent so far. It starts with an empty store and fast sync on, once
  // the third node has reached height before.
  nodes.push_back(std::make_unique<ConsensusNode>(dir / "v4", 4, true, make, mem));
  ConsensusNode& late = *nodes[3];
  EXPECT_FALSE(late.core->IsRunning());
  late.ConnectTo({nodes[0].get(), nodes[1].get(), nodes[2].get()});
  ASSERT_TRUE(handedOver(late)) << "no hand-over to consensus; synced to " << late.StoreHeight() << "\n"
                                << late.Errors();
  ASSERT_TRUE(eventually([&] { return late.core->IsRunning(); }));
  // The goal is counted from this height: synced at 12 with after 5 gives a target of 17.
  const int64_t synced = late.StoreHeight();
  // The blocks it did not see came by fast sync; the second variant leaves
  // the block at its peers' height to consensus.
  EXPECT_GE(synced, before - 1);

  // Its events reach the others, and everyone goes on to the same blocks.
  const std::string addr = late.Address();
  // An index of 1 means that two events, 0 and 1, have arrived, so more than the late node's first
  // event got through.
  EXPECT_TRUE(eventually([&] { return nodes[0]->KnownOf(addr) >= 1 && nodes[1]->KnownOf(addr) >= 1; }))
      << "the late validator's events do not reach the others";
  const int64_t target = synced + after;
  const bool reached = eventually([&] {
    for (auto& n : nodes) {
      if (n->core->LastBlockHeight() < target) return false;
    }
    return true;
  });
  // The result is kept and the nodes stopped before it is asserted, so they are stopped on failure
  // too and the comparison runs after block making has ended.
  for (auto& n : nodes) n->Stop();
  ASSERT_TRUE(reached) << "the four stopped short of height " << target;
  EXPECT_GT(late.KnownOf(addr), 0);
  // The comparison starts at height 1, so it covers blocks the late node fetched as well as those
  // it took part in.
  for (int64_t h = 1; h <= target; ++h) {
    const auto ref = errors::Must(nodes[0]->blocks->GetBlock(h));
    for (auto& n : nodes) {
      const auto b = errors::Must(n->blocks->GetBlock(h));
      EXPECT_EQ(b->Hash(), ref->Hash()) << n->home << " height " << h;
      EXPECT_EQ(b->Header->FrameHash, ref->Header->FrameHash) << n->home << " height " << h;
    }
  }
  // The synced node's chain state went on from the synced one.
  EXPECT_GE(late.core->GetState().LastBlockHeight, target);
}

}  // namespace zyx::vestragraph::blockchain::testing_support
