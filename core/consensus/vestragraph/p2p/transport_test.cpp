/*
 * Tests the transport over real loopback connections between pairs of listening ends, each with
 * its own key, port and node information. One end dials while the other accepts on a second
 * thread, and the tests compare errors, refusal records and peer properties on both sides. Filter
 * time limits run on a manual clock, so they need no real waiting. Successful peers are mostly
 * handed back through Cleanup, and each end closes its transport when it goes out of scope.
 */
#include "core/consensus/vestragraph/p2p/transport.h"

#include <gtest/gtest.h>

#include <future>

#include "core/consensus/vestragraph/p2p/errors.h"
#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::p2p {
namespace {

using namespace testing_support;

// A transport listening on 127.0.0.1 with its key and node information.
struct End {
  NodeKey key = NewNodeKey();
  uint16_t port = FreePort();
  // Built from key and port, so it has to stay declared after them.
  std::shared_ptr<DefaultNodeInfo> info = MakeNodeInfo(key.ID(), port, {0x40});
  MultiplexTransportPtr t;

  explicit End(std::vector<MultiplexTransportOption> opts = {}, std::function<void(DefaultNodeInfo&)> edit = {}) {
    // Edits come before the transport is made and starts listening, so no connection sees the
    // unedited information.
    if (edit) edit(*info);
    t = NewMultiplexTransport(info, key, TestMConnConfig(), opts);
    EXPECT_FALSE(t->Listen(Addr()));
  }
  // Needed to end the accept loop, whose thread keeps the transport alive by itself.
  ~End() { static_cast<void>(t->Close()); }
  NetAddress Addr() const { return NetAddress(key.ID(), Loopback(), port); }
};

peerConfig Config() {
  peerConfig cfg;
  // The same channel that End announces in its node information.
  cfg.chDescs = {{.ID = 0x40, .Priority = 1}};
  return cfg;
}

// What a dial gives: the error and the refusal record.
struct DialOutcome {
  errors::Error err;
  ErrRejected rejected;
};

DialOutcome DialFrom(End& from, const NetAddress& to) {
  DialOutcome o;
  auto p = from.t->Dial(to, Config(), &o.rejected);
  o.err = p.err;
  // Takes a successful connection out of the set and closes it, so one outcome does not affect the
  // next dial.
  if (p.value) from.t->Cleanup(p.value);
  return o;
}

// No end calls Accept here. The handshake runs in the target's background threads, and the
// refusals checked are those the dialling side reaches by itself.
TEST(TransportTest, RefusalsOnDial) {
  End a;
  End b;
  End other({}, [](DefaultNodeInfo& i) { i.Network = "other"; });
  // The name alone, at 11000 bytes, is over the limit of 10240.
  End big({}, [](DefaultNodeInfo& i) { i.Moniker = std::string(11000, 'm'); });

  {  // the key that answers is not the dialled ID: the authenticated ID first
    const ID wrong = NewNodeKey().ID();
    auto o = DialFrom(a, NetAddress(wrong, Loopback(), b.port));
    ASSERT_TRUE(IsErr<ErrRejected>(o.err));
    EXPECT_TRUE(o.rejected.IsAuthFailure());
    EXPECT_EQ(o.err.Text(), format::Sprintf("auth failure: conn.ID (%v) dialed ID (%v) mismatch", b.key.ID(), wrong));
  }
  {  // ourselves: the record carries our ID at the remote address
    auto o = DialFrom(a, a.Addr());
    ASSERT_TRUE(IsErr<ErrRejected>(o.err));
    EXPECT_TRUE(o.rejected.IsSelf());
    EXPECT_EQ(o.err.Text(), "self ID<" + a.key.ID() + ">");
    EXPECT_EQ(o.rejected.Addr().ID, a.key.ID());
    EXPECT_EQ(o.rejected.Addr().IP.String(), "127.0.0.1");
    // For an outbound connection the remote port is the one dialled, so it equals the listening
    // port.
    EXPECT_EQ(o.rejected.Addr().Port, a.port);
  }
  {  // another network
    auto o = DialFrom(a, other.Addr());
    EXPECT_TRUE(o.rejected.IsIncompatible());
    EXPECT_EQ(o.err.Text(), "incompatible: peer is on a different network. Got other, expected testing");
  }
  {  // node information over 10240 bytes
    auto o = DialFrom(a, big.Addr());
    EXPECT_TRUE(o.rejected.IsAuthFailure());
    // Only the prefix is compared; the rest is the text of whichever exchange error arrived first.
    EXPECT_EQ(o.err.Text().rfind("auth failure: handshake failed: ", 0), 0u) << o.err.Text();
  }
  {  // nothing listening
    NetAddress nowhere(b.key.ID(), Loopback(), FreePort());
    auto o = DialFrom(a, nowhere);
    EXPECT_TRUE(o.err);
    // The TCP dial fails before there is a connection to refuse, so the error is a plain one.
    EXPECT_FALSE(IsErr<ErrRejected>(o.err));
  }
}

TEST(TransportTest, DuplicateIPFilter) {
  End a({MultiplexTransportConnFilters({ConnDuplicateIPFilter()})});
  End b;
  End c;
  auto first = std::async(std::launch::async, [&] { return a.t->Accept(Config()); });
  auto dialled = b.t->Dial(a.Addr(), Config());
  ASSERT_FALSE(dialled.err) << dialled.err.Text();
  // Once the first peer is out of Accept its address is in a's set, so the next dial is sure to
  // meet it. It is not cleaned up, which keeps the address taken.
  ASSERT_FALSE(first.get().err);

  auto second = std::async(std::launch::async, [&] {
    ErrRejected r;
    auto p = a.t->Accept(Config(), &r);
    return std::make_pair(p.err, r);
  });
  EXPECT_TRUE(c.t->Dial(a.Addr(), Config()).err);
  auto [err, rejected] = second.get();
  ASSERT_TRUE(rejected.IsFiltered());
  const std::string remote = *rejected.conn;
  // Two nested refusals: the outer one from filterConn, the inner one from the filter, both naming
  // the same remote address.
  EXPECT_EQ(err.Text(), "filtered CONN<" + remote + ">: duplicate CONN<" + remote + ">");
}

TEST(TransportTest, ConnectionFilterLimits) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> answers;
    bool pass;
  };
  // Answers are times on the manual clock. At 4000 the first result is inside the 5000 limit; the
  // second limit then runs from 4000 to 9000, so 8000 passes too. A first answer at 6000 misses
  // the limit at 5000.
  const Case cases[] = {
      {"each result within its own limit", {4000ms, 8000ms}, true},
      {"first result after the limit", {6000ms}, false},
      {"no filters", {}, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto clock = std::make_shared<ManualClock>();
    std::vector<ConnFilterFunc> filters;
    for (auto at : tc.answers) {
      filters.push_back([clock, at](const ConnSet&, const conn::NetConnPtr&, const std::vector<IPAddr>&) {
        // This signal is never closed, so only the clock can end the sleep.
        clock->Sleep(at, sync::Signal());
        return errors::Error();
      });
    }
    // Only the accepting end has the filters and the manual clock; b dials with the defaults.
    End a({MultiplexTransportConnFilters(filters), MultiplexTransportClock(clock)});
    End b;
    auto accepted = std::async(std::launch::async, [&] { return a.t->Accept(Config()); });
    auto dialled = std::async(std::launch::async, [&] { return b.t->Dial(a.Addr(), Config()); });
    // Both calls have to be under way already, since a's filters wait for this clock to be moved.
    EXPECT_EQ(StepFilters(*clock, tc.answers, MultiplexTransport::kFilterTimeout), tc.pass);
    auto in = accepted.get();
    auto out = dialled.get();
    if (tc.pass) {
      EXPECT_FALSE(in.err) << in.err.Text();
      EXPECT_FALSE(out.err) << out.err.Text();
      if (out.value) b.t->Cleanup(out.value);
    } else {
      ASSERT_TRUE(in.err);
      EXPECT_TRUE(IsErr<ErrFilterTimeout>(in.err));
      EXPECT_EQ(in.err.Text(), "filter timed out");
      // b sees only that its handshake broke off, so no particular error is expected of it.
      EXPECT_TRUE(out.err);
    }
  }
}

TEST(TransportTest, AcceptAfterCloseAndCleanup) {
  End a;
  End b;
  // Cleanup forgets the connection: the same link can come again.
  auto accepted = std::async(std::launch::async, [&] { return a.t->Accept(Config()); });
  auto out = b.t->Dial(a.Addr(), Config());
  ASSERT_FALSE(out.err) << out.err.Text();
  auto in = accepted.get();
  ASSERT_FALSE(in.err);
  EXPECT_FALSE(in.value->IsOutbound());
  EXPECT_TRUE(out.value->IsOutbound());
  EXPECT_EQ(in.value->ID(), b.key.ID());
  // The socket address takes its ID from the key proven in the handshake, as an accepted
  // connection brings none.
  EXPECT_EQ(in.value->SocketAddr().ID, b.key.ID());
  a.t->Cleanup(in.value);
  b.t->Cleanup(out.value);

  EXPECT_FALSE(a.t->Close());
  auto closed = a.t->Accept(Config());
  EXPECT_TRUE(IsErr<ErrTransportClosed>(closed.err));
  EXPECT_EQ(closed.err.Text(), "transport has been closed");
}

TEST(TransportTest, ACancelledAcceptLeavesTheTransportOpen) {
  End a;
  End b;
  sync::Signal cancel;
  auto waiting = std::async(std::launch::async, [&] { return a.t->Accept(Config(), nullptr, &cancel); });
  // It does not matter whether Accept is already waiting: the signal stays closed, so a later wait
  // ends as well.
  cancel.Close();
  auto gaveUp = waiting.get();
  EXPECT_TRUE(IsErr<ErrAcceptCancelled>(gaveUp.err));
  // The next caller still gets the next peer.
  auto accepted = std::async(std::launch::async, [&] { return a.t->Accept(Config()); });
  auto out = b.t->Dial(a.Addr(), Config());
  ASSERT_FALSE(out.err) << out.err.Text();
  auto in = accepted.get();
  ASSERT_FALSE(in.err) << in.err.Text();
  EXPECT_EQ(in.value->ID(), b.key.ID());
  a.t->Cleanup(in.value);
  b.t->Cleanup(out.value);
  // A closed transport says so, whatever the caller's signal.
  EXPECT_FALSE(a.t->Close());
  // Both signals are closed at this point, which checks that the closed transport takes
  // precedence.
  EXPECT_TRUE(IsErr<ErrTransportClosed>(a.t->Accept(Config(), nullptr, &cancel).err));
}

TEST(TransportTest, PersistenceOfWrappedPeers) {
  End a;
  End b;
  peerConfig cfg = Config();
  std::vector<std::string> asked;
  // The callback runs on the test thread for Dial and on the async thread for Accept.
  std::mutex mu;
  cfg.isPersistent = [&](const NetAddress& na) {
    std::lock_guard<std::mutex> lk(mu);
    asked.push_back(na.String());
    return true;
  };
  auto accepted = std::async(std::launch::async, [&] { return a.t->Accept(cfg); });
  auto out = b.t->Dial(a.Addr(), cfg);
  auto in = accepted.get();
  ASSERT_FALSE(out.err);
  ASSERT_FALSE(in.err);
  EXPECT_TRUE(out.value->IsPersistent());
  EXPECT_TRUE(in.value->IsPersistent());
  // The outbound side asks about the dialled address, the inbound side about
  // the listen address the peer announces.
  std::lock_guard<std::mutex> lk(mu);
  EXPECT_NE(std::find(asked.begin(), asked.end(), a.Addr().String()), asked.end());
  // b's listening port can only come from its node information, as its outgoing socket uses a
  // different one.
  EXPECT_NE(std::find(asked.begin(), asked.end(), b.Addr().String()), asked.end());
  a.t->Cleanup(in.value);
  b.t->Cleanup(out.value);
}

}  // namespace
}  // namespace zyx::vestragraph::p2p
