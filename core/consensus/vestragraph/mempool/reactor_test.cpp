#include "core/consensus/vestragraph/mempool/reactor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/consensus/vestragraph/mempool/testutil_test.h"
#include "core/consensus/vestragraph/p2p/conn/testutil_test.h"
#include "core/consensus/vestragraph/p2p/key.h"
#include "libs/amino/amino.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::mempool {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using p2p::conn::testutil::Handshake;
using p2p::conn::testutil::LoopbackPair;
using p2p::conn::testutil::NewEd25519;

// Keeps each record's message and waits for a number of them.
class WaitingLogger final : public log::LoggerImpl {
 public:
  void Debug(std::string_view, log::Items) const override {}
  void Error(std::string_view msg, log::Items items) const override { Add(msg, items); }
  void Info(std::string_view msg, log::Items items) const override { Add(msg, items); }
  log::Logger With(log::Items) const override { return Handle(); }
  static std::shared_ptr<WaitingLogger> Make() {
    auto l = std::make_shared<WaitingLogger>();
    l->self_ = l;
    return l;
  }
  log::Logger Handle() const { return log::Logger(self_.lock()); }
  size_t Count(const std::string& msg) const {
    std::lock_guard<std::mutex> lk(mu_);
    return CountLocked(msg);
  }
  bool WaitCount(const std::string& msg, size_t n) const {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return CountLocked(msg) >= n; });
  }
  // The items of the first record with this message, as text.
  std::vector<std::string> Items(const std::string& msg) const {
    std::lock_guard<std::mutex> lk(mu_);
    for (const auto& [m, items] : entries_) {
      if (m == msg) return items;
    }
    return {};
  }

 private:
  size_t CountLocked(const std::string& msg) const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == msg; }));
  }
  void Add(std::string_view msg, log::Items items) const {
    std::vector<std::string> texts;
    for (const auto& v : items) texts.push_back(v.ToString());
    std::lock_guard<std::mutex> lk(mu_);
    entries_.emplace_back(std::string(msg), std::move(texts));
    cv_.notify_all();
  }
  std::weak_ptr<WaitingLogger> self_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
};

// A node: key, pool, reactor.
struct Node {
  crypto::PrivKeyPtr key = NewEd25519();
  std::shared_ptr<config::MempoolConfig> cfg = TestConfig();
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>();
  CListMempoolPtr mp;
  std::shared_ptr<Reactor> reactor;
  std::shared_ptr<WaitingLogger> log = WaitingLogger::Make();

  explicit Node(const std::function<void(config::MempoolConfig&)>& tune = nullptr) {
    if (tune) tune(*cfg);
    mp = NewCListMempool(cfg, LocalConn(app), 0);
    reactor = std::make_shared<Reactor>(cfg, mp);
    reactor->SetLogger(log->Handle());
    EXPECT_FALSE(reactor->Start());
  }
  ~Node() { (void)reactor->Stop(); }
  p2p::ID ID() const { return p2p::PubKeyToID(*key->PubKey()); }
};

std::shared_ptr<const p2p::DefaultNodeInfo> InfoFor(const p2p::ID& id) {
  auto info = std::make_shared<p2p::DefaultNodeInfo>();
  info->ProtocolVersion = p2p::NewProtocolVersion(7, 10, 0);
  info->DefaultNodeID = id;
  info->ListenAddr = "tcp://127.0.0.1:26656";
  info->Network = "testing";
  info->Version = "1.0.0";
  info->Channels = types::HexBytes{MempoolChannel};
  info->Moniker = "node";
  return info;
}

// One connection over loopback TCP between two nodes, as two switches would
// make it: each side's peer is started and added to its reactor.
struct Link {
  std::shared_ptr<p2p::peer> atA;  // A's handle on B
  std::shared_ptr<p2p::peer> atB;  // B's handle on A
  Node* a;
  Node* b;

  Link(Node& na, Node& nb) : a(&na), b(&nb) {
    auto [ca, cb] = LoopbackPair();
    auto [sa, sb] = Handshake(ca, cb, na.key, nb.key);
    EXPECT_FALSE(sa.err);
    EXPECT_FALSE(sb.err);
    p2p::conn::MConnConfig mc = p2p::conn::DefaultMConnConfig();
    mc.FlushThrottle = 1ms;
    auto onErr = [](const p2p::PeerPtr&, const errors::Error&) {};
    atA = p2p::newPeer(p2p::newPeerConn(true, false, sa.value, p2p::NetAddress()), mc, InfoFor(nb.ID()),
                       {{MempoolChannel, na.reactor}}, na.reactor->GetChannels(), onErr);
    atB = p2p::newPeer(p2p::newPeerConn(false, false, sb.value, p2p::NetAddress()), mc, InfoFor(na.ID()),
                       {{MempoolChannel, nb.reactor}}, nb.reactor->GetChannels(), onErr);
    EXPECT_FALSE(atA->Start());
    EXPECT_FALSE(atB->Start());
    na.reactor->AddPeer(atA);
    nb.reactor->AddPeer(atB);
  }
  // Both ends stop and leave their reactors.
  void Close() {
    (void)atA->Stop();
    (void)atB->Stop();
    a->reactor->RemovePeer(atA, {});
    b->reactor->RemovePeer(atB, {});
  }
  ~Link() {
    (void)atA->Stop();
    (void)atB->Stop();
  }
  // A sends one TxMessage to B.
  void SendTx(const std::string& tx) const {
    TxMessage msg;
    msg.Tx = T(tx);
    ASSERT_TRUE(atA->Send(MempoolChannel, Cdc().MustMarshalBinaryBare(msg)));
  }
};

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
  Node a, b, c([](auto&) {});
  Node hub([](auto& cfg) { cfg.MaxTxBytes = 100; });
  Link ab(a, hub), cb(c, hub);
  EXPECT_EQ(hub.reactor->SenderID(ab.atB), 1);
  EXPECT_EQ(hub.reactor->SenderID(cb.atB), 2);

  ab.SendTx("tx1");
  ASSERT_TRUE(hub.log->WaitCount("Added good transaction", 1));
  ASSERT_EQ(Listed(*hub.mp), std::vector<std::string>{"tx1"});
  EXPECT_TRUE(hub.mp->TxsFront()->Value->HasSender(1));
  EXPECT_FALSE(hub.mp->TxsFront()->Value->HasSender(2));

  // The same transaction from C: refused as cached, C's number recorded.
  cb.SendTx("tx1");
  ASSERT_TRUE(hub.log->WaitCount("Could not check tx", 1));
  EXPECT_EQ(hub.log->Items("Could not check tx").back(), "tx already exists in cache");
  EXPECT_TRUE(hub.mp->TxsFront()->Value->HasSender(2));

  // max_tx_bytes itself passes (a message of max + 6 bytes); max + 9 bytes
  // stops the sender.
  ab.SendTx(std::string(100, 'm'));
  ASSERT_TRUE(hub.log->WaitCount("Added good transaction", 2));
  ASSERT_TRUE(ab.atA->Send(MempoolChannel, std::vector<uint8_t>(109, 0x0A)));
  EXPECT_TRUE(ab.atB->Quit().WaitFor(10s)) << "the hub stopped the peer";
  EXPECT_EQ(hub.log->Count("Error decoding message"), 1u);
  EXPECT_EQ(hub.log->Items("Error decoding message").at(7), "Tx too large. Max size is 108, but got 109");
  EXPECT_TRUE(cb.atB->IsRunning()) << "the others stay";

  // Undecodable bytes stop the peer too, through the switch's hook.
  std::mutex mu;
  std::vector<std::string> stopped;
  hub.reactor->SetStopPeerForError([&](const p2p::PeerPtr& p, const errors::Error& e) {
    std::lock_guard<std::mutex> lk(mu);
    stopped.push_back(p->ID() + " " + e.Text());
    (void)p->Stop();
  });
  ASSERT_TRUE(cb.atA->Send(MempoolChannel, std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(cb.atB->Quit().WaitFor(10s));
  std::lock_guard<std::mutex> lk(mu);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].rfind(c.ID() + " ", 0), 0u) << stopped[0];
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
  EXPECT_TRUE(testsupport::PanicsWith([&] { full.ReserveForPeer("one more"); },
                                      "node has maximum 65535 active IDs and wanted to get one more"));
}

TEST(MempoolReactorTest, RestartedPeerGetsANewNumberAndIsCheckedAgain) {
  Node a, c, hub;
  auto first = std::make_unique<Link>(a, hub);
  Link cb(c, hub);
  EXPECT_EQ(hub.reactor->SenderID(first->atB), 1);
  EXPECT_EQ(hub.reactor->SenderID(cb.atB), 2);
  first->SendTx("old");
  ASSERT_TRUE(hub.log->WaitCount("Added good transaction", 1));
  first->Close();
  EXPECT_EQ(hub.reactor->SenderID(first->atB), 0);

  Link again(a, hub);  // the same node, a new connection
  EXPECT_EQ(hub.reactor->SenderID(again.atB), 3);
  again.SendTx("new");
  ASSERT_TRUE(hub.log->WaitCount("Added good transaction", 2));
  again.SendTx("old");
  ASSERT_TRUE(hub.log->WaitCount("Could not check tx", 1));
  ASSERT_EQ(Listed(*hub.mp), (std::vector<std::string>{"old", "new"}));
  EXPECT_TRUE(hub.mp->TxsFront()->Value->HasSender(3));
  EXPECT_TRUE(hub.mp->TxsFront()->Next()->Value->HasSender(3));
  EXPECT_FALSE(hub.mp->TxsFront()->Next()->Value->HasSender(1));
}

TEST(MempoolReactorTest, BroadcastingDisabledIsLogged) {
  Node off;
  EXPECT_EQ(off.log->Count("Tx broadcasting is disabled"), 1u);
  Node on([](auto& cfg) { cfg.Broadcast = true; });
  EXPECT_EQ(on.log->Count("Tx broadcasting is disabled"), 0u);
  // With broadcasting off the routine ends at once: stopping waits for it.
  Link l(off, on);
  EXPECT_FALSE(off.reactor->Stop());
}

// A record that offers a height, as no consensus record does: only with it
// does the routine pass transactions on, and never back to their sender.
struct FixedHeight final : PeerState {
  int64_t GetHeight() const override { return 10; }
};

TEST(MempoolReactorTest, BroadcastNeverSendsATransactionBackToItsSender) {
  Node a([](auto& cfg) { cfg.Broadcast = true; });
  Node b([](auto& cfg) { cfg.Broadcast = true; });
  Link ab(a, b);
  ab.atB->Set(kPeerStateKey, std::any(PeerStatePtr(std::make_shared<FixedHeight>())));
  ab.SendTx("from a");
  ASSERT_TRUE(b.log->WaitCount("Added good transaction", 1));
  ASSERT_FALSE(b.mp->CheckTx(T("from rpc"), nullptr, {}));
  // B's routine walks "from a" (A sent it: skipped), then "from rpc".
  ASSERT_TRUE(a.log->WaitCount("Added good transaction", 1));
  EXPECT_EQ(Listed(*a.mp), std::vector<std::string>{"from rpc"}) << "in order: nothing came before it";
}

}  // namespace
}  // namespace zyx::vestragraph::mempool
