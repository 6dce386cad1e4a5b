#include "core/consensus/vestragraph/mempool/reactor.h"

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/mempool/testmempool/testmempool.h"
#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"
#include "libs/amino/amino.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::mempool {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

namespace pt = p2p::testing_support;

// A node: a switch listening on 127.0.0.1 with the mempool reactor (beside
// the helpers' two test reactors, whose events tell when the switch has told
// its reactors of a peer) and its pool.
struct Node {
  std::shared_ptr<config::MempoolConfig> cfg = TestConfig();
  CListMempoolPtr mp;
  std::shared_ptr<Reactor> reactor;
  pt::Node net;

  explicit Node(const std::function<void(config::MempoolConfig&)>& tune = nullptr, pt::NodeOptions o = {}) {
    if (tune) tune(*cfg);
    mp = NewCListMempool(cfg, LocalConn(std::make_shared<TestApp>()), 0);
    reactor = std::make_shared<Reactor>(cfg, mp);
    auto setup = std::move(o.setup);
    o.Setup([this, setup](pt::Node& n) {
      n.info->Channels = types::HexBytes(std::vector<uint8_t>{0x40, 0x41, MempoolChannel});
      reactor->SetLogger(n.log->Handle());
      n.sw->AddReactor("MEMPOOL", reactor);
      if (setup) setup(n);
    });
    net = pt::MakeNode(std::move(o));
  }
  ~Node() { net.Stop(); }
  p2p::ID Id() const { return net.Id(); }
  const pt::WaitLogger& Log() const { return *net.log; }

  // This node's handle on the other.
  p2p::PeerPtr PeerOf(const Node& other) const { return net.sw->Peers().Get(other.Id()); }
  uint16_t SenderOf(const Node& other) const { return reactor->SenderID(PeerOf(other)); }

  // The reactors (in name order, the mempool's before "SECOND") have been
  // told of the other node joining (n-th time) or leaving.
  bool Joined(const Node& other, size_t n = 1) const { return net.second->WaitEvent("add " + other.Id(), n); }
  bool Left(const Node& other) const { return net.second->WaitEvent("remove " + other.Id()); }

  // Sends the bytes on the mempool channel to the other node.
  void SendRaw(const Node& to, std::vector<uint8_t> bz) const {
    auto p = PeerOf(to);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Send(MempoolChannel, std::move(bz)));
  }
  void SendTx(const Node& to, const std::string& tx) const {
    TxMessage msg;
    msg.Tx = T(tx);
    SendRaw(to, Cdc().MustMarshalBinaryBare(msg));
  }
};

// `from` dials `to`; both switches have told their reactors.
void Connect(Node& from, Node& to) {
  ASSERT_FALSE(from.net.sw->DialPeerWithAddress(to.net.Addr()));
  ASSERT_TRUE(to.Joined(from));
  ASSERT_TRUE(from.Joined(to));
}

// The error text of the n-th record with this message (items are key,
// value pairs).
std::string ErrOf(const pt::WaitLogger& log, const std::string& msg, size_t n = 0) {
  const auto found = log.Find(msg);
  if (found.size() <= n) return "<no record>";
  const auto& items = found[n].items;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i] == "err") return items[i + 1];
  }
  return "<no err>";
}
TEST(MempoolReactorTest, MessageFormAndChannel) {
  TxMessage msg;
  msg.Tx = T("hi");
  const auto bz = Cdc().MustMarshalBinaryBare(msg);
  ASSERT_EQ(bz.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(bz.begin() + 4, bz.end()), (std::vector<uint8_t>{0x0A, 0x02, 'h', 'i'}));
  EXPECT_EQ(msg.String(), "[TxMessage Tx{6869}]");
  TxMessage empty;
  EXPECT_EQ(Cdc().MustMarshalBinaryBare(empty).size(), 4u) << "the prefix alone";

  Node n;
  const auto chs = n.reactor->GetChannels();
  ASSERT_EQ(chs.size(), 1u);
  EXPECT_EQ(chs[0].ID, 0x30);
  EXPECT_EQ(chs[0].Priority, 5);
}

TEST(MempoolReactorTest, PeersTransactionsEnterThePoolWithTheirSenderNumber) {
  Node hub([](auto& cfg) { cfg.MaxTxBytes = 100; });
  Node a, c, d;
  Connect(a, hub);
  Connect(c, hub);
  const p2p::PeerPtr aAtHub = hub.PeerOf(a);
  EXPECT_EQ(hub.SenderOf(a), 1);
  EXPECT_EQ(hub.SenderOf(c), 2);

  a.SendTx(hub, "tx1");
  ASSERT_TRUE(hub.Log().WaitFor("Added good transaction", 1));
  ASSERT_EQ(Listed(*hub.mp), std::vector<std::string>{"tx1"});
  EXPECT_TRUE(hub.mp->TxsFront()->Value->HasSender(1));
  EXPECT_FALSE(hub.mp->TxsFront()->Value->HasSender(2));

  // The same transaction from C: refused as cached, C's number recorded.
  c.SendTx(hub, "tx1");
  ASSERT_TRUE(hub.Log().WaitFor("Could not check tx", 1));
  EXPECT_EQ(ErrOf(hub.Log(), "Could not check tx"), "tx already exists in cache");
  EXPECT_TRUE(hub.mp->TxsFront()->Value->HasSender(2));

  // max_tx_bytes itself passes (a message of max + 6 bytes); max + 9 bytes
  // makes the switch stop the sender and drop it.
  a.SendTx(hub, std::string(100, 'm'));
  ASSERT_TRUE(hub.Log().WaitFor("Added good transaction", 2));
  a.SendRaw(hub, std::vector<uint8_t>(109, 0x0A));
  ASSERT_TRUE(hub.Left(a)) << "decoding errors " << hub.Log().Count("Error decoding message") << ", stops "
                           << hub.Log().Count("Stopping peer for error");
  EXPECT_EQ(ErrOf(hub.Log(), "Error decoding message"), "Tx too large. Max size is 108, but got 109");
  EXPECT_EQ(ErrOf(hub.Log(), "Stopping peer for error"), "Tx too large. Max size is 108, but got 109");
  // The switch drops the peer from its set just after telling the reactors,
  // with nothing to wait on: that the reactors were told is the evidence.
  EXPECT_FALSE(aAtHub->IsRunning());
  EXPECT_EQ(hub.reactor->SenderID(aAtHub), 0) << "released";
  ASSERT_TRUE(a.Left(hub)) << "the connection is gone on A's side too";
  EXPECT_TRUE(hub.net.sw->Peers().Has(c.Id())) << "the others stay";

  // The released 1 is not handed out again before the ring comes round.
  Connect(d, hub);
  EXPECT_EQ(hub.SenderOf(d), 3);

  // Bytes that do not decode stop the peer the same way.
  c.SendRaw(hub, {1, 2, 3, 4, 5});
  ASSERT_TRUE(hub.Left(c));
  EXPECT_EQ(hub.Log().Count("Error decoding message"), 2u);
  EXPECT_EQ(ErrOf(hub.Log(), "Stopping peer for error", 1), ErrOf(hub.Log(), "Error decoding message", 1));
  EXPECT_TRUE(hub.net.sw->Peers().Has(d.Id()));
  EXPECT_EQ(Listed(*hub.mp), (std::vector<std::string>{"tx1", std::string(100, 'm')}));
}

TEST(MempoolReactorTest, SenderNumbersGoRoundTheRing) {
  mempoolIDs ids;
  ids.ReserveForPeer("a");
  ids.ReserveForPeer("b");
  EXPECT_EQ(ids.GetForPeer("a"), 1);
  EXPECT_EQ(ids.GetForPeer("b"), 2);
  ids.Reclaim("a");
  EXPECT_EQ(ids.GetForPeer("a"), 0);
  ids.ReserveForPeer("c");
  EXPECT_EQ(ids.GetForPeer("c"), 3) << "not the released 1";
  ids.Reclaim("nobody");

  // Fill the ring; a released number comes back once the ring wraps past
  // the reserved 0.
  mempoolIDs full;
  for (int i = 0; i < kMaxActiveIDs - 1; ++i) full.ReserveForPeer("p" + std::to_string(i));
  EXPECT_EQ(full.GetForPeer("p65533"), 65534);
  EXPECT_TRUE(testsupport::PanicsWith([&] { full.ReserveForPeer("x"); }, "node has maximum 65535 active IDs"));
  full.Reclaim("p0");  // numbers 1 and 2
  full.Reclaim("p1");
  full.ReserveForPeer("top");
  EXPECT_EQ(full.GetForPeer("top"), 65535);
  full.ReserveForPeer("wrapped");
  EXPECT_EQ(full.GetForPeer("wrapped"), 1);
  EXPECT_TRUE(testsupport::PanicsWith(
      [&] { full.ReserveForPeer("one more"); }, "node has maximum 65535 active IDs and wanted to get one more"));
}

TEST(MempoolReactorTest, PersistentPeerRedialledGetsANewNumberAndIsCheckedAgain) {
  Node a, c;
  auto clock = std::make_shared<p2p::ManualClock>();
  const std::string aAddr = a.net.AddrText();
  Node hub(nullptr, pt::NodeOptions().Switch({p2p::WithClock(clock)}).Setup([&](pt::Node& n) {
    EXPECT_FALSE(n.sw->AddPersistentPeers({aAddr}));
  }));
  Connect(hub, a);
  Connect(c, hub);
  EXPECT_EQ(hub.SenderOf(a), 1);
  EXPECT_EQ(hub.SenderOf(c), 2);
  a.SendTx(hub, "old");
  ASSERT_TRUE(hub.Log().WaitFor("Added good transaction", 1));

  // A dies without a goodbye; the hub drops it and keeps redialling.
  a.net.Kill();
  ASSERT_TRUE(hub.Left(a));
  ASSERT_TRUE(hub.Log().WaitFor("Error reconnecting to peer. Trying again"));
  ASSERT_TRUE(clock->WaitPending(1));

  // A comes back on its address with its key: the hub's redial finds it.
  Node again(nullptr, pt::NodeOptions().Port(a.net.port).Key(a.net.key));
  clock->Advance(std::chrono::seconds(8));
  ASSERT_TRUE(hub.Joined(a, 2));
  ASSERT_TRUE(again.Joined(hub));
  EXPECT_EQ(hub.SenderOf(again), 3);

  again.SendTx(hub, "new");
  ASSERT_TRUE(hub.Log().WaitFor("Added good transaction", 2));
  again.SendTx(hub, "old");
  ASSERT_TRUE(hub.Log().WaitFor("Could not check tx", 1));
  EXPECT_EQ(ErrOf(hub.Log(), "Could not check tx"), "tx already exists in cache");
  ASSERT_EQ(Listed(*hub.mp), (std::vector<std::string>{"old", "new"}));
  const auto old = hub.mp->TxsFront()->Value;
  const auto fresh = hub.mp->TxsFront()->Next()->Value;
  EXPECT_TRUE(old->HasSender(1));
  EXPECT_TRUE(old->HasSender(3)) << "checked again under the new number";
  EXPECT_TRUE(fresh->HasSender(3));
  EXPECT_FALSE(fresh->HasSender(1));
}

TEST(MempoolReactorTest, BroadcastingDisabledIsLogged) {
  Node off;
  EXPECT_EQ(off.Log().Count("Tx broadcasting is disabled"), 1u);
  Node on([](auto& cfg) { cfg.Broadcast = true; });
  EXPECT_EQ(on.Log().Count("Tx broadcasting is disabled"), 0u);
  // With broadcasting off the routine ends at once: stopping the switch,
  // which stops the reactor and waits for its routines, returns.
  Connect(off, on);
  off.net.Stop();
  EXPECT_FALSE(off.reactor->IsRunning());
}

// A record that offers a height, as no consensus record does; the routine
// never passes a transaction back to its sender.
struct FixedHeight final : PeerState {
  int64_t GetHeight() const override { return 10; }
};

TEST(MempoolReactorTest, BroadcastNeverSendsATransactionBackToItsSender) {
  Node a([](auto& cfg) { cfg.Broadcast = true; });
  Node b([](auto& cfg) { cfg.Broadcast = true; });
  Connect(a, b);
  b.PeerOf(a)->Set(kPeerStateKey, std::any(PeerStatePtr(std::make_shared<FixedHeight>())));
  a.SendTx(b, "from a");
  ASSERT_TRUE(b.Log().WaitFor("Added good transaction", 1));
  ASSERT_FALSE(b.mp->CheckTx(T("from rpc"), nullptr, {}));
  // B's routine walks "from a" (A sent it: skipped), then "from rpc".
  ASSERT_TRUE(a.Log().WaitFor("Added good transaction", 1));
  EXPECT_EQ(Listed(*a.mp), std::vector<std::string>{"from rpc"}) << "in order: nothing came before it";
}

// The record the consensus reactor keeps on a peer: no height in it.
struct RecordWithoutHeight {
  int64_t round = 3;
};

// A transaction that entered a node goes on to its peers whatever record
// the node keeps on them, as long as none reports a height behind it: a
// node that makes no events (a full node behind the RPC) would otherwise
// accept transactions that never reach a validator.
TEST(MempoolReactorTest, BroadcastOffersTransactionsToPeersOfUnknownHeight) {
  struct Case {
    const char* name;
    std::optional<std::any> record;
  };
  const std::vector<Case> cases = {
      {"no record", std::nullopt},
      {"the consensus reactor's record", std::any(std::make_shared<RecordWithoutHeight>())},
      {"an empty height record", std::any(PeerStatePtr())},
      {"a height record caught up", std::any(PeerStatePtr(std::make_shared<FixedHeight>()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node full([](auto& cfg) { cfg.Broadcast = true; });
    Node validator;
    Connect(full, validator);
    if (c.record) full.PeerOf(validator)->Set(kPeerStateKey, *c.record);
    ASSERT_FALSE(full.mp->CheckTx(T("transfer"), nullptr, {}));
    ASSERT_TRUE(validator.Log().WaitFor("Added good transaction", 1));
    EXPECT_EQ(Listed(*validator.mp), std::vector<std::string>{"transfer"});
  }
}

}  // namespace
}  // namespace zyx::vestragraph::mempool
