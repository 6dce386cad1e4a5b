/*
 * Builds whole nodes in temporary directories and checks how they are assembled, started and
 * stopped, along with the RPC, metrics, profiling and CORS servers around them. Home writes the
 * validator key and the genesis file, a test then alters its config, and make() passes both to
 * NewNode, notes which databases are asked for and keeps the built node for clean-up. Config
 * changes therefore have to come before make(), and listen addresses are read after Start, because
 * port 0 leaves the choice to the kernel. The server tests talk to those addresses over plain
 * loopback sockets.
 */
#include "core/consensus/vestragraph/node/node.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "core/abci/example/kvstore/kvstore.h"
#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/node/p2p_wiring.h"
#include "core/consensus/vestragraph/node/rpc_servers.h"
#include "core/consensus/vestragraph/node/startup.h"
#include "core/consensus/vestragraph/p2p/conn/net_conn.h"
#include "core/consensus/vestragraph/p2p/node_info.h"
#include "core/consensus/vestragraph/p2p/switch.h"
#include "core/consensus/vestragraph/p2p/transport.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/store/faildb_test.h"
#include "core/consensus/vestragraph/proxy/multi_app_conn.h"
#include "core/consensus/vestragraph/types/params.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/log/cv_logger.h"
#include "core/consensus/vestragraph/node/profiling.h"
#include "libs/os/os.h"
#include "libs/state-db/cv-db/registry.h"
#include "libs/testsupport/testsupport.h"
#include "core/consensus/vestragraph/consensus/reactor.h"

namespace zyx::vestragraph::node {
namespace {

namespace fs = std::filesystem;
using types::testing::KeyFromSeed;

// Refuses every peer-filter query with code 1.
class RefusingApp final : public abci::types::BaseApplication {
 public:
  abci::types::ResponseQuery Query(abci::types::RequestQuery req) override {
    abci::types::ResponseQuery r;
    // rfind with start 0 can match only at the front, so this is a prefix test. Other paths get
    // code 0, although the log text says "refused" for them too.
    r.Code = req.Path.rfind("/p2p/filter/", 0) == 0 ? 1 : 0;
    r.Log = "refused";
    return r;
  }
};

// One node home on disk: a file validator of seed 1, a genesis of the
// given validators, LevelDB stores, the in-process kvstore.
struct Home {
  testsupport::TempDir dir;
  config::Config cfg = config::DefaultConfig();
  privval::FilePVPtr pv;
  p2p::NodeKey nodeKey{KeyFromSeed(7)};
  // The ID is noted before the database is opened, so an entry means that the node asked for it,
  // not that the opening worked.
  std::vector<std::string> opened;  // database IDs, in order
  // Holds the nodes that the destructor stops and closes. A test that needs the same directories
  // again closes its node and clears this list itself.
  std::vector<NodePtr> nodes;
  log::Logger logger = log::NewNopLogger();  // what the nodes made here log to

  // With the default seeds this node is the sole validator of its genesis; pass other seeds to
  // give it company or to leave it out.
  explicit Home(std::vector<uint8_t> seeds = {1}) {
    Startup();
    cfg.SetRoot(dir.path());
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "data");
    // Port 0 makes the kernel pick a free port, so homes do not collide with each other or with a
    // running service.
    cfg.P2P->ListenAddress = "tcp://127.0.0.1:0";
    cfg.RPC->ListenAddress = "";
    cfg.P2P->PexReactor = false;
    cfg.Moniker = "tester";
    pv = privval::GenFilePV(cfg.PrivValidatorKeyFile(), cfg.PrivValidatorStateFile());
    // The generated key is swapped for the one of seed 1, so that it matches the genesis entry of
    // that seed. Public key and address follow from the private key and are set again in that
    // order; Save then brings the files in line with memory.
    pv->Key.PrivKey = KeyFromSeed(1);
    pv->Key.PubKey = pv->Key.PrivKey->PubKey();
    pv->Key.Address = types::HexBytes(pv->Key.PubKey->Address());
    pv->Save();
    EXPECT_FALSE(genesis(seeds, "test-chain").SaveAs(cfg.GenesisFile()));
  }
  // Stop is called just for nodes still running, but CloseForTesting also for those that never
  // started or were stopped by the test.
  ~Home() {
    for (auto& n : nodes) {
      if (n->IsRunning()) static_cast<void>(n->Stop());  // the test may have stopped it
      n->CloseForTesting();
    }
  }

  // All validators get the same power of 10. The fixed time lies in the past, so a node on the
  // real clock has no genesis time to wait for.
  static types::GenesisDoc genesis(const std::vector<uint8_t>& seeds, const std::string& chainID) {
    types::GenesisDoc doc;
    doc.ChainID = chainID;
    doc.GenesisTime = time::FromCivil(2020, 1, 1);
    doc.ConsensusParams = std::make_shared<types::ConsensusParams>(types::DefaultConsensusParams());
    for (uint8_t s : seeds) {
      types::GenesisValidator v;
      v.PubKey = KeyFromSeed(s)->PubKey();
      v.Address = types::HexBytes(v.PubKey->Address());
      v.Power = 10;
      doc.Validators.push_back(v);
    }
    return doc;
  }

  // The returned function writes to this Home's list through the captured pointer, so it must not
  // be used after the Home is gone.
  DBProvider provider() {
    return [this](const DBContext& ctx) {
      opened.push_back(ctx.ID);
      return DefaultDBProvider(ctx);
    };
  }

  // Reads cfg as it stands at the call. A null app means a fresh kvstore and a null withPV the
  // validator on disk. A node that could not be built is returned as an error and not added to
  // nodes, so nodes.back() is the latest one that was.
  errors::Result<NodePtr> make(std::shared_ptr<abci::types::Application> app = nullptr,
                               const std::vector<Option>& opts = {}, types::PrivValidatorPtr withPV = nullptr) {
    if (!app) app = abci::example::kvstore::NewApplication();
    auto made = NewNode(cfg, withPV ? withPV : pv, nodeKey, logger, provider(), DefaultGenesisDocProviderFunc(cfg),
                        proxy::NewLocalClientCreator(app), DefaultMetricsProvider(*cfg.Instrumentation), opts);
    if (!made.err) nodes.push_back(made.value);
    return made;
  }
};

// Declared here because tests above its definition call it. Unnamed namespaces inside the same
// namespace are one and the same within a source file, so the later definition matches.
std::string httpGet(const std::string& hostPort, const std::string& path);

// Trimming comes before the test for emptiness: " a, b,, c " splits into " a", " b", "" and " c ",
// and leaves a, b and c. Blanks inside a piece stay, and an empty input gives no pieces instead of
// one empty piece.
TEST(SplitAndTrimEmptyTest, Pieces) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}}, {" a, b,, c ", {"a", "b", "c"}}, {"a", {"a"}}, {" , ,", {}}, {"  x  y ,z", {"x  y", "z"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(splitAndTrimEmpty(in, ",", " "), want) << in;
}

TEST(NodeAssemblyTest, StoredGenesisWinsOverTheFile) {
  Home h;
  auto first = h.make();
  ASSERT_FALSE(first.err) << first.err;
  EXPECT_EQ(first.value->GenesisDoc().ChainID, "test-chain");
  auto stored = errors::Must(first.value->StateDB()->Get(std::string_view(kGenesisDocKey)));
  EXPECT_TRUE(stored.IsPresent());
  // LevelDB admits one open handle per database, so the first node is closed before the next
  // make() opens the same directories. Clearing the list keeps the destructor from closing it a
  // second time.
  h.nodes.back()->CloseForTesting();
  h.nodes.clear();

  // A changed file, then a missing one: the stored document is used.
  ASSERT_FALSE(Home::genesis({1}, "other-chain").SaveAs(h.cfg.GenesisFile()));
  auto second = h.make();
  ASSERT_FALSE(second.err) << second.err;
  EXPECT_EQ(second.value->GenesisDoc().ChainID, "test-chain");
  h.nodes.back()->CloseForTesting();
  h.nodes.clear();
  fs::remove(h.cfg.GenesisFile());
  auto third = h.make();
  ASSERT_FALSE(third.err) << third.err;
  EXPECT_EQ(third.value->GenesisDoc().ChainID, "test-chain");
}

// Fast sync needs the switch to be on and a validator other than this node. The number of
// validators alone does not decide: {2} has just one, yet it is not this node's key, so the answer
// is true.
TEST(NodeAssemblyTest, FastSyncDecision) {
  struct Case {
    std::vector<uint8_t> vals;
    bool fastSync;
    bool want;
  };
  const std::vector<Case> cases = {
      {{1}, true, false},      // the only validator is this node
      {{1, 2}, true, true},    // others validate too
      {{2}, true, true},       // someone else alone
      {{1, 2}, false, false},  // switched off
  };
  for (const auto& c : cases) {
    Home h(c.vals);
    h.cfg.FastSyncMode = c.fastSync;
    auto n = h.make();
    ASSERT_FALSE(n.err) << n.err;
    EXPECT_EQ(n.value->ConsensusReactor()->FastSync(), c.want) << c.vals.size() << " " << c.fastSync;
  }
}

// Each block takes a fresh Home, so one wrong setting is tested at a time. Where just the start of
// a message is compared, the rest is detail from the failing step.
TEST(NodeAssemblyTest, RefusedConfigurations) {
  {
    Home h;
    h.cfg.FastSync->Version = "v2";
    auto n = h.make();
    EXPECT_EQ(n.err.Text(), "could not create blockchain reactor: unknown fastsync version v2");
    // After the handshake: the three stores were asked for.
    EXPECT_EQ(h.opened, (std::vector<std::string>{"blockstore", "state", "tx_index"}));
  }
  {
    Home h;
    // The two escaped bytes are one UTF-8 letter outside ASCII, which is enough to make the node's
    // assembly fail.
    h.cfg.Moniker = "t\xC3\xA9ster";
    EXPECT_TRUE(h.make().err);
  }
  {
    Home h;
    h.cfg.P2P->PersistentPeers = "not-an-address";
    EXPECT_EQ(h.make().err.Text().rfind("could not add peers from persistent_peers field: ", 0), 0u);
  }
  {
    Home h;
    // The node info announces the external address; the book also checks laddr.
    h.cfg.P2P->ExternalAddress = "tcp://127.0.0.1:26656";
    h.cfg.P2P->ListenAddress = "tcp://127.0.0.1:notaport";
    EXPECT_EQ(h.make().err.Text().rfind("could not create addrbook: p2p.laddr is incorrect: ", 0), 0u);
  }
  {
    Home h;
    h.cfg.DBBackend = "fsdb";
    EXPECT_NE(h.make().err.Text().find("fsdb"), std::string::npos);
    // The provider notes an ID before opening anything, so an empty list proves that the backend
    // was turned down before the first database was asked for.
    EXPECT_TRUE(h.opened.empty());
  }
  {
    Home h;
    // Uses its own two file names, so the home's validator files stay as they are. make() gets
    // this validator in place of the one on disk.
    auto noKey = privval::GenFilePV(h.dir / "x.json", h.dir / "y.json");
    noKey->Key.PubKey = nullptr;
    EXPECT_EQ(h.make(nullptr, {}, noKey).err.Text(), "could not retrieve public key from private validator");
  }
}

TEST(NodeAssemblyTest, IndexerAndNodeInfo) {
  Home h;
  h.cfg.TxIndex->Indexer = "null";
  h.cfg.P2P->PexReactor = true;
  auto n = h.make();
  ASSERT_FALSE(n.err) << n.err;
  // With the "null" indexer the "tx_index" database is not asked for, in contrast to the three
  // names seen with the default settings.
  EXPECT_EQ(h.opened, (std::vector<std::string>{"blockstore", "state"}));
  const auto& info = *n.value->NodeInfo();
  EXPECT_EQ(info.Other.TxIndex, "off");
  // Whole lists are compared, so the order of the channel bytes matters as well as their values.
  EXPECT_EQ(info.Channels, types::HexBytes(std::vector<uint8_t>{0x40, 0x20, 0x21, 0x30, 0x00}));
  EXPECT_EQ(info.Network, "test-chain");
  EXPECT_EQ(info.DefaultNodeID, h.nodeKey.ID());
  EXPECT_TRUE(n.value->PEXReactor());
  EXPECT_TRUE(n.value->Switch()->Reactor("PEX"));
  EXPECT_EQ(n.value->Listeners(), std::vector<std::string>{"Listener(@)"});
}

// The mempool offers its signal when consensus may have to wait for transactions: either no empty
// events are made, or they are made after an interval, as with 300 ms. With empty events and
// interval 0 there is nothing to wait for and the optional stays empty.
TEST(NodeAssemblyTest, TxsAvailableOnlyWhenWaitingForTxs) {
  struct Case {
    bool createEmpty;
    time::Duration interval;
    bool want;
  };
  for (const auto& c : std::vector<Case>{{true, time::Duration(0), false},
                                         {true, 300 * time::kMillisecond, true},
                                         {false, time::Duration(0), true}}) {
    Home h;
    h.cfg.Consensus->CreateEmptyEvents = c.createEmpty;
    h.cfg.Consensus->CreateEmptyEventsInterval = c.interval;
    auto n = h.make();
    ASSERT_FALSE(n.err) << n.err;
    EXPECT_EQ(n.value->Mempool()->TxsAvailable().has_value(), c.want);
  }
}

TEST(NodeAssemblyTest, OldPrivValidatorFileIsUpgraded) {
  Home h;
  // The old single file holds the same key.
  std::string key = errors::Must(os::ReadFile(h.cfg.PrivValidatorKeyFile()));
  const auto privPos = key.find("\"priv_key\"");
  // Cuts the key file from "priv_key" up to, but without, its last brace, puts the three
  // last-signed fields in front and closes the object again. What stood before "priv_key" is
  // dropped.
  const std::string old = "{\n  \"last_height\": \"0\",\n  \"last_round\": \"0\",\n  \"last_step\": 0,\n  " +
                          key.substr(privPos, key.rfind('}') - privPos) + "}";
  ASSERT_FALSE(os::WriteFile(h.cfg.OldPrivValidatorFile(), old, 0600));
  // With both new files gone, the old file is the one place left from which the key can come.
  fs::remove(h.cfg.PrivValidatorKeyFile());
  fs::remove(h.cfg.PrivValidatorStateFile());
  // DefaultNewNode receives no application object, so the config has to name one.
  h.cfg.ProxyApp = "kvstore";
  auto n = DefaultNewNode(h.cfg, log::NewNopLogger());
  ASSERT_FALSE(n.err) << n.err;
  // This node did not come from make(), so it is added by hand for the destructor to stop and
  // close.
  h.nodes.push_back(n.value);
  EXPECT_TRUE(fs::exists(h.cfg.OldPrivValidatorFile() + ".bak"));
  EXPECT_FALSE(fs::exists(h.cfg.OldPrivValidatorFile()));
  EXPECT_TRUE(fs::exists(h.cfg.PrivValidatorKeyFile()));
  EXPECT_TRUE(fs::exists(h.cfg.PrivValidatorStateFile()));
  EXPECT_TRUE(fs::exists(privval::EventStateFilePath(h.cfg.PrivValidatorStateFile())));
  // The node runs on that key: it is the only validator, so no fast sync.
  EXPECT_FALSE(n.value->ConsensusReactor()->FastSync());
}

TEST(PeerWiringTest, ApplicationFilterRefusesEveryConnection) {
  Home h;
  h.cfg.FilterPeers = true;
  auto n = h.make(std::make_shared<RefusingApp>());
  ASSERT_FALSE(n.err) << n.err;
  auto& filters = n.value->Transport()->connFilters;
  ASSERT_EQ(filters.size(), 2u);  // the duplicate-IP filter first, then the application's
  auto pair = errors::Must(p2p::conn::SocketPair());
  auto none = p2p::NewConnSet();
  // Calls the application's filter directly, with an empty connection set and no addresses, so the
  // refusal can come from the application's answer alone.
  auto err = filters[1](*none, pair.first, {});
  EXPECT_EQ(err.Text().rfind("error querying abci app: ", 0), 0u) << err;
  EXPECT_NE(err.Text().find("refused"), std::string::npos);

  Home h2;
  // With duplicate addresses allowed and the application filter left at its default, neither
  // filter is installed.
  h2.cfg.P2P->AllowDuplicateIP = true;
  auto n2 = h2.make();
  ASSERT_FALSE(n2.err) << n2.err;
  EXPECT_TRUE(n2.value->Transport()->connFilters.empty());
}

// A book written while a peer's address of five IP bytes could reach it
// ("?hex" in the file) no longer stops the node's start: the entry goes, the
// rest of the book loads (the book's own tests show which entries stay).
TEST(NodeStartTest, StartsOnABookWithAnUnreadableEntry) {
  Home h;
  h.cfg.P2P->PexReactor = true;
  // Builds one book entry as JSON. The source is the same for all of them, so entries differ just
  // in ID and address.
  auto entry = [](const std::string& id, const std::string& ip) {
    return R"({"addr": {"id": ")" + id + R"(", "ip": ")" + ip + R"(", "port": 1}, "src": {"id": ")" +
           std::string(40, 'd') + R"(", "ip": "127.0.0.9", "port": 1}, "buckets": [5], "bucket_type": 1})";
  };
  const std::string bad(40, 'b'), good(40, 'a');
  // "?" and ten hex digits stand for five bytes, while an IP address has four or sixteen. The bad
  // entry comes first, so loading the good one means going on past it. The file is in place before
  // the node is made.
  ASSERT_FALSE(os::WriteFile(h.cfg.P2P->AddrBookFile(),
                             R"({"key": "0123456789abcdef01234567", "addrs": [)" + entry(bad, "?0808040409") + "," +
                                 entry(good, "127.0.0.8") + "]}",
                             0644));
  auto n = h.make();
  ASSERT_FALSE(n.err) << n.err;
  ASSERT_FALSE(n.value->Start());
  EXPECT_TRUE(n.value->IsRunning());
  ASSERT_FALSE(n.value->Stop());
}

// The write timeout has to outlast the wait for a commit, or the server could cut off an answer
// still being waited for. A commit timeout of 5 leaves the 10 seconds as they are; 10 would tie
// and gives 11; 30 gives 31.
TEST(NodeStartTest, WriteTimeouts) {
  for (const auto& [commit, want] : std::vector<std::pair<int, int>>{{10, 11}, {5, 10}, {30, 31}}) {
    config::RPCConfig rpc;
    rpc.TimeoutBroadcastTxCommit = commit * time::kSecond;
    EXPECT_EQ(rpcServerConfig(rpc).WriteTimeout, std::chrono::seconds(want)) << commit;
  }
}

TEST(NodeStartTest, NoRPCWithoutAnAddressAndStopOrder) {
  Home h;
  h.cfg.RPC->GRPCListenAddress = "tcp://127.0.0.1:0";  // not opened without laddr
  auto n = h.make();
  ASSERT_FALSE(n.err) << n.err;
  ASSERT_FALSE(n.value->Start());
  EXPECT_TRUE(n.value->IsListening());
  EXPECT_TRUE(n.value->RPCListenAddrs().empty());
  ASSERT_FALSE(n.value->Stop());
  EXPECT_FALSE(n.value->IsListening());
  // The whole list is compared, so this also shows that no RPC listener or metrics step appears
  // when neither was opened.
  EXPECT_EQ(n.value->StopSteps(), (std::vector<std::string>{"event bus", "indexer", "switch", "transport"}));
}

TEST(NodeStartTest, TwoRPCAddressesInOrderThenMetricsLast) {
  Home h;
  // The blank after the comma is deliberate input: the list is split and trimmed. Port 0 given
  // twice yields two different ports.
  h.cfg.RPC->ListenAddress = "tcp://127.0.0.1:0, tcp://127.0.0.1:0";
  h.cfg.RPC->GRPCListenAddress = "tcp://127.0.0.1:0";
  h.cfg.Instrumentation->Prometheus = true;
  h.cfg.Instrumentation->PrometheusListenAddr = "127.0.0.1:0";
  auto n = h.make();
  ASSERT_FALSE(n.err) << n.err;
  ASSERT_FALSE(n.value->Start());
  const auto addrs = n.value->RPCListenAddrs();
  ASSERT_EQ(addrs.size(), 3u);  // two JSON-RPC listeners, then gRPC
  EXPECT_NE(addrs[0], addrs[1]);
  for (int i = 0; i < 2; i++) {
    const std::string health = httpGet(addrs[i], "/health");
    EXPECT_NE(health.find("200 OK"), std::string::npos) << health;
    EXPECT_NE(health.find("\"result\": {}"), std::string::npos) << health;
  }
  EXPECT_FALSE(n.value->PrometheusAddr().empty());
  ASSERT_FALSE(n.value->Stop());
  // Listeners are closed in the order they were opened, after the transport, and metrics come
  // last. The addresses were copied before Stop, since the step names contain them.
  EXPECT_EQ(n.value->StopSteps(),
            (std::vector<std::string>{"event bus", "indexer", "switch", "transport", "rpc listener " + addrs[0],
                                      "rpc listener " + addrs[1], "rpc listener " + addrs[2], "metrics"}));
}

TEST(NodeStartTest, SecondRPCAddressTakenFailsStart) {
  Home h;
  // Must stay alive until Start has returned, because it is what keeps the second port occupied.
  auto blocker = errors::Must(rpc::lib::server::Listen("tcp://127.0.0.1:0", rpc::lib::server::DefaultConfig()));
  h.cfg.RPC->ListenAddress = "tcp://127.0.0.1:0,tcp://" + blocker->Addr();
  auto n = h.make();
  ASSERT_FALSE(n.err) << n.err;
  auto err = n.value->Start();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("failed to listen on"), std::string::npos) << err;
  // The first address could be bound, yet the failure of the second fails the whole start. The
  // destructor then skips Stop and just closes the node.
  EXPECT_FALSE(n.value->IsRunning());
}

TEST(NodeStartTest, WaitsForTheGenesisTime) {
  Home h;
  auto doc = Home::genesis({1}, "test-chain");
  const time::Time now = time::FromCivil(2030, 1, 1);
  doc.GenesisTime = now.Add(time::kHour);
  ASSERT_FALSE(doc.SaveAs(h.cfg.GenesisFile()));
  std::vector<std::chrono::nanoseconds> slept;
  // Replaces both the clock and the sleep. This clock stands still at one hour before genesis and
  // the sleep merely records its length, so a single entry of one hour shows that Start sleeps
  // once for the full difference and does not keep asking the clock.
  auto n = h.make(nullptr, {WithClock([now] { return now; }, [&](std::chrono::nanoseconds d) { slept.push_back(d); })});
  ASSERT_FALSE(n.err) << n.err;
  ASSERT_FALSE(n.value->Start());
  EXPECT_EQ(slept, std::vector<std::chrono::nanoseconds>{std::chrono::hours(1)});
}

}  // namespace
}  // namespace zyx::vestragraph::node

namespace zyx::vestragraph::node {
namespace {

// One HTTP/1.0 GET on 127.0.0.1: the whole answer.
std::string httpGet(const std::string& hostPort, const std::string& path) {
  auto ln = hostPort.rfind(':');
  const int port = std::stoi(hostPort.substr(ln + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return "";
  }
  const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  EXPECT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string out;
  char buf[4096];
  // An HTTP/1.0 server closes the connection after its answer, so reading until read returns 0
  // yields all of it; an error ends the loop too.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Collects everything logged and signals once the profiling server's failure message has appeared.
// Lock mu before reading text, since servers may log from their own threads.
class LinesWriter final : public log::Writer {
 public:
  errors::Error Write(std::string_view bytes) override {
    std::lock_guard<std::mutex> lk(mu);
    text.append(bytes);
    // Searches the whole text, not just the new bytes, so a message that arrives in several writes
    // is still found.
    if (text.find("Failure in running pprof server") != std::string::npos) logged.Close();
    return {};
  }
  std::mutex mu;
  std::string text;
  sync::Signal logged;
};

TEST(NodeStartTest, MetricsServerAnswersWithTheRegistry) {
  Home h;
  h.cfg.Instrumentation->Prometheus = true;
  h.cfg.Instrumentation->PrometheusListenAddr = "127.0.0.1:0";
  auto n = h.make();
  ASSERT_FALSE(n.err) << n.err;
  ASSERT_FALSE(n.value->Start());
  const std::string page = httpGet(n.value->PrometheusAddr(), "/metrics");
  EXPECT_NE(page.find("200"), std::string::npos) << page;
  EXPECT_NE(page.find("text/plain; version=0.0.4"), std::string::npos) << page;
}

// An HTTP/2 client's connection preface and an empty SETTINGS frame on a
// fresh loopback connection to `hostPort` ("tcp://127.0.0.1:<port>").
int dialHTTP2(const std::string& hostPort) {
  const int port = std::stoi(hostPort.substr(hostPort.rfind(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The preface is 24 bytes and the frame header 9: length 0 in three bytes, type 4 for SETTINGS,
  // no flags, stream 0. The literal contains zero bytes, so its length must come from sizeof, less
  // the closing one, which makes 33; strlen would stop early.
  static const char preface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\0\4\0\0\0\0\0";
  EXPECT_EQ(::write(fd, preface, sizeof preface - 1), static_cast<ssize_t>(sizeof preface - 1));
  return fd;
}

// Whether the server wrote anything on `fd` within `ms` (its SETTINGS
// frame once it serves the connection).
bool answers(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  // poll gives 0 on a timeout. Nothing is read here, so what arrived stays queued and the same
  // descriptor can be asked again.
  return ::poll(&p, 1, ms) == 1;
}

// grpc_max_open_connections 1: a second connection to the gRPC broadcast
// service is served only once the first has closed; 0 caps nothing.
TEST(NodeStartTest, GRPCConnectionCap) {
  for (const int cap : {1, 0}) {
    Home h;
    h.cfg.RPC->ListenAddress = "tcp://127.0.0.1:0";
    h.cfg.RPC->GRPCListenAddress = "tcp://127.0.0.1:0";
    h.cfg.RPC->GRPCMaxOpenConnections = cap;
    auto n = h.make();
    ASSERT_FALSE(n.err) << n.err;
    ASSERT_FALSE(n.value->Start());
    // The gRPC address is the last in the list, after the JSON-RPC ones.
    const std::string grpc = n.value->RPCListenAddrs().back();
    const int a = dialHTTP2(grpc);
    EXPECT_TRUE(answers(a, 10000)) << "cap " << cap << ": the first connection is served";
    // Connecting succeeds even at the cap, because the kernel completes the handshake for a
    // listening socket before the server accepts it. The missing SETTINGS frame is what shows that
    // the connection waits.
    const int b = dialHTTP2(grpc);
    if (cap == 1) {
      // A passing run waits out these 300 ms in full, so they are kept short. The 10000 ms
      // elsewhere are an upper limit and end as soon as bytes arrive.
      EXPECT_FALSE(answers(b, 300)) << "the second connection is served while the first is open";
      ::close(a);
      EXPECT_TRUE(answers(b, 10000)) << "the second connection is served once the first closed";
    } else {
      EXPECT_TRUE(answers(b, 10000)) << "no cap: both at once";
      ::close(a);
    }
    ::close(b);
    ASSERT_FALSE(n.value->Stop());
  }
}

// A metrics port already taken is logged; the node starts and serves
// without metrics, and its stop has no metrics server to shut.
TEST(NodeStartTest, TakenMetricsPortIsLoggedAndTheNodeRuns) {
  // Declared before the Home, so it is destroyed after it and holds the port for the node's whole
  // life.
  auto taken = errors::Must(rpc::lib::server::Listen("tcp://127.0.0.1:0", rpc::lib::server::DefaultConfig()));
  Home h;
  auto w = std::make_shared<LinesWriter>();
  // Has to be set before make(), which hands the logger to NewNode.
  h.logger = log::NewCVLogger(w);
  h.cfg.RPC->ListenAddress = "tcp://127.0.0.1:0";
  h.cfg.Instrumentation->Prometheus = true;
  h.cfg.Instrumentation->PrometheusListenAddr = taken->Addr();
  auto n = h.make();
  ASSERT_FALSE(n.err) << n.err;
  ASSERT_FALSE(n.value->Start());
  EXPECT_TRUE(n.value->IsListening());
  EXPECT_TRUE(n.value->PrometheusAddr().empty());
  const auto addrs = n.value->RPCListenAddrs();
  ASSERT_EQ(addrs.size(), 1u);
  EXPECT_NE(httpGet(addrs[0], "/health").find("200 OK"), std::string::npos);
  {
    // The lock ends with this block. Stop may log, and Write takes the same mutex, which is not
    // recursive, so holding it across Stop could deadlock.
    std::lock_guard<std::mutex> lk(w->mu);
    EXPECT_NE(w->text.find("Prometheus HTTP server ListenAndServe"), std::string::npos) << w->text;
    EXPECT_NE(w->text.find(taken->Addr()), std::string::npos) << w->text;
  }
  ASSERT_FALSE(n.value->Stop());
  const auto steps = n.value->StopSteps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "metrics"), 0) << testing::PrintToString(steps);
}

TEST(ProfilingTest, PagesShowCountsAndATakenPortIsLogged) {
  auto taken = errors::Must(rpc::lib::server::Listen("tcp://127.0.0.1:0", rpc::lib::server::DefaultConfig()));
  auto w = std::make_shared<LinesWriter>();
  // The message given here must contain the text that LinesWriter looks for, or the Wait below
  // would never return.
  StartProfilingServer(taken->Addr(), log::NewCVLogger(w), "Failure in running pprof server");
  w->logged.Wait();

  // A free port: find one, then serve there.
  std::string addr;
  {
    auto probe = errors::Must(rpc::lib::server::Listen("tcp://127.0.0.1:0", rpc::lib::server::DefaultConfig()));
    // The address is copied out because the probe goes away at the end of the block, which frees
    // the port for the real server.
    addr = probe->Addr();
  }
  StartProfilingServer(addr, log::NewNopLogger(), "Profile server");
  std::string vars;
  // The server comes up in the background, so an empty answer means try again: 200 tries with 5 ms
  // between them, about one second of sleep.
  for (int i = 0; i < 200 && vars.empty(); i++) {
    vars = httpGet(addr, "/debug/vars");
    if (vars.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(vars.find("\"Threads\""), std::string::npos) << vars;
  EXPECT_NE(vars.find("\"VmRSS\""), std::string::npos) << vars;
  EXPECT_EQ(vars.find("PATH"), std::string::npos);
  EXPECT_NE(httpGet(addr, "/debug/pprof/threads").find("threads: "), std::string::npos);
  EXPECT_NE(httpGet(addr, "/debug/pprof/").find("/debug/pprof/heap"), std::string::npos);
}

}  // namespace
}  // namespace zyx::vestragraph::node

namespace zyx::vestragraph::node {
namespace {

// Stands in for a connection: headers are added through the returned reference, the body is
// dropped, and status stays 200 if the handler never sets one, as in HTTP. Get compares names
// exactly and returns "" for a missing header.
struct RecordingWriter final : rpc::lib::server::ResponseWriter {
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 200;
  std::vector<std::pair<std::string, std::string>>& Header() override { return headers; }
  void WriteHeader(int s) override { status = s; }
  errors::Error Write(std::string_view) override { return {}; }
  std::string Get(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return "";
  }
};

// A foreign origin does not stop a POST: it is served without the allow header, and the browser
// then withholds the answer from the page. A preflight gets 204 and never reaches the handler; it
// carries the allow header only if both origin and requested method are accepted, so DELETE from
// the allowed origin gets none.
TEST(RPCServerTest, CORSAnswersOnlyTheConfiguredOrigins) {
  config::RPCConfig rpc;
  rpc.CORSAllowedOrigins = {"https://a.example"};
  int served = 0;
  auto h = WithCORS([&](rpc::lib::server::ResponseWriter&, rpc::lib::types::HTTPRequest&) { ++served; }, rpc);
  struct Case {
    std::string method, origin, reqMethod, allowOrigin;
    int status, served;
  };
  for (const auto& c : std::vector<Case>{
           {"POST", "https://a.example", "", "https://a.example", 200, 1},
           {"POST", "https://b.example", "", "", 200, 1},
           {"OPTIONS", "https://a.example", "POST", "https://a.example", 204, 0},
           {"OPTIONS", "https://a.example", "DELETE", "", 204, 0},
           {"OPTIONS", "https://b.example", "POST", "", 204, 0}}) {
    // The handler counts into this one variable for all cases, so it starts from 0 each time.
    served = 0;
    RecordingWriter w;
    rpc::lib::types::HTTPRequest r;
    r.Method = c.method;
    r.Headers = {{"Origin", c.origin}};
    if (!c.reqMethod.empty()) r.Headers.push_back({"Access-Control-Request-Method", c.reqMethod});
    h(w, r);
    EXPECT_EQ(w.Get("Access-Control-Allow-Origin"), c.allowOrigin) << c.method << " " << c.origin << " " << c.reqMethod;
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(served, c.served);
  }
}

}  // namespace
}  // namespace zyx::vestragraph::node

namespace zyx::vestragraph::node {
namespace {

// Fast sync v1 with no peer hands over after its wait for peers: the
// consensus reactor it reaches is the node's own.
TEST(NodeStartTest, FastSyncV1HandsOverToTheConsensusReactor) {
  // The second validator is needed: alone in its genesis, the node would not fast sync at all and
  // there would be no handover to see.
  Home h({1, 2});
  h.cfg.FastSync->Version = "v1";
  auto n = h.make();
  ASSERT_FALSE(n.err) << n.err;
  ASSERT_TRUE(n.value->ConsensusReactor()->FastSync());
  ASSERT_FALSE(n.value->Start());
  // The loop ends at the handover or after 20 seconds, and the check behind it tells the two
  // apart. The steady clock is not moved by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (n.value->ConsensusReactor()->FastSync() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(n.value->ConsensusReactor()->FastSync());
}

}  // namespace
}  // namespace zyx::vestragraph::node

namespace zyx::vestragraph::node {
namespace {

// A genesis document that never reached the disk is not taken as stored.
TEST(NodeAssemblyTest, FailedGenesisWriteIsTheError) {
  Home h;
  auto base = h.provider();
  // Opens the real database first and wraps just "state", with 0 writes allowed, so its very first
  // write fails. Other databases and failed openings pass through unchanged.
  auto failing = [base](const DBContext& ctx) -> errors::Result<cv_db::DBPtr> {
    auto db = base(ctx);
    if (db.err || ctx.ID != "state") return db;
    return cv_db::DBPtr(std::make_shared<store::testing_support::FailAfterWritesDB>(db.value, 0));
  };
  // Calls NewNode directly because make() always uses the Home's own provider.
  auto made = NewNode(h.cfg, h.pv, h.nodeKey, log::NewNopLogger(), failing, DefaultGenesisDocProviderFunc(h.cfg),
                      proxy::NewLocalClientCreator(abci::example::kvstore::NewApplication()),
                      DefaultMetricsProvider(*h.cfg.Instrumentation));
  // Compared in full: the database's error comes back without a prefix.
  EXPECT_EQ(made.err.Text(), "disk gone");
}

}  // namespace
}  // namespace zyx::vestragraph::node
