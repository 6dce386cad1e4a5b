// Fast sync of the first variant between two nodes on 127.0.0.1: 1,000
// kvstore blocks (one validator, the chain made beforehand and stored at the
// source, untimed) downloaded, checked, stored and applied by an empty node
// until it hands over. Reports blocks/s and the process's peak RSS (both
// nodes live in this process, so it bounds the syncing node's).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/abci/client/local_client.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/consensus/vestragraph/blockchain/v0/reactor.h"
#include "core/consensus/vestragraph/mock/mempool.h"
#include "core/consensus/vestragraph/p2p/switch.h"
#include "core/consensus/vestragraph/p2p/transport.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/store.h"
#include "core/consensus/vestragraph/store/testchain/testchain.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/state-db/cv-db/lvl_db.h"

namespace {

using namespace zyx;
using namespace zyx::vestragraph;
namespace cv_db = state_db::cv_db;
namespace v0 = blockchain::v0;
using store::testchain::KeyPV;

constexpr int kBlocks = 1000;

// Made on the first call and never freed. Both nodes of each pair read the same chain, so its cost
// is paid once per process.
const store::testchain::Chain& chain() {
  static const auto* c = new store::testchain::Chain(store::testchain::Make({1}, kBlocks));
  return *c;
}

// One full node with its own databases, kvstore application, key and switch. The height given to
// the constructor decides its role: kBlocks makes a source with the whole chain stored, 0 an empty
// node that has everything to fetch.
struct Node {
  std::string dir;
  cv_db::DBPtr stateDB;
  std::shared_ptr<store::BlockStore> blocks;
  abci::client::ClientPtr client;
  std::shared_ptr<v0::BlockchainReactor> reactor;
  p2p::NodeKey key{std::make_shared<crypto::ed25519::PrivKeyEd25519>(crypto::ed25519::GenPrivKey())};
  p2p::NetAddress addr;
  p2p::MultiplexTransportPtr transport;
  p2p::SwitchPtr sw;

  Node(int64_t height, bool fastSync, types::PrivValidatorPtr pv, uint16_t port, std::chrono::milliseconds flush) {
    // mkdtemp replaces the X's in the buffer itself, so tmpl holds the real path afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zyx-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    stateDB = errors::Must(cv_db::NewLvlDB("state", dir));
    blocks = std::make_shared<store::BlockStore>(errors::Must(cv_db::NewLvlDB("blockstore", dir)));
    store::testchain::Store(chain(), *blocks, height);
    client = abci::client::NewLocalClient(std::make_shared<std::mutex>(), abci::example::kvstore::NewApplication());
    errors::Must(client->Start());
    auto exec = std::make_shared<state::BlockExecutor>(
        stateDB, log::Logger(), proxy::NewAppConnConsensus(client), std::make_shared<mock::Mempool>());
    // States are indexed by height, entry 0 being the state before any block. Taking the state at
    // the height up to which blocks were stored keeps the state database, block store and reactor
    // in agreement.
    const auto& st = chain().states.at(static_cast<size_t>(height));
    state::SaveState(*stateDB, st);
    reactor = std::make_shared<v0::BlockchainReactor>(st, exec, blocks, fastSync, std::move(pv));

    addr = p2p::NetAddress(key.ID(), *p2p::IPAddr::Parse("127.0.0.1"), port);
    auto info = std::make_shared<p2p::DefaultNodeInfo>();
    info->ProtocolVersion = p2p::NewProtocolVersion(7, 10, 0);
    info->DefaultNodeID = key.ID();
    info->ListenAddr = "tcp://127.0.0.1:" + std::to_string(port);
    info->Network = "bench";
    info->Version = "1.0.0";
    info->Channels = types::HexBytes(std::vector<uint8_t>{blockchain::BlockchainChannel});
    info->Moniker = "node";
    auto cfg = std::make_shared<config::P2PConfig>();
    // Both nodes have the address 127.0.0.1.
    cfg->AllowDuplicateIP = true;
    auto mconn = p2p::MConnConfigFrom(*cfg);
    mconn.FlushThrottle = flush;
    transport = p2p::NewMultiplexTransport(info, key, mconn, {});
    sw = p2p::NewSwitch(cfg, transport, {});
    // The reactor, node info and key are all in place before the switch starts, and the transport
    // is already listening by then.
    sw->AddReactor("BLOCKCHAIN", reactor);
    sw->SetNodeInfo(info);
    sw->SetNodeKey(key);
    errors::Must(transport->Listen(addr));
    errors::Must(sw->Start());
  }
  // Network and client stop first, then the owners are released before the databases they use: the
  // reactor holds the block store and, through its executor, the state database. The directory
  // goes last, once those references are dropped.
  ~Node() {
    static_cast<void>(transport->Close());  // the bench ends with it either way
    static_cast<void>(sw->Stop());
    static_cast<void>(client->Stop());
    sw.reset();
    reactor.reset();
    blocks.reset();
    stateDB.reset();
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(dir, ec);
  }
};

// Starts from a base between 20000 and 39999 and returns the next port on each call, so no two
// nodes of a run share one. With process ID 12345 the base is 32345 and the first node gets 32346.
uint16_t nextPort() {
  static uint16_t port = static_cast<uint16_t>(20000 + (::getpid() % 20000));
  return ++port;
}

// The argument is the links' flush throttle in milliseconds: 100 is the
// configuration's default, under which one peer's 20 requests in flight
// bound the rate; at 10 the synced disk writes of each block do.
void BM_FastSync1000Blocks(benchmark::State& state) {
  // Makes the chain now, so that the first iteration does not pay for it.
  static_cast<void>(chain());
  const std::chrono::milliseconds flush(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto source = std::make_unique<Node>(kBlocks, false, nullptr, nextPort(), flush);
    auto syncing = std::make_unique<Node>(0, true, std::make_shared<KeyPV>(chain().keys[0]), nextPort(), flush);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    errors::Must(syncing->sw->DialPeerWithAddress(source->addr));
    // WaitFor gives false if five minutes pass without a hand-over.
    if (!syncing->reactor->HandedOver().WaitFor(std::chrono::minutes(5))) {
      state.SkipWithError("did not hand over");
      break;
    }
    // Kept apart from the library's timer so that the rate below covers only dialling to
    // hand-over.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    syncing.reset();
    source.reset();
    state.ResumeTiming();
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // A plain value, already divided by the measured time: 3 iterations in 30 seconds give 1000 * 3
  // / 30 = 100.
  state.counters["blocks_per_s"] = benchmark::Counter(static_cast<double>(kBlocks) * state.iterations() / seconds);
  // Linux reports ru_maxrss in KiB. It is a high-water mark for the whole process, so a later run
  // shows at least the peak of the runs before it, the shared chain included.
  state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
// Real time is used because this thread mostly waits while others do the syncing.
BENCHMARK(BM_FastSync1000Blocks)->Arg(100)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
