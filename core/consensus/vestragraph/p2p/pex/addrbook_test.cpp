/*
 * Runs the address book through grouping, bucket choice, refusals, marks, picking, bucket overflow
 * and its JSON file, judging the outcome through the public calls and Inspect(). Most cases share
 * a fixture with a temporary directory, a hand-moved clock and a running book that accepts
 * non-routable addresses; strict or extra books are made where a case needs them. Errors convert
 * to true when set, so EXPECT_FALSE on a call that returns one means that it succeeded. Where the
 * book draws random numbers, the checks use bounds, sizes or set-ups that chance hardly touches.
 */
#include "core/consensus/vestragraph/p2p/pex/addrbook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/consensus/vestragraph/p2p/pex/addrbook_test.h"
#include "core/consensus/vestragraph/p2p/pex/errors.h"
#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"
#include "libs/os/os.h"

namespace zyx::vestragraph::p2p::pex {
namespace {

using p2p::testing_support::WaitLogger;
using testing_support::Addr;
using testing_support::LoadedBook;
using testing_support::PublicAddr;
using testing_support::SpreadAddr;
using testing_support::TestClock;

// Member order matters: path is built from dir and book from path and clock, and destruction in
// reverse lets the book go before its directory. TearDown stops a book still running and then
// waits, so the save routine is over before that directory is removed.
struct BookFixture : ::testing::Test {
  testsupport::TempDir dir;
  TestClock clock;
  std::string path = dir / "addrbook.json";
  std::shared_ptr<addrBook> book = LoadedBook(path, false, clock);
  void TearDown() override {
    if (book->IsRunning()) {
      EXPECT_FALSE(book->Stop());
    }
    book->Wait();
  }
  int CountOld(const std::vector<NetAddress>& addrs) {
    return static_cast<int>(
        std::count_if(addrs.begin(), addrs.end(), [&](const NetAddress& a) { return book->IsGood(a); }));
  }
};

TEST(AddrBookTest, GroupKeys) {
  auto strict = NewAddrBook("", true);
  auto loose = NewAddrBook("", false);
  struct Case {
    std::string ip;
    std::string strictKey;
    std::string looseKey;
  };
  // The strict and loose keys differ only for addresses that are not publicly routable. IPv6 forms
  // that carry an IPv4 address group by that one: 2002:0809:... holds 08 09, so 8.9, and inverting
  // the Teredo tail f7f6:f5f4 gives 08 09 0a 0b, or 8.9.10.11. A /36 keeps one hex digit of the
  // third group, so 1234 becomes 1000.
  const std::vector<Case> cases = {
      {"10.1.2.3", "unroutable", "10.1.0.0/16"},
      {"127.0.0.1", "local", "127.0.0.0/16"},
      {"0.1.2.3", "local", "0.1.0.0/16"},
      {"8.8.4.4", "8.8.0.0/16", "8.8.0.0/16"},
      {"::ffff:0:8.9.10.11", "8.9.0.0/16", "8.9.0.0/16"},                    // RFC 6145
      {"64:ff9b::8.9.10.11", "8.9.0.0/16", "8.9.0.0/16"},                    // RFC 6052
      {"2002:0809:0a0b::1", "8.9.0.0/16", "8.9.0.0/16"},                     // 6to4
      {"2001:0:4136:e378:8000:63bf:f7f6:f5f4", "8.9.0.0/16", "8.9.0.0/16"},  // Teredo, bits inverted
      {"2001:470:1234:5678::1", "2001:470:1000::/36", "2001:470:1000::/36"},
      {"2a00:1450:4001:81c::200e", "2a00:1450::/32", "2a00:1450::/32"},
      {"fd00::1", "unroutable", "fd00::/32"},
  };
  for (const auto& c : cases) {
    const NetAddress na = Addr(c.ip);
    EXPECT_EQ(strict->groupKey(na), c.strictKey) << c.ip;
    EXPECT_EQ(loose->groupKey(na), c.looseKey) << c.ip;
  }
}

// Pins the exact hash results under the fixed key of LoadedBook. A change in the hash, the use of
// the key or the group texts would move these numbers, and saved books would then disagree with
// the placement of fresh entries.
TEST_F(BookFixture, BucketGoldenVectors) {
  // DSHA over the key's 24 characters and the group texts; computed apart.
  EXPECT_EQ(book->calcNewBucket(Addr("1.2.3.4"), Addr("5.6.7.8")), 111);
  EXPECT_EQ(book->calcNewBucket(Addr("1.2.3.4"), Addr("1.2.9.9")), 242);
  EXPECT_EQ(book->calcNewBucket(Addr("2001:db8::1"), Addr("9.9.9.9")), 123);
  const ID id(40, 'a');
  EXPECT_EQ(book->calcOldBucket(Addr("1.2.3.4", 26656, id)), 45);
  EXPECT_EQ(book->calcOldBucket(Addr("2001:470:1234::1", 26656, id)), 28);
  auto strict = LoadedBook(dir / "strict.json", true, clock);
  EXPECT_EQ(strict->calcNewBucket(Addr("127.0.0.1"), Addr("10.0.0.1")), 15);  // "local" from "unroutable"
  EXPECT_FALSE(strict->Stop());
}

TEST_F(BookFixture, FreshBookIsEmpty) {
  EXPECT_TRUE(book->Empty());
  EXPECT_TRUE(book->NeedMoreAddrs());
  EXPECT_FALSE(book->PickAddress(50));
  EXPECT_TRUE(book->GetSelection().empty());
  EXPECT_TRUE(book->GetSelectionWithBias(30).empty());
}

// Has a case for each refusal in AddAddress, in a strict book so that routability counts too.
TEST_F(BookFixture, RefusedAddresses) {
  auto strict = LoadedBook(dir / "strict.json", true, clock);
  const NetAddress good = Addr("8.8.8.8");
  const NetAddress priv = Addr("8.8.8.9");
  const NetAddress privSrc = Addr("8.8.8.10");
  const NetAddress ours = Addr("9.9.9.9");
  strict->AddPrivateIDs({priv.ID, privSrc.ID});
  strict->AddOurAddress(ours);
  EXPECT_TRUE(strict->OurAddress(ours));
  struct Case {
    NetAddress addr, src;
    std::string text;
    bool privateAddr;
  };
  // Only the IP is missing, so this does not count as unset and reaches Valid(), unlike the
  // default NetAddress in the first case.
  const NetAddress noIP(testing_support::RandomID(), IPAddr(), 1);
  const NetAddress loop = Addr("127.0.0.1");
  const NetAddress fiveBytes(testing_support::RandomID(), IPAddr({8, 8, 4, 4, 9}), 1);
  const NetAddress twentyBytes(testing_support::RandomID(), IPAddr(std::vector<uint8_t>(20, 8)), 1);
  const std::vector<Case> cases = {
      {NetAddress(), good,
       "Cannot add a nil address. Got (addr, src) = (" + NetAddress().String() + ", " + good.String() + ")", false},
      {noIP, good, "Cannot add invalid address " + noIP.String() + ": no IP", false},
      {priv, good, "Cannot add private peer with address " + priv.String(), true},
      {good, privSrc, "Cannot add peer coming from private peer with address " + privSrc.String(), true},
      {fiveBytes, good, "Cannot add invalid address " + fiveBytes.String() + ": invalid IP: 5 bytes, want 4 or 16",
       false},
      {twentyBytes, good, "Cannot add invalid address " + twentyBytes.String() + ": invalid IP: 20 bytes, want 4 or 16",
       false},
      {ours, good, "Cannot add ourselves with address " + ours.String(), false},
      {loop, good, "Cannot add non-routable address " + loop.String(), false},
  };
  for (const auto& c : cases) {
    auto err = strict->AddAddress(c.addr, c.src);
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_EQ(isPrivateAddr(err), c.privateAddr) << c.text;
  }
  EXPECT_TRUE(IsErr<ErrAddrBookNonRoutable>(strict->AddAddress(Addr("10.0.0.1"), good)));
  EXPECT_TRUE(strict->Empty());
  // Loose: a loopback address is welcome.
  EXPECT_FALSE(book->AddAddress(Addr("127.0.0.1"), good));
  EXPECT_EQ(book->Size(), 1);
  EXPECT_FALSE(strict->Stop());
}

// An entry is found by ID, and later reports can add bucket references but must not replace its
// address or source.
TEST_F(BookFixture, KnownIDKeepsItsFirstAddress) {
  const NetAddress first = Addr("8.8.8.8");
  const NetAddress src = Addr("9.9.9.9");
  ASSERT_FALSE(book->AddAddress(first, src));
  ASSERT_FALSE(book->AddAddress(first, src));
  EXPECT_EQ(book->Size(), 1);
  // The repeat either loses the draw or meets its own key in the same bucket, so one reference
  // remains whichever way chance goes.
  EXPECT_EQ(book->Inspect().entries.at(0).Buckets.size(), 1u);
  // The same ID elsewhere, heard from many sources: more references at most.
  for (int i = 0; i < 200; ++i) {
    ASSERT_FALSE(book->AddAddress(Addr("7.7." + std::to_string(i) + ".1", 1000, first.ID), SpreadAddr(i)));
  }
  auto snap = book->Inspect();
  ASSERT_EQ(snap.entries.size(), 1u);
  EXPECT_EQ(snap.entries[0].Addr.String(), first.String());
  EXPECT_EQ(snap.entries[0].Src.String(), src.String());
  // The lower bound rests on 200 tries that each start at 1 in 2; the upper one is
  // kMaxNewBucketsPerAddress.
  EXPECT_GE(snap.entries[0].Buckets.size(), 2u);
  EXPECT_LE(snap.entries[0].Buckets.size(), 4u);
  EXPECT_EQ(snap.nNew, 1);
  // Old: nothing changes at all.
  book->MarkGood(first.ID);
  ASSERT_TRUE(book->IsGood(first));
  for (int i = 0; i < 50; ++i)
    ASSERT_FALSE(book->AddAddress(Addr("6.6.6." + std::to_string(i), 1, first.ID), SpreadAddr(i)));
  snap = book->Inspect();
  EXPECT_EQ(snap.nOld, 1);
  EXPECT_EQ(snap.nNew, 0);
  EXPECT_EQ(snap.entries.at(0).Buckets.size(), 1u);
  EXPECT_EQ(snap.entries[0].Addr.String(), first.String());
}

TEST_F(BookFixture, MarksAndRemoval) {
  const NetAddress a = Addr("8.8.8.8");
  ASSERT_FALSE(book->AddAddress(a, Addr("9.9.9.9")));
  book->MarkAttempt(a);
  book->MarkAttempt(a);
  EXPECT_EQ(book->Inspect().entries.at(0).Attempts, 2);
  book->MarkGood(testing_support::RandomID());  // unknown: nothing
  clock.Advance(10);
  book->MarkGood(a.ID);
  auto snap = book->Inspect();
  EXPECT_EQ(snap.nNew, 0);
  EXPECT_EQ(snap.nOld, 1);
  EXPECT_EQ(snap.entries.at(0).Attempts, 0);
  EXPECT_EQ(snap.entries[0].Buckets.size(), 1u);
  EXPECT_EQ(snap.entries[0].LastSuccess, clock.Func()());
  EXPECT_TRUE(book->IsGood(a));
  // By ID: host and port need not match.
  book->MarkBad(Addr("4.4.4.4", 1, a.ID));
  EXPECT_FALSE(book->HasAddress(a));
  EXPECT_TRUE(book->Empty());
  snap = book->Inspect();
  EXPECT_EQ(snap.nOld, 0);
  for (size_t n : snap.oldBucketSizes) EXPECT_EQ(n, 0u);
}

TEST_F(BookFixture, SelectionSizes) {
  // 23 % of 10 is 2, but a book under 32 is given whole; 1000 gives 230; 2000 would give 460 and
  // is cut to 250.
  for (auto [size, want] : std::vector<std::pair<int, size_t>>{{10, 10}, {1000, 230}, {2000, 250}}) {
    auto b = LoadedBook(dir / ("sel" + std::to_string(size)), false, clock);
    for (int i = 0; i < size; ++i) ASSERT_FALSE(b->AddAddress(SpreadAddr(i), SpreadAddr(i + 7)));
    ASSERT_EQ(b->Size(), size);
    auto sel = b->GetSelection();
    EXPECT_EQ(sel.size(), want);
    std::set<std::string> texts;
    for (const auto& a : sel) texts.insert(a.String());
    EXPECT_EQ(texts.size(), want);
    EXPECT_FALSE(b->Stop());
  }
}

TEST_F(BookFixture, SelectionWithBias) {
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(book->AddAddress(SpreadAddr(i), SpreadAddr(i + 1)));
  // For 100 entries 23 % is 23, so the floor of 32 applies. Bias 30 asks for round(9.6) = 10 new,
  // yet with no old entries the new side has to supply all 32.
  auto sel = book->GetSelectionWithBias(30);
  EXPECT_EQ(sel.size(), 32u);
  EXPECT_EQ(CountOld(sel), 0);

  auto mixed = LoadedBook(dir / "mixed.json", false, clock);
  for (int i = 0; i < 100; ++i) {
    const NetAddress a = SpreadAddr(i);
    ASSERT_FALSE(mixed->AddAddress(a, SpreadAddr(i + 3)));
    mixed->MarkGood(a.ID);
  }
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(mixed->AddAddress(PublicAddr(i + 1), SpreadAddr(i)));
  ASSERT_EQ(mixed->Inspect().nOld, 100);
  sel = mixed->GetSelectionWithBias(30);
  ASSERT_EQ(sel.size(), 32u);
  // Bias 30 wants 10 new out of 32, but only 5 exist, so 27 old ones fill the rest. The new ones
  // are placed first, hence old from index 5 on.
  for (size_t i = 0; i < sel.size(); ++i) EXPECT_EQ(mixed->IsGood(sel[i]), i >= 5) << i;
  EXPECT_FALSE(mixed->Stop());
}

TEST_F(BookFixture, PickAddressBias) {
  // Old entries only.
  for (int i = 0; i < 20; ++i) {
    const NetAddress a = SpreadAddr(i);
    ASSERT_FALSE(book->AddAddress(a, SpreadAddr(i + 1)));
    book->MarkGood(a.ID);
  }
  // At bias 100 the old weight is 0, and with no new entries the new weight is 0 too; 0 < 0 is
  // false, so the empty new side is chosen and nothing comes back.
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(book->PickAddress(100));
  for (int i = 0; i < 50; ++i) {
    auto p = book->PickAddress(0);
    ASSERT_TRUE(p);
    EXPECT_TRUE(book->IsGood(*p));
  }
  // Both kinds.
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(book->AddAddress(PublicAddr(i + 1), SpreadAddr(i)));
  // With 20 of each kind, the extreme biases zero one of the weights, so the outcome is certain
  // despite the random draw.
  for (int i = 0; i < 100; ++i) {
    auto p = book->PickAddress(100);
    ASSERT_TRUE(p);
    EXPECT_FALSE(book->IsGood(*p));
    auto q = book->PickAddress(0);
    ASSERT_TRUE(q);
    EXPECT_TRUE(book->IsGood(*q));
  }
  // New entries only: bias 0 still finds one.
  auto fresh = LoadedBook(dir / "fresh.json", false, clock);
  ASSERT_FALSE(fresh->AddAddress(Addr("8.8.8.8"), Addr("9.9.9.9")));
  EXPECT_TRUE(fresh->PickAddress(0));
  EXPECT_TRUE(fresh->PickAddress(-50));
  EXPECT_FALSE(fresh->Stop());
}

// 65 addresses of one group from one source share one new bucket.
std::vector<NetAddress> FillOneNewBucket(addrBook& book, const TestClock& clock, const NetAddress& src) {
  // Moves the clock before each add, so the result runs from the earliest LastAttempt to the
  // latest and addrs[0] is the next to expire. The 65th add finds 64 entries, which is still not
  // more than kBucketSize, so nothing is expired yet. ASSERT_ macros need a void function, hence
  // EXPECT_FALSE.
  std::vector<NetAddress> addrs;
  for (int i = 0; i < 65; ++i) {
    addrs.push_back(Addr("1.2.3." + std::to_string(i + 1)));
    clock.Advance(1);
    EXPECT_FALSE(book.AddAddress(addrs.back(), src));
  }
  return addrs;
}

TEST_F(BookFixture, FullNewBucketExpiresTheEarliestAttempt) {
  const NetAddress src = Addr("5.6.7.8");
  auto addrs = FillOneNewBucket(*book, clock, src);
  const int idx = book->calcNewBucket(addrs[0], src);
  ASSERT_EQ(book->Inspect().newBucketSizes.at(static_cast<size_t>(idx)), 65u);
  // The 66th finds 65 entries, one goes and the new one comes in, so the size stays 65.
  ASSERT_FALSE(book->AddAddress(Addr("1.2.3.100"), src));
  EXPECT_FALSE(book->HasAddress(addrs[0]));
  EXPECT_EQ(book->Size(), 65);
  EXPECT_EQ(book->Inspect().newBucketSizes.at(static_cast<size_t>(idx)), 65u);
}

TEST_F(BookFixture, FullNewBucketExpiresABadEntryFirst) {
  const NetAddress src = Addr("5.6.7.8");
  auto addrs = FillOneNewBucket(*book, clock, src);
  // addrs[40] is not the oldest in the bucket, so losing it while addrs[0] stays shows that the
  // search for bad entries runs before the age comparison.
  for (int i = 0; i < 3; ++i) book->MarkAttempt(addrs[40]);  // three failures, never a success
  clock.Advance(120);
  ASSERT_FALSE(book->AddAddress(Addr("1.2.3.100"), src));
  EXPECT_FALSE(book->HasAddress(addrs[40]));
  EXPECT_TRUE(book->HasAddress(addrs[0]));
  EXPECT_EQ(book->Size(), 65);
}

TEST_F(BookFixture, PromotionIntoAFullOldBucketDemotesTheEarliest) {
  // Addresses of one group whose old bucket is the same; from many sources
  // so that their new buckets differ.
  const int target = book->calcOldBucket(Addr("1.2.3.4"));
  std::vector<NetAddress> addrs;
  for (int i = 0; addrs.size() < 66; ++i) {
    NetAddress a = Addr("1.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    if (book->calcOldBucket(a) == target) addrs.push_back(a);
  }
  for (size_t i = 0; i < addrs.size(); ++i) ASSERT_FALSE(book->AddAddress(addrs[i], SpreadAddr(static_cast<int>(i))));
  ASSERT_EQ(book->Size(), 66);
  // 65 promotions fill the bucket without a demotion. The clock step before each makes addrs[0]
  // the earliest.
  for (size_t i = 0; i < 65; ++i) {
    clock.Advance(1);
    book->MarkGood(addrs[i].ID);
  }
  ASSERT_EQ(book->Inspect().oldBucketSizes.at(static_cast<size_t>(target)), 65u);
  clock.Advance(1);
  // The 66th promotion is refused at first, demotes addrs[0] to new and then fits: 65 old, 1 new,
  // nothing lost.
  book->MarkGood(addrs[65].ID);
  EXPECT_TRUE(book->IsGood(addrs[65]));
  EXPECT_FALSE(book->IsGood(addrs[0]));
  EXPECT_TRUE(book->HasAddress(addrs[0]));
  auto snap = book->Inspect();
  EXPECT_EQ(snap.nOld, 65);
  EXPECT_EQ(snap.nNew, 1);
  EXPECT_EQ(book->Size(), 66);
}

TEST_F(BookFixture, SaveThenLoadGivesTheSameBook) {
  // Mixes the states a file has to carry: every third entry is old, every fifth has a failed
  // attempt, and every fifteenth has both. The clock steps give each entry a time of its own.
  for (int i = 0; i < 300; ++i) {
    const NetAddress a = SpreadAddr(i);
    ASSERT_FALSE(book->AddAddress(a, SpreadAddr(i + 11)));
    if (i % 3 == 0) book->MarkGood(a.ID);
    if (i % 5 == 0) book->MarkAttempt(a);
    clock.Advance(7);
  }
  // The same IDs come again from other sources, so some new entries gain a second bucket; old ones
  // must not change.
  for (int i = 0; i < 300; ++i) (void)book->AddAddress(Addr("8.1.1.1", 1, SpreadAddr(i).ID), SpreadAddr(i + 99));
  book->Save();
  auto before = book->Inspect();
  // This book keeps the real clock, so matching times can only have come from the file.
  auto again = NewAddrBook(path, false);
  ASSERT_FALSE(again->Start());
  auto after = again->Inspect();
  EXPECT_EQ(after.key, before.key);
  EXPECT_EQ(after.nNew, before.nNew);
  EXPECT_EQ(after.nOld, before.nOld);
  EXPECT_EQ(after.newBucketSizes, before.newBucketSizes);
  EXPECT_EQ(after.oldBucketSizes, before.oldBucketSizes);
  ASSERT_EQ(after.entries.size(), before.entries.size());
  // Pairing by index works because Inspect lists entries in ID order.
  for (size_t i = 0; i < before.entries.size(); ++i) {
    const auto& x = before.entries[i];
    const auto& y = after.entries[i];
    EXPECT_EQ(y.Addr.String(), x.Addr.String());
    EXPECT_EQ(y.Src.String(), x.Src.String());
    EXPECT_EQ(y.Buckets, x.Buckets);
    EXPECT_EQ(y.Attempts, x.Attempts);
    EXPECT_EQ(y.BucketType, x.BucketType);
    EXPECT_EQ(y.LastAttempt, x.LastAttempt);
    // Equal instants may still carry different zones, so the offset is compared separately.
    EXPECT_EQ(y.LastAttempt.Offset(), x.LastAttempt.Offset());
    EXPECT_EQ(y.LastSuccess, x.LastSuccess);
  }
  EXPECT_FALSE(again->Stop());
  again->Wait();
}

TEST_F(BookFixture, GoldenFile) {
  // Fixed IDs, the test key and the hand-moved clock make the file reproducible byte for byte.
  const ID a(40, 'a');
  const ID b(40, 'b');
  ASSERT_FALSE(book->AddAddress(Addr("1.2.3.4", 26656, a), Addr("5.6.7.8", 26656, b)));
  clock.Advance(90);
  ASSERT_FALSE(book->AddAddress(Addr("2001:470:1234::1", 26657, b), Addr("5.6.7.8", 26656, a)));
  clock.Advance(1);
  book->MarkAttempt(Addr("2001:470:1234::1", 26657, b));
  book->MarkGood(a);
  book->Save();
  auto got = os::ReadFile(path);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value, testsupport::ReadTestdata("core/consensus/vestragraph/p2p/pex", "addrbook.json"));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms(0644));
  // Loaded and written again, the file stays as it was.
  dir.Write("copy.json", got.value);
  auto copy = NewAddrBook(dir / "copy.json", false);
  ASSERT_FALSE(copy->Start());
  copy->Save();
  EXPECT_EQ(os::ReadFile(dir / "copy.json").value, got.value);
  EXPECT_FALSE(copy->Stop());
  // An empty book writes an empty list.
  auto empty = LoadedBook(dir / "empty.json", false, clock);
  empty->Save();
  EXPECT_EQ(os::ReadFile(dir / "empty.json").value,
            std::string("{\n\t\"key\": \"") + testing_support::kTestKey + "\",\n\t\"addrs\": []\n}");
  EXPECT_FALSE(empty->Stop());
}

TEST_F(BookFixture, DamagedEntriesAreDropped) {
  auto log = WaitLogger::Make();
  const std::string good = testsupport::ReadTestdata("core/consensus/vestragraph/p2p/pex", "damaged.json");
  ASSERT_FALSE(good.empty());
  const std::string damaged = dir / "damaged.json";
  dir.Write("damaged.json", good);
  auto b = NewAddrBook(damaged, false);
  // Has to come before Start, because the entries are read and dropped there.
  b->SetLogger(log->Handle());
  ASSERT_FALSE(b->Start());
  auto dropped = log->Find("Dropping invalid address book entry");
  EXPECT_EQ(dropped.size(), 7u);
  auto snap = b->Inspect();
  EXPECT_EQ(snap.nNew, 1);
  EXPECT_EQ(snap.nOld, 1);
  ASSERT_EQ(snap.entries.size(), 2u);
  size_t placed = 0;
  for (size_t n : snap.newBucketSizes) placed += n;
  for (size_t n : snap.oldBucketSizes) placed += n;
  EXPECT_EQ(placed, 2u);
  // PickAddress loops until it hits a filled bucket, so a counter raised for a dropped entry could
  // keep it from ending. Each kind holds one entry, so each bias finds something.
  for (int bias : {0, 50, 100}) {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(b->PickAddress(bias));
  }
  EXPECT_FALSE(b->Stop());
}

// A book saved before addresses of other lengths were refused holds their
// "?hex" text, which no address parses: those entries go, with a log line,
// and the rest of the book loads.
TEST_F(BookFixture, UnreadableEntriesAreDropped) {
  auto entry = [](const std::string& id, const std::string& ip) {
    return R"({"addr": {"id": ")" + id + R"(", "ip": ")" + ip + R"(", "port": 26656}, "src": {"id": ")" +
           std::string(40, 'd') +
           R"(", "ip": "9.9.9.9", "port": 26656}, "buckets": [5], "attempts": 0, "bucket_type": 1})";
  };
  const std::string ok(40, 'a');
  // Two IPs that cannot be parsed, an ID that is a number and a bucket list that is a string:
  // wrong values and wrong JSON types are handled alike.
  const std::vector<std::string> bad = {
      entry(std::string(40, 'b'), "?0808040409"),
      entry(std::string(40, 'c'), "?" + std::string(40, '8')),
      R"({"addr": {"id": 7}, "buckets": [1], "bucket_type": 1})",
      R"({"buckets": "five", "bucket_type": 1})",
  };
  // The good entry sits behind the first bad one and ahead of the others, so loading must go on
  // after a drop and keep what it has.
  std::string text = R"({"key": "k", "addrs": [)" + bad[0] + "," + entry(ok, "1.2.3.4");
  for (size_t i = 1; i < bad.size(); ++i) text += "," + bad[i];
  dir.Write("old.json", text + "]}");
  auto log = WaitLogger::Make();
  auto b = NewAddrBook(dir / "old.json", false);
  b->SetLogger(log->Handle());
  ASSERT_FALSE(b->Start());
  const auto dropped = log->Find("Dropping invalid address book entry");
  EXPECT_EQ(dropped.size(), bad.size());
  ASSERT_FALSE(dropped.empty());
  // Entries are read in file order, so the first log line belongs to the first bad IP.
  const auto& why = dropped[0].items;
  EXPECT_NE(std::find(why.begin(), why.end(), "invalid IP address: ?0808040409"), why.end());
  auto snap = b->Inspect();
  ASSERT_EQ(snap.entries.size(), 1u);
  EXPECT_EQ(snap.entries[0].Addr.ID, ok);
  EXPECT_FALSE(b->Stop());
  b->Wait();
}

TEST(AddrBookFileTest, FatalFiles) {
  testsupport::TempDir dir;
  struct Case {
    std::string text;
    std::string panic;
  };
  // Type 3 is neither new nor old. Unlike the faults that cost a single entry, it makes the whole
  // load panic.
  const std::string entry = R"({"addr": {"id": ")" + std::string(40, 'c') +
                            R"(", "ip": "1.2.3.4", "port": 1}, "buckets": [1], "bucket_type": 3})";
  for (const auto& c : std::vector<Case>{
           {"{not json", "Error reading file"}, {R"({"key": "k", "addrs": [)" + entry + "]}", "Invalid bucket type"}}) {
    dir.Write("book.json", c.text);
    auto b = NewAddrBook(dir / "book.json", false);
    EXPECT_TRUE(testsupport::PanicsWith([&] { (void)b->OnStart(); }, c.panic)) << c.text;
  }
  // A path that cannot be read as a file.
  auto b = NewAddrBook(dir.path(), false);
  EXPECT_TRUE(testsupport::PanicsWith([&] { (void)b->OnStart(); }, "Error opening file"));
}

}  // namespace
}  // namespace zyx::vestragraph::p2p::pex
