/*
 * Checks the peer exchange from its wire bytes up to three nodes that find each other over
 * loopback. A node made with a Book runs the reactor under test; one made without is driven by
 * hand, through SendRaw and the messages and events that raw records. Time is split: the test
 * clock moves attempt times and request gaps, routineClock wakes the reactor's routine, and the
 * switch has a clock of its own. Since the nodes work on their own threads, the tests wait for a
 * message, event or log line before they check what followed from it.
 */
#include "core/consensus/vestragraph/p2p/pex/reactor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/consensus/vestragraph/p2p/pex/errors.h"
#include "core/consensus/vestragraph/p2p/pex/messages.h"
#include "core/consensus/vestragraph/p2p/pex/reactor_test.h"

namespace zyx::vestragraph::p2p::pex {
namespace {

using namespace std::chrono_literals;
using testing_support::Addr;
using testing_support::Decoded;
using testing_support::Eventually;
using testing_support::FreePort;
using testing_support::InstantClock;
using testing_support::Loopback;
using testing_support::MakePexNode;
using testing_support::NewNodeKey;
using testing_support::PexNode;
using testing_support::PexOptions;
using testing_support::TestClock;

ReactorConfig SeedMode() {
  ReactorConfig c;
  c.SeedMode = true;
  return c;
}
ReactorConfig MaxDialPeriod(time::Duration d) {
  ReactorConfig c;
  c.PersistentPeersMaxDialPeriod = d;
  return c;
}

std::vector<uint8_t> Request() { return encodeMsg(pexRequestMessage{}); }
std::vector<uint8_t> Answer(std::vector<NetAddress> addrs = {}) {
  pexAddrsMessage m;
  m.Addrs = std::move(addrs);
  return encodeMsg(m);
}

TEST(PexMessagesTest, WireForm) {
  EXPECT_EQ(testsupport::Hex(Request()), "9887c840");
  // The lengths in the expected bytes add up: 0x34 is 52, made of 2 + 40 for the ID, 2 + 4 for the
  // IP and 1 + 3 for the port, whose varint a0 d0 01 is 26656.
  const NetAddress na(std::string(40, 'a'), IPAddr::V4(1, 2, 3, 4), 26656);
  // 0x0a: the list's one element (ID, 4 IP bytes, port).
  EXPECT_EQ(testsupport::Hex(Answer({na})),
            "91defd85"
            "0a34"
            "0a28" +
                testsupport::Hex(std::vector<uint8_t>(40, 'a')) +
                "120401020304"
                "18a0d001");
  auto back = decodeMsg(Answer({na}));
  ASSERT_FALSE(back.err);
  auto* addrs = dynamic_cast<pexAddrsMessage*>(back.value.get());
  ASSERT_TRUE(addrs);
  ASSERT_EQ(addrs->Addrs.size(), 1u);
  EXPECT_EQ(addrs->Addrs[0].String(), na.String());
  EXPECT_EQ(addrs->String(), "[pexAddrs [" + na.String() + "]]");
  // One byte over the limit is refused for its size, whatever the content. The three bytes after
  // it are fewer than the four that start each message above.
  EXPECT_EQ(decodeMsg(std::vector<uint8_t>(64001, 0)).err.Text(), "msg exceeds max size (64001 > 64000)");
  EXPECT_TRUE(decodeMsg(std::vector<uint8_t>{1, 2, 3}).err);
}

TEST(PexBackoffTest, SaturatesFrom34Attempts) {
  const time::Duration jitter(123456789);
  struct Case {
    int attempts;
    int64_t want;
  };
  // 33 is the last count whose nanoseconds fit in 64 bits and 34 the first to overflow in the
  // multiplication. 63 and 1000 are caught before the shift, which they would make invalid.
  for (const auto& c : std::vector<Case>{
           {1, 2'123'456'789},
           {3, 8'123'456'789},
           {33, (int64_t{1} << 33) * 1'000'000'000 + 123'456'789},
           {34, INT64_MAX},
           {63, INT64_MAX},
           {1000, INT64_MAX}}) {
    EXPECT_EQ(detail::DialBackoff(c.attempts, jitter).Nanoseconds(), c.want) << c.attempts;
  }
}

struct PexFixture : ::testing::Test {
  // Holds the book files. As a fixture member it outlives the nodes, which are locals of the test
  // bodies.
  testsupport::TempDir dir;
  // b dials a and both have added each other.
  void Connect(PexNode& from, PexNode& to) {
    ASSERT_FALSE(from.sw->DialPeerWithAddress(to.Addr()));
    // The dial's return speaks for the dialling side only; the other side adds the peer on its own
    // thread, so this has to be polled.
    ASSERT_TRUE(Eventually([&] { return to.sw->Peers().Has(from.Id()); }));
  }
};

TEST_F(PexFixture, RequestGap) {
  TestClock clock;
  PexNode a = MakePexNode(PexOptions().Book(dir / "a.json").Clock(clock));
  PexNode quick = MakePexNode();
  PexNode patient = MakePexNode();
  Connect(quick, a);
  Connect(patient, a);

  // The first two always pass; a third within 10 s disconnects.
  for (size_t i = 1; i <= 2; ++i) {
    ASSERT_TRUE(quick.SendRaw(a.Id(), Request()));
    ASSERT_TRUE(quick.raw->WaitMessages(i));
  }
  // The clock has not moved since the second request, so the gap is zero and the third costs the
  // connection.
  ASSERT_TRUE(quick.SendRaw(a.Id(), Request()));
  ASSERT_TRUE(quick.raw->WaitEvent("remove " + a.Id()));
  EXPECT_EQ(quick.raw->Received().size(), 2u);

  // 10 s after the second, the third is answered; the fourth at once is not.
  for (size_t i = 1; i <= 2; ++i) {
    ASSERT_TRUE(patient.SendRaw(a.Id(), Request()));
    ASSERT_TRUE(patient.raw->WaitMessages(i));
  }
  // Exactly the minimum gap, a third of the default 30 s period. The reactor refuses only what is
  // shorter, so this request passes.
  clock.Advance(10);
  ASSERT_TRUE(patient.SendRaw(a.Id(), Request()));
  ASSERT_TRUE(patient.raw->WaitMessages(3));
  ASSERT_TRUE(patient.SendRaw(a.Id(), Request()));
  ASSERT_TRUE(patient.raw->WaitEvent("remove " + a.Id()));
  EXPECT_EQ(patient.raw->Received().size(), 3u);
  for (const auto& m : Decoded(*patient.raw)) EXPECT_TRUE(dynamic_cast<pexAddrsMessage*>(m.get()));
  EXPECT_GE(a.log->Count("Stopping peer for error"), 2u);
}

TEST_F(PexFixture, AnswersMustBeAskedFor) {
  PexNode a = MakePexNode(PexOptions().Book(dir / "a.json"));
  PexNode empty = MakePexNode();
  PexNode twice = MakePexNode();
  Connect(empty, a);
  Connect(twice, a);

  // Unasked, even with nothing in it.
  ASSERT_TRUE(empty.SendRaw(a.Id(), Answer()));
  ASSERT_TRUE(empty.raw->WaitEvent("remove " + a.Id()));

  // Asked once, answered twice.
  a.pex->RequestAddrs(a.Peer(twice.Id()));
  ASSERT_TRUE(twice.raw->WaitMessages(1));
  EXPECT_TRUE(dynamic_cast<pexRequestMessage*>(Decoded(*twice.raw).at(0).get()));
  const NetAddress heard = Addr("8.8.8.8");
  ASSERT_TRUE(twice.SendRaw(a.Id(), Answer({heard})));
  // Once the address is in the book the first answer has been taken and the request used up, so
  // the next answer is unasked, empty or not.
  ASSERT_TRUE(Eventually([&] { return a.book->HasAddress(heard); }));
  ASSERT_TRUE(twice.SendRaw(a.Id(), Answer()));
  ASSERT_TRUE(twice.raw->WaitEvent("remove " + a.Id()));
  bool unsolicited = false;
  for (const auto& e : a.log->Find("Stopping peer for error")) {
    for (const auto& item : e.items) unsolicited |= item == "unsolicited pexAddrsMessage";
  }
  EXPECT_TRUE(unsolicited);
}

// Addresses whose IP has no text form: before they were refused, the book
// kept them, saved them as "?hex" and failed to load at the next start.
TEST_F(PexFixture, AddressesOfOtherIPLengthsNeverReachTheBook) {
  const NodeKey aKey = NewNodeKey();
  // Held by pointer so that the node can be destroyed before another opens the same book file with
  // the same key.
  auto a = std::make_unique<PexNode>(MakePexNode(PexOptions().Book(dir / "a.json").Key(aKey)));
  PexNode peer = MakePexNode();
  Connect(peer, *a);
  a->pex->RequestAddrs(a->Peer(peer.Id()));
  ASSERT_TRUE(peer.raw->WaitMessages(1));
  const NetAddress fiveBytes(testing_support::RandomID(), IPAddr({8, 8, 4, 4, 9}), 26656);
  const NetAddress twentyBytes(testing_support::RandomID(), IPAddr(std::vector<uint8_t>(20, 8)), 26656);
  const NetAddress good = Addr("127.0.0.5", 1);  // dialled at the restart: refused at once, on loopback
  ASSERT_TRUE(peer.SendRaw(a->Id(), Answer({fiveBytes, twentyBytes, good})));
  // good comes last in the answer, so by the time it is in the book the two before it have been
  // dealt with and their absence means something.
  ASSERT_TRUE(Eventually([&] { return a->book->HasAddress(good); }));
  EXPECT_FALSE(a->book->HasAddress(fiveBytes));
  EXPECT_FALSE(a->book->HasAddress(twentyBytes));
  EXPECT_TRUE(a->sw->Peers().Has(peer.Id()));  // one bad address costs the address only
  const int kept = a->book->Size();

  // The order matters: the save must be over before the new node reads the file, or the sizes
  // could differ.
  a->Stop();
  a->book->Wait();  // the book's last save runs on its own thread after the stop
  a.reset();
  PexNode again = MakePexNode(PexOptions().Book(dir / "a.json").Key(aKey));
  EXPECT_TRUE(again.book->HasAddress(good));
  EXPECT_EQ(again.book->Size(), kept);
}

// An answer of exactly n bytes: addresses with 40-character IDs, the last
// ID stretched to make up the size.
std::vector<uint8_t> AnswerOfSize(size_t n) {
  // Whole addresses fill the message to within 100 bytes of n. The last ID then grows by one
  // character per try until the size is exact.
  std::vector<NetAddress> addrs;
  while (Answer(addrs).size() + 100 < n) addrs.emplace_back(std::string(40, 'b'), IPAddr::V4(1, 2, 3, 4), 1);
  // For 64000 the loop above stops at 63912 bytes, the 4 leading ones and 1229 addresses of 52.
  // The last address must then take 88, which it does with a 76-character ID.
  for (size_t pad = 0; pad < 200; ++pad) {
    auto last = addrs;
    last.emplace_back(std::string(pad, 'c'), IPAddr::V4(1, 2, 3, 4), 1);
    auto bytes = Answer(last);
    if (bytes.size() == n) return bytes;
  }
  ADD_FAILURE() << "no answer of " << n << " bytes";
  return {};
}

TEST_F(PexFixture, LargestMessage) {
  PexNode a = MakePexNode(PexOptions().Book(dir / "a.json"));
  PexNode b = MakePexNode();
  Connect(b, a);
  a.pex->RequestAddrs(a.Peer(b.Id()));
  ASSERT_TRUE(b.raw->WaitMessages(1));
  // The largest size still accepted. It must decode and leave the peer connected, whatever the
  // book makes of the addresses.
  ASSERT_TRUE(b.SendRaw(a.Id(), AnswerOfSize(64000)));
  ASSERT_TRUE(a.log->WaitFor("Received message"));
  EXPECT_EQ(a.log->Count("Error decoding message"), 0u);
  EXPECT_TRUE(a.sw->Peers().Has(b.Id()));

  ASSERT_TRUE(b.SendRaw(a.Id(), std::vector<uint8_t>(64001, 0)));
  ASSERT_TRUE(b.raw->WaitEvent("remove " + a.Id()));
  // b sees the connection close while a's receive thread is still removing
  // the peer from a's reactors; the fixture must not tear a down under it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (a.sw->Peers().Has(b.Id()) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_FALSE(a.sw->Peers().Has(b.Id()));
  auto errs = a.log->Find("Error decoding message");
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_NE(std::find(errs[0].items.begin(), errs[0].items.end(), "msg exceeds max size (64001 > 64000)"),
            errs[0].items.end());
}

TEST_F(PexFixture, SeedModeAnswersOnceAndLetsGo) {
  PexNode seed = MakePexNode(PexOptions().Book(dir / "seed.json").Cfg(SeedMode()));
  for (int i = 0; i < 5; ++i)
    ASSERT_FALSE(seed.book->AddAddress(Addr("8.8.8." + std::to_string(i + 1)), Addr("9.9.9.9")));
  PexNode b = MakePexNode();
  Connect(b, seed);
  ASSERT_TRUE(b.SendRaw(seed.Id(), Request()));
  ASSERT_TRUE(b.raw->WaitEvent("remove " + seed.Id()));
  // Read after the disconnect, so one message here means that the seed answered exactly once.
  auto got = Decoded(*b.raw);
  ASSERT_EQ(got.size(), 1u);
  auto* addrs = dynamic_cast<pexAddrsMessage*>(got[0].get());
  ASSERT_TRUE(addrs);
  // The five, and perhaps the requester itself (recorded as it joined).
  EXPECT_EQ(std::count_if(addrs->Addrs.begin(), addrs->Addrs.end(),
                          [](const NetAddress& na) { return na.DialString().rfind("8.8.8.", 0) == 0; }),
            5);
  EXPECT_TRUE(seed.log->WaitFor("Stopping peer gracefully"));
}

TEST_F(PexFixture, AddPeerAsksOutboundAndRecordsInbound) {
  PexNode a = MakePexNode(PexOptions().Book(dir / "a.json"));
  PexNode in = MakePexNode();
  PexNode out = MakePexNode();
  Connect(in, a);
  // Inbound: its self-reported port at the address it came from; not asked.
  ASSERT_TRUE(Eventually([&] { return a.book->HasAddress(in.Addr()); }));
  auto snap = a.book->Inspect();
  ASSERT_EQ(snap.entries.size(), 1u);
  EXPECT_EQ(snap.entries[0].Addr.String(), in.Addr().String());
  // Outbound: asked once. (out may read the request before it has added a
  // as a peer: the switch starts a peer before it joins the set.)
  Connect(a, out);
  ASSERT_TRUE(out.raw->WaitMessages(1));
  EXPECT_TRUE(dynamic_cast<pexRequestMessage*>(Decoded(*out.raw).at(0).get()));
  a.pex->RequestAddrs(a.Peer(out.Id()));  // still outstanding: not again
  ASSERT_TRUE(out.SendRaw(a.Id(), Answer()));
  ASSERT_TRUE(a.log->WaitFor("Received message", 1));
  // The second RequestAddrs found the first still open and sent nothing. The inbound peer below
  // was recorded without being asked.
  EXPECT_EQ(out.raw->Received().size(), 1u);
  EXPECT_TRUE(in.raw->Received().empty());
}

// Dials 127.0.0.1 where nothing listens; the first pass of the routine is
// over before the test dials.
struct DialFixture : PexFixture {
  TestClock clock;
  NetAddress target{NewNodeKey().ID(), Loopback(), FreePort()};
  std::string Failed(int n) { return "dialing failed (attempts: " + std::to_string(n) + ")"; }
  // Makes n dials fail, each after the longest wait the back-off can ask for: 2^before s plus one
  // for the jitter, so 9 s after three failures. It goes on from the current count, and the text
  // check proves that each call really dialled.
  void FailTimes(PexNode& a, int n) {
    for (int i = 0; i < n; ++i) {
      const int before = a.pex->AttemptsToDial(target);
      if (before > 0) clock.Advance((int64_t{1} << before) + 1);
      auto err = a.pex->dialPeer(target);
      ASSERT_EQ(err.Text().substr(0, Failed(before + 1).size()), Failed(before + 1)) << err.Text();
    }
  }
};

TEST_F(DialFixture, BackoffAfterThreeFailures) {
  PexNode a = MakePexNode(PexOptions().Book(dir / "a.json").Clock(clock));
  // The first pass must find the book empty. Were the target added earlier, the routine could dial
  // it too and upset the counts below.
  ASSERT_TRUE(a.log->WaitFor("No addresses to dial. Falling back to seeds"));
  ASSERT_FALSE(a.book->AddAddress(target, Addr("9.9.9.9")));
  FailTimes(a, 3);
  EXPECT_EQ(a.pex->AttemptsToDial(target), 3);
  EXPECT_EQ(a.book->Inspect().entries.at(0).Attempts, 3);
  const size_t dials = a.log->Count("Dialing peer");
  // Three failures ask for 8 s plus up to a second of jitter. At 8 s the call is refused and the
  // switch sees no dial; at 9 s the wait is over whatever the jitter, and the refusal has not
  // counted as an attempt.
  clock.Advance(8);
  auto err = a.pex->dialPeer(target);
  EXPECT_TRUE(IsErr<errTooEarlyToDial>(err)) << err.Text();
  EXPECT_EQ(err.Text().rfind("too early to dial (backoff duration: 8", 0), 0u) << err.Text();
  EXPECT_NE(err.Text().find("time since: 8s)"), std::string::npos) << err.Text();
  EXPECT_EQ(a.log->Count("Dialing peer"), dials);
  clock.Advance(1);
  err = a.pex->dialPeer(target);
  EXPECT_EQ(err.Text().rfind(Failed(4), 0), 0u) << err.Text();
  EXPECT_EQ(a.log->Count("Dialing peer"), dials + 1);
}

TEST_F(DialFixture, SeventeenFailuresDropTheAddress) {
  PexNode a = MakePexNode(PexOptions().Book(dir / "a.json").Clock(clock));
  ASSERT_TRUE(a.log->WaitFor("No addresses to dial. Falling back to seeds"));
  ASSERT_FALSE(a.book->AddAddress(target, Addr("9.9.9.9")));
  FailTimes(a, 17);
  // The limit of 16 is tested with a strict comparison, so 17 failures must be on record first.
  // The clock stays put, which shows that the limit is checked before the back-off.
  auto err = a.pex->dialPeer(target);
  EXPECT_TRUE(IsErr<errMaxAttemptsToDial>(err));
  EXPECT_EQ(err.Text(), "reached max attempts 16 to dial");
  EXPECT_FALSE(a.book->HasAddress(target));
}

TEST_F(DialFixture, PersistentPeerKeepsBeingDialled) {
  PexNode a = MakePexNode(
      PexOptions()
          .Book(dir / "a.json")
          .Cfg(MaxDialPeriod(60 * time::kSecond))
          .Clock(clock)
          .Persistent({target.String()})
          .Switch({WithClock(std::make_shared<ManualClock>())}));
  ASSERT_TRUE(a.log->WaitFor("No addresses to dial. Falling back to seeds"));
  ASSERT_EQ(a.pex->dialPeer(target).Text().rfind(Failed(1), 0), 0u);
  // The switch's own reconnect routine dials once, then waits on its clock.
  ASSERT_TRUE(a.log->WaitFor("Error reconnecting to peer. Trying again"));
  // With the first failure this makes 18, one more than an ordinary address survives. The wait is
  // 2^before + 1 s up to 33 s after five failures, and the cap of 60 s from six on.
  for (int i = 1; i < 18; ++i) {
    const int before = a.pex->AttemptsToDial(target);
    if (before > 0) clock.Advance(std::min<int64_t>((int64_t{1} << before) + 1, 60));
    auto err = a.pex->dialPeer(target);
    ASSERT_EQ(err.Text().rfind(Failed(before + 1), 0), 0u) << err.Text();
  }
  EXPECT_EQ(a.pex->AttemptsToDial(target), 18);
  // The cap takes the place of the jitter as well, so the limit is exact: refused at 59 s with a
  // round 60000000000 ns in the text, dialled at 60 s.
  clock.Advance(59);
  auto err = a.pex->dialPeer(target);
  EXPECT_EQ(err.Text().rfind("too early to dial (backoff duration: 60000000000,", 0), 0u) << err.Text();
  clock.Advance(1);
  EXPECT_EQ(a.pex->dialPeer(target).Text().rfind(Failed(19), 0), 0u);
}

TEST_F(DialFixture, SeedCrawlsAnAddressAtMostEveryTwoMinutes) {
  // The address is put in during setup so that the crawl at start already finds it.
  PexNode seed = MakePexNode(PexOptions().Book(dir / "seed.json").Cfg(SeedMode()).Clock(clock).Setup([&](PexNode& n) {
    ASSERT_FALSE(n.book->AddAddress(target, Addr("9.9.9.9")));
  }));
  // The first crawl runs at start, then one every 30 s of the routine's clock.
  ASSERT_TRUE(seed.routineClock->WaitPending(1));
  EXPECT_EQ(seed.log->Count("Dialing peer"), 1u);
  // The test clock moves before the routine is woken, because the crawl compares times from it.
  // When the routine is waiting on its clock again the pass is over and the dials can be counted.
  const auto crawl = [&](int64_t secondsLater) {
    clock.Advance(secondsLater);
    seed.routineClock->Advance(30s);
    EXPECT_TRUE(seed.routineClock->WaitPending(1));
  };
  crawl(60);  // crawled a minute ago: left alone
  EXPECT_EQ(seed.log->Count("Dialing peer"), 1u);
  crawl(120);  // three minutes ago: dialled again
  EXPECT_EQ(seed.log->Count("Dialing peer"), 2u);
  // The skipped pass left both the count and the crawl time alone. At the second dial 180 s had
  // gone by, well past the 2 to 3 s of back-off after one failure.
  EXPECT_EQ(seed.pex->AttemptsToDial(target), 2);
}

TEST(PexStartTest, Seeds) {
  testsupport::TempDir dir;
  // Fails each lookup by itself, so the outcome does not depend on the machine's name service.
  Resolver none = [](const std::string& host) -> errors::Result<std::vector<IPAddr>> {
    return errors::Error::New("lookup " + host + ": no such host");
  };
  struct Case {
    std::vector<std::string> seeds;
    std::string err;
  };
  const std::string lost = NewNodeKey().ID() + "@nohost.invalid:26656";
  // In the first case both lookups fail, which leaves 0 of 2 seeds and an empty book. In the
  // second no seed resolves either, but the malformed one is reported first, because checkSeeds
  // returns its error before OnStart looks at the count.
  for (const auto& c : std::vector<Case>{
           {{lost, lost}, "address book is empty and couldn't resolve any seed nodes"},
           {{lost, "not-an-address"},
            "seed node configuration has error: address (not-an-address) does not contain ID"},
       }) {
    auto book = NewAddrBook(dir / "book.json", false);
    ReactorConfig cfg;
    cfg.Seeds = c.seeds;
    auto r = NewReactor(book, cfg);
    r->SetResolver(none);
    EXPECT_EQ(r->Start().Text(), c.err);
    // OnStart starts the book before it checks the seeds, so after the failed start there is a
    // running book to stop.
    EXPECT_FALSE(book->Stop());
  }
}

TEST_F(PexFixture, ThreeNodesAndARestart) {
  // Lets the switches' own waits pass at once, while the reactors' routines still wait for
  // routineClock.
  auto instant = [] { return std::vector<SwitchOption>{WithClock(std::make_shared<InstantClock>())}; };
  PexNode a = MakePexNode(PexOptions().Book(dir / "a.json").Switch(instant()));
  PexNode b = MakePexNode(PexOptions().Book(dir / "b.json").Switch(instant()));
  const NodeKey cKey = NewNodeKey();
  const uint16_t cPort = FreePort();
  auto c =
      std::make_unique<PexNode>(MakePexNode(PexOptions().Book(dir / "c.json").Key(cKey).Port(cPort).Switch(instant())));

  // B knows A; C knows only B.
  ASSERT_FALSE(b.sw->DialPeersAsync({a.Addr().String()}));
  ASSERT_TRUE(Eventually([&] { return a.sw->Peers().Has(b.Id()); }));
  // C's first pass must be over with an empty book, so that the later dial to A can be put down to
  // the pass woken below.
  ASSERT_TRUE(c->log->WaitFor("No addresses to dial. Falling back to seeds"));
  ASSERT_FALSE(c->sw->DialPeersAsync({b.Addr().String()}));
  // C asks B and hears of A; its next pass dials A.
  ASSERT_TRUE(Eventually([&] { return c->book->HasAddress(a.Addr()); }));
  ASSERT_TRUE(c->routineClock->WaitPending(1));
  c->routineClock->Advance(30s);
  ASSERT_TRUE(Eventually([&] { return c->sw->Peers().Has(a.Id()) && a.sw->Peers().Has(c->Id()); }));

  // Stopped, C saves its book; restarted on it, C dials A and B again.
  c->Stop();
  // A and B must have dropped the old C before a node with the same ID comes back.
  ASSERT_TRUE(Eventually([&] { return !a.sw->Peers().Has(cKey.ID()) && !b.sw->Peers().Has(cKey.ID()); }));
  c.reset();
  PexNode again = MakePexNode(PexOptions().Book(dir / "c.json").Key(cKey).Port(cPort).Switch(instant()));
  EXPECT_TRUE(again.book->HasAddress(a.Addr()));
  EXPECT_TRUE(again.book->HasAddress(b.Addr()));
  // No clock is advanced here: a routine that starts without peers runs its first pass at once and
  // dials from the loaded book.
  ASSERT_TRUE(Eventually([&] { return again.sw->Peers().Has(a.Id()) && again.sw->Peers().Has(b.Id()); }));
}

}  // namespace
}  // namespace zyx::vestragraph::p2p::pex
