/*
 * Checks the transaction pool from outside, through its public calls and the answers an
 * application gives. Two kinds of connection drive it: an in-process one whose answer arrives
 * before CheckTx returns, and a manual one that holds requests until the test answers them, which
 * lets a test stop halfway through a first check or a recheck. Tests on the first kind usually add
 * transactions, commit a block, then compare the listing, the byte count, the skip counter and the
 * cache. Tests on the second place Flush, a reap or a misplaced answer between request and answer.
 * Update needs the pool lock held by its caller.
 */
#include "core/consensus/vestragraph/mempool/clist_mempool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/consensus/vestragraph/mempool/testmempool/testmempool.h"
#include "libs/os/os.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::mempool {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// A pool at height 0 over an in-process application, with its own config and application so that
// no test sees another's state. The application stays reachable because a test may change its
// verdicts later, as the recheck test does with Refuse.
struct Pool {
  std::shared_ptr<config::MempoolConfig> cfg = TestConfig();
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>();
  CListMempoolPtr mp;
  explicit Pool(const std::function<void(config::MempoolConfig&)>& tune = nullptr,
                const std::vector<CListMempoolOption>& opts = {}) {
    // The config is tuned before the pool is built, since the pool takes it as const. The test for
    // an empty function matters: calling an empty std::function throws.
    if (tune) tune(*cfg);
    mp = NewCListMempool(cfg, LocalConn(app), 0, opts);
  }
};

// Each case fills a fresh pool, sends one more transaction and checks two results separately: the
// error CheckTx returns and whether the transaction was listed. They differ when the application
// or the post-check refuses, because CheckTx then returns no error although nothing is listed.
TEST(CListMempoolTest, CheckTxRefusals) {
  struct Case {
    std::string name;
    std::function<void(config::MempoolConfig&)> tune;
    std::vector<CListMempoolOption> opts;
    std::vector<std::string> before;
    std::string tx;
    std::string err;  // "" for none
    bool listed;
  };
  // The limits are inclusive, so they are tried on both sides. With "abc" listed, "def" makes 3 +
  // 3 = 6 bytes: refused at a maximum of 5, accepted at 6. The pre-check counts 2 bytes of
  // overhead here, so 9 bytes become 11 and fail against 10, while 8 become 10 and pass. The
  // post-check compares gas, which is 4 for "four".
  const std::vector<Case> cases{
      {"full by count",
       [](auto& c) { c.Size = 1; },
       {},
       {"a"},
       "b",
       "mempool is full: number of txs 1 (max: 1), total txs bytes 1 (max: 1073741824)",
       false},
      {"full by bytes",
       [](auto& c) { c.MaxTxsBytes = 5; },
       {},
       {"abc"},
       "def",
       "mempool is full: number of txs 1 (max: 500000), total txs bytes 3 (max: 5)",
       false},
      {"bytes exactly at the limit", [](auto& c) { c.MaxTxsBytes = 6; }, {}, {"abc"}, "def", "", true},
      {"max_tx_bytes exactly", [](auto& c) { c.MaxTxBytes = 10; }, {}, {}, "0123456789", "", true},
      {"max_tx_bytes one over",
       [](auto& c) { c.MaxTxBytes = 10; },
       {},
       {},
       "0123456789X",
       "Tx too large. Max size is 10, but got 11",
       false},
      {"pre-check",
       nullptr,
       {WithPreCheck(PreCheckAminoMaxBytes(10))},
       {},
       "012345678",
       "tx size (including amino overhead) is too big: 11, max: 10",
       false},
      {"pre-check passes", nullptr, {WithPreCheck(PreCheckAminoMaxBytes(10))}, {}, "01234567", "", true},
      // The post-check's refusal reaches only the callback.
      {"post-check", nullptr, {WithPostCheck(PostCheckMaxGas(3))}, {}, "four", "", false},
      {"post-check passes", nullptr, {WithPostCheck(PostCheckMaxGas(4))}, {}, "four", "", true},
      {"application refuses", nullptr, {}, {}, "bad tx", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pool p(c.tune, c.opts);
    CheckAll(*p.mp, c.before);
    const auto err = p.mp->CheckTx(T(c.tx), nullptr, {});
    EXPECT_EQ(err.Text(), c.err);
    const auto listed = Listed(*p.mp);
    EXPECT_EQ(std::find(listed.begin(), listed.end(), c.tx) != listed.end(), c.listed);
  }

  // The table compares only texts; these checks pin the error types, which callers can tell apart
  // without parsing a message.
  Pool p([](auto& c) { c.Size = 1; });
  CheckAll(*p.mp, {"a"});
  auto full = p.mp->CheckTx(T("b"), nullptr, {});
  ASSERT_TRUE(IsErr<ErrMempoolIsFull>(full));
  EXPECT_TRUE(IsErr<ErrTxTooLarge>(Pool([](auto& c) { c.MaxTxBytes = 1; }).mp->CheckTx(T("ab"), nullptr, {})));
}

// The order matters to a caller that looks at the pool from its callback: an accepted transaction
// must already be listed by then. A refusal also reaches the callback, with the application's
// code.
TEST(CListMempoolTest, CallbackSeesTheAnswerAfterThePoolHandledIt) {
  Pool p;
  int calls = 0;
  ASSERT_FALSE(p.mp->CheckTx(T("good"),
                             [&](const auto& res) {
                               ++calls;
                               ASSERT_TRUE(res->GetCheckTx());
                               EXPECT_EQ(res->GetCheckTx()->Code, 0u);
                               EXPECT_EQ(p.mp->Size(), 1) << "listed before the caller hears of it";
                             },
                             {}));
  ASSERT_FALSE(p.mp->CheckTx(T("bad one"),
                             [&](const auto& res) {
                               ++calls;
                               EXPECT_EQ(res->GetCheckTx()->Code, 1u);
                             },
                             {}));
  // Reading the count right after the calls works because the in-process connection answers before
  // CheckTx returns. The callbacks capture locals by reference, so they must not outlive this
  // scope.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(p.mp->Size(), 1);
  // Only "good" counts, with its 4 bytes; the refused transaction adds nothing.
  EXPECT_EQ(p.mp->TxsBytes(), 4);
}

TEST(CListMempoolTest, CacheKeepsSeenAndCommittedTransactions) {
  Pool p;
  // Rejected: it left the cache, so it may come again at once.
  CheckAll(*p.mp, {"bad1"});
  // No error here means the cache did not stop it. The application refuses it again, but that
  // verdict never shows in the returned error.
  EXPECT_FALSE(p.mp->CheckTx(T("bad1"), nullptr, {}));

  // Listed: refused as cached, and the new sender is recorded.
  CheckAll(*p.mp, {"a"}, {1, "peer1"});
  // The duplicate is refused, yet peer 7 is added to the senders of the listed element, next to
  // peer 1.
  EXPECT_TRUE(p.mp->CheckTx(T("a"), nullptr, {7, "peer7"}).Is(ErrTxInCache()));
  ASSERT_TRUE(p.mp->TxsFront());
  EXPECT_TRUE(p.mp->TxsFront()->Value->HasSender(1));
  EXPECT_TRUE(p.mp->TxsFront()->Value->HasSender(7));

  // Committed: still cached, so refused.
  Commit(*p.mp, 1, {"a"});
  EXPECT_EQ(p.mp->Size(), 0);
  EXPECT_TRUE(p.mp->CheckTx(T("a"), nullptr, {}).Is(ErrTxInCache()));

  // A block's failed answer drops it from the cache.
  CheckAll(*p.mp, {"b"});
  // Block answers are matched to transactions by position, so this single nonzero code belongs to
  // "b". In contrast to "a" above, "b" can be sent again afterwards.
  std::vector<abci::types::ResponseDeliverTx> failed(1);
  failed[0].Code = 5;
  Commit(*p.mp, 2, {"b"}, failed);
  EXPECT_FALSE(p.mp->CheckTx(T("b"), nullptr, {}));

  // The connection's error comes back, and the transaction stays cached.
  auto conn = std::make_shared<ManualConn>();
  auto mp = NewCListMempool(TestConfig(), conn, 0);
  conn->SetError(errors::Error::New("connection lost"));
  EXPECT_EQ(mp->CheckTx(T("x"), nullptr, {}).Text(), "connection lost");
  // With the connection's error cleared, the next refusal can come only from the cache.
  conn->SetError({});
  EXPECT_TRUE(mp->CheckTx(T("x"), nullptr, {}).Is(ErrTxInCache()));
}

// A sender is recorded on the listed element. Until the first answer arrives there is no element,
// so the second peer is refused by the cache and leaves no trace.
TEST(CListMempoolTest, SecondSendBeforeTheAnswerRecordsNoSender) {
  auto conn = std::make_shared<ManualConn>();
  auto mp = NewCListMempool(TestConfig(), conn, 0);
  ASSERT_FALSE(mp->CheckTx(T("a"), nullptr, {1, "p1"}));
  EXPECT_TRUE(mp->CheckTx(T("a"), nullptr, {2, "p2"}).Is(ErrTxInCache()));
  // The first argument picks a waiting request by position, oldest first; the second is the
  // application's code, 0 for acceptance.
  conn->Answer(0, 0);
  ASSERT_EQ(Listed(*mp), std::vector<std::string>{"a"});
  EXPECT_TRUE(mp->TxsFront()->Value->HasSender(1));
  EXPECT_FALSE(mp->TxsFront()->Value->HasSender(2));
}

// Push returns true for a key the cache did not hold. Pushing a held key returns false but still
// refreshes its place, so eviction follows the last push and not the first.
TEST(CListMempoolTest, CacheForgetsTheLeastRecentlyPushed) {
  mapTxCache cache(2);
  const auto A = txKey(T("A")), B = txKey(T("B")), C = txKey(T("C"));
  EXPECT_TRUE(cache.Push(A));
  EXPECT_TRUE(cache.Push(B));
  EXPECT_FALSE(cache.Push(A));  // moves A to the back
  EXPECT_TRUE(cache.Push(C));   // forgets B
  // The cache holds A and C now. These two pushes leave A as the oldest, so the push of B that
  // follows succeeds and forgets A.
  EXPECT_FALSE(cache.Push(A));
  EXPECT_FALSE(cache.Push(C));
  EXPECT_TRUE(cache.Push(B));
  cache.Remove(B);
  EXPECT_TRUE(cache.Push(B));
  cache.Reset();
  EXPECT_TRUE(cache.Push(A));

  nopTxCache nop;
  EXPECT_TRUE(nop.Push(A));
  EXPECT_TRUE(nop.Push(A));

  // Without a cache a listed transaction that comes back is listed once.
  Pool p([](auto& c) { c.CacheSize = 0; });
  CheckAll(*p.mp, {"a", "a"});
  // One entry and 1 byte: a second listing of "a" would show as two entries and 2 bytes.
  EXPECT_EQ(Listed(*p.mp), std::vector<std::string>{"a"});
  EXPECT_EQ(p.mp->TxsBytes(), 1);
}

// The skip counter follows the flagged transactions still listed: five reaped gives 5, committing
// three of them leaves 2, and reaping t6 makes 3. A second reap with nothing new returns nothing.
TEST(CListMempoolTest, ReapsAndTheSkipCounter) {
  Pool p;
  CheckAll(*p.mp, {"t1", "t2", "t3", "t4", "t5"});
  EXPECT_EQ(Texts(p.mp->ReapMaxBytesMaxGas(-1, -1)), (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5"}));
  EXPECT_EQ(p.mp->Skip(), 5);
  EXPECT_TRUE(p.mp->ReapMaxBytesMaxGas(-1, -1).empty());
  Commit(*p.mp, 1, {"t1", "t2", "t3"});
  EXPECT_EQ(p.mp->Skip(), 2);
  CheckAll(*p.mp, {"t6"});
  EXPECT_EQ(Texts(p.mp->ReapMaxBytesMaxGas(-1, -1)), std::vector<std::string>{"t6"});
  EXPECT_EQ(p.mp->Skip(), 3);

  // Limits: each transaction of 2 bytes counts 4 bytes and 2 gas.
  struct Case {
    int64_t maxBytes, maxGas;
    std::vector<std::string> want;
  };
  // Zero is a real limit that admits nothing, while any negative value means no limit. At 11 bytes
  // two transactions use 8 and a third would need 12, so it stays out; at 5 gas two use 4 and a
  // third would need 6. In the case of 8 bytes and 6 gas the bytes stop the reap first, though the
  // gas would allow three.
  const std::vector<Case> cases{
      {-1, -1, {"a1", "a2", "a3"}},
      {0, -1, {}},
      {-1, 0, {}},
      {3, -1, {}},
      {4, -1, {"a1"}},
      {11, -1, {"a1", "a2"}},
      {12, -1, {"a1", "a2", "a3"}},
      {-1, 5, {"a1", "a2"}},
      {8, 6, {"a1", "a2"}},
      {-5, -7, {"a1", "a2", "a3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.maxBytes << " " << c.maxGas);
    Pool q;
    CheckAll(*q.mp, {"a1", "a2", "a3"});
    EXPECT_EQ(Texts(q.mp->ReapMaxBytesMaxGas(c.maxBytes, c.maxGas)), c.want);
    EXPECT_EQ(q.mp->Skip(), static_cast<int64_t>(c.want.size()));
  }
}

// ReapMaxTxs starts at the front of the list whether or not transactions were handed out, and
// leaves the flags alone. A negative maximum returns all five, and so does one above the list's
// length.
TEST(CListMempoolTest, ReapMaxTxsIgnoresTheSkipCounter) {
  Pool p;
  CheckAll(*p.mp, {"t1", "t2", "t3", "t4", "t5"});
  (void)p.mp->ReapMaxBytesMaxGas(-1, -1);
  struct Case {
    int max;
    size_t want;
  };
  for (const auto& c : std::vector<Case>{{0, 0}, {3, 3}, {-1, 5}, {7, 5}}) {
    const auto got = p.mp->ReapMaxTxs(c.max);
    ASSERT_EQ(got.size(), c.want) << c.max;
    if (c.want > 0) {
      EXPECT_EQ(S(got[0]), "t1");
    }
  }
  EXPECT_EQ(p.mp->Skip(), 5);
}

// A block may commit transactions this node never handed out, and a
// recheck may remove ones it did: each remaining transaction is still
// handed out exactly once.
TEST(CListMempoolTest, HandedOutFlagSurvivesForeignCommitsAndRecheckRemovals) {
  Pool p;
  CheckAll(*p.mp, {"t1", "t2", "t3", "t4", "t5"});
  // Each transaction counts 4 bytes, so a limit of 8 hands out exactly two.
  EXPECT_EQ(Texts(p.mp->ReapMaxBytesMaxGas(8, -1)), (std::vector<std::string>{"t1", "t2"}));
  // Another validator's event carried t3 and t4; the block holds t1 too.
  Commit(*p.mp, 1, {"t1", "t3", "t4"});
  EXPECT_EQ(p.mp->Skip(), 1) << "t2 is still out";
  EXPECT_EQ(Texts(p.mp->ReapMaxBytesMaxGas(-1, -1)), std::vector<std::string>{"t5"});
  EXPECT_TRUE(p.mp->ReapMaxBytesMaxGas(-1, -1).empty());
  // A block of foreign transactions only.
  CheckAll(*p.mp, {"t6", "t7"});
  // Here x1 was never listed and t7 was never handed out, so neither may lower the counter. It
  // stays at 2 for t2 and t5, and reaping t6 makes it 3.
  Commit(*p.mp, 2, {"x1", "t7"});
  EXPECT_EQ(Texts(p.mp->ReapMaxBytesMaxGas(-1, -1)), std::vector<std::string>{"t6"});
  EXPECT_EQ(p.mp->Skip(), 3);

  // Recheck removes a handed-out one; the new transaction is not hidden.
  Pool r([](auto& c) { c.Recheck = true; });
  CheckAll(*r.mp, {"a", "b", "c"});
  EXPECT_EQ(r.mp->ReapMaxBytesMaxGas(-1, -1).size(), 3u);
  CheckAll(*r.mp, {"d"});
  r.app->Refuse("b");
  Commit(*r.mp, 1, {"zzz"});  // nothing of ours committed; the recheck drops b
  EXPECT_EQ(Listed(*r.mp), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(r.mp->Skip(), 2);
  // Skipping by position would fail here: passing over the three first handed out would step past
  // "a", "c" and also "d". The flag on each transaction keeps "d" visible.
  EXPECT_EQ(Texts(r.mp->ReapMaxBytesMaxGas(-1, -1)), std::vector<std::string>{"d"});
  EXPECT_FALSE(r.mp->CheckTx(T("b"), nullptr, {})) << "the recheck dropped it from the cache";
}

// The signal carries one value per height however many transactions arrive, and a block that
// leaves transactions behind raises it again. Both settings are run because this must hold whether
// or not the remainder is rechecked.
TEST(CListMempoolTest, TxsAvailableSignal) {
  for (bool recheck : {false, true}) {
    SCOPED_TRACE(recheck ? "recheck" : "no recheck");
    Pool p([&](auto& c) { c.Recheck = recheck; });
    EXPECT_FALSE(p.mp->TxsAvailable().has_value());
    p.mp->EnableTxsAvailable();
    auto ch = *p.mp->TxsAvailable();
    CheckAll(*p.mp, {"a", "b"});
    EXPECT_TRUE(ch.TryReceive().has_value());
    EXPECT_FALSE(ch.TryReceive().has_value()) << "once until the next block";
    CheckAll(*p.mp, {"c"});
    EXPECT_FALSE(ch.TryReceive().has_value());
    Commit(*p.mp, 1, {"a"});
    EXPECT_TRUE(ch.TryReceive().has_value()) << "raised again after the block";
    Commit(*p.mp, 2, {"b", "c"});
    EXPECT_FALSE(ch.TryReceive().has_value()) << "nothing left";
  }
}

// Flush has to clear the listing, the byte count, the skip counter and the cache together. A
// counter left at 3 would no longer match an empty list, and a cache left full would refuse the
// same transactions when they return.
TEST(CListMempoolTest, FlushResetsEverything) {
  Pool p;
  CheckAll(*p.mp, {"t1", "t2", "t3"});
  (void)p.mp->ReapMaxBytesMaxGas(-1, -1);
  p.mp->Flush();
  EXPECT_EQ(p.mp->Size(), 0);
  EXPECT_EQ(p.mp->TxsBytes(), 0);
  EXPECT_EQ(p.mp->Skip(), 0);
  EXPECT_EQ(p.mp->TxsFront(), nullptr);
  CheckAll(*p.mp, {"t1", "t2", "t3"});  // the cache forgot them
  EXPECT_EQ(Texts(p.mp->ReapMaxBytesMaxGas(-1, -1)).size(), 3u);
}

TEST(CListMempoolTest, WriteAheadLogHoldsEveryTransactionPastTheCache) {
  // Declared before the pool, so the directory is destroyed after the pool that logs into it.
  testsupport::TempDir home;
  Pool p([&](auto& c) {
    c.RootDir = home.path();
    c.WalPath = "data/mempool.wal";
  });
  p.mp->InitWAL();
  CheckAll(*p.mp, {"one", "bad two", "three"});
  // A duplicate stops at the cache and adds no line, whereas "bad two" is logged although the
  // application refuses it.
  EXPECT_TRUE(p.mp->CheckTx(T("one"), nullptr, {}).Is(ErrTxInCache()));
  p.mp->CloseWAL();
  p.mp->CloseWAL();           // harmless
  CheckAll(*p.mp, {"four"});  // not logged: closed
  auto text = os::ReadFile(home.path() + "/data/mempool.wal/wal");
  ASSERT_FALSE(text.err) << text.err.Text();
  EXPECT_EQ(std::string(text.value.begin(), text.value.end()), "one\nbad two\nthree\n");
  struct stat st{};
  ASSERT_EQ(::stat((home.path() + "/data/mempool.wal").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: the log's directory is open to its
  // owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A directory or a file that cannot be made is fatal.
  home.Write("file", "x");
  home.Write("walled/wal/inside", "x");  // "wal" is a directory
  struct Case {
    std::string walPath, panic;
  };
  for (const auto& c :
       std::vector<Case>{{"file", "Error ensuring WAL dir: "}, {"walled", "Error opening WAL file: "}}) {
    Pool q([&](auto& cfg) {
      cfg.RootDir = home.path();
      cfg.WalPath = c.walPath;
    });
    EXPECT_TRUE(testsupport::PanicsWith([&] { q.mp->InitWAL(); }, c.panic));
  }
}

// Flush while answers are still coming: the listing stays consistent.
TEST(CListMempoolTest, FlushDuringAnswersKeepsTheListingConsistent) {
  auto conn = std::make_shared<ManualConn>();
  auto mp = NewCListMempool(TestConfig(), conn, 0);
  mp->EnableTxsAvailable();
  for (int i = 0; i < 400; ++i) ASSERT_FALSE(mp->CheckTx(T("tx" + std::to_string(i)), nullptr, {}));
  std::atomic<bool> done{false};
  // The answers take only the inner mutex while Flush also holds the pool lock, so the two threads
  // really interleave on the listing.
  std::thread answers([&] {
    while (conn->Pending() > 0) conn->Answer(0, 0);
    done = true;
  });
  while (!done) mp->Flush();
  // The last answers may land after the final Flush of the loop, so the list need not be empty.
  // Once the thread has ended nothing changes any more, and the counters can be compared with the
  // list itself.
  answers.join();
  int64_t bytes = 0;
  for (const auto& tx : Listed(*mp)) bytes += static_cast<int64_t>(tx.size());
  EXPECT_EQ(mp->TxsBytes(), bytes);
  EXPECT_EQ(static_cast<int>(Listed(*mp).size()), mp->Size());
  mp->Flush();
  EXPECT_EQ(mp->TxsBytes(), 0);
}

// A mempool holding "a", "b" and "c" whose recheck after block 1 has begun:
// three answers are awaited on conn.
auto StartRecheckOfThree(const std::shared_ptr<ManualConn>& conn) {
  auto cfg = TestConfig();
  cfg->Recheck = true;
  auto mp = NewCListMempool(cfg, conn, 0);
  for (const char* tx : {"a", "b", "c"}) EXPECT_FALSE(mp->CheckTx(T(tx), nullptr, {}));
  // Completes the three first checks, so that the transactions are listed before the block; a
  // recheck only covers listed ones.
  static_cast<void>(conn->FlushSync());
  mp->Lock();
  // The block holds nothing of this pool, so all three transactions remain and are sent for
  // recheck.
  EXPECT_FALSE(mp->Update(1, Block({"zzz"}), OkResponses(1), nullptr, nullptr));
  mp->Unlock();
  return mp;
}

TEST(CListMempoolTest, FlushEndsARunningRecheck) {
  auto conn = std::make_shared<ManualConn>();
  auto mp = StartRecheckOfThree(conn);
  ASSERT_EQ(mp->Size(), 3);
  ASSERT_TRUE(mp->Rechecking());
  ASSERT_EQ(conn->Pending(), 3u);
  conn->Answer(0, 1);  // "a" is no longer valid
  EXPECT_EQ(Listed(*mp), (std::vector<std::string>{"b", "c"}));

  mp->Flush();
  EXPECT_FALSE(mp->Rechecking());
  // These answers belong to "b" and "c", whose recheck Flush has ended. They must neither panic
  // nor touch the empty list.
  conn->Answer(0, 1);  // late answers about flushed transactions
  conn->Answer(0, 1);
  EXPECT_EQ(mp->Size(), 0);
  EXPECT_EQ(mp->TxsBytes(), 0);
  // A new transaction's first answer finds no recheck.
  ASSERT_FALSE(mp->CheckTx(T("d"), nullptr, {}));
  conn->Answer(0, 0);
  EXPECT_EQ(Listed(*mp), std::vector<std::string>{"d"});
  // A reap waits while a recheck is marked as running; had Flush left that mark set, this call
  // would never return.
  EXPECT_TRUE(mp->ReapMaxTxs(-1).size() == 1u) << "no reap waits for an ended recheck";
}

// A reap during a recheck waits for its last answer and is woken by it:
// what it hands out is what the recheck left.
TEST(CListMempoolTest, AReapWaitsForTheRunningRecheckAndWakesAtItsEnd) {
  auto conn = std::make_shared<ManualConn>();
  auto mp = StartRecheckOfThree(conn);
  ASSERT_TRUE(mp->Rechecking());
  // The reap needs its own thread because it waits with the pool lock held. The answers below can
  // still be delivered from here, since they never take that lock.
  auto reaped = std::async(std::launch::async, [&] { return mp->ReapMaxBytesMaxGas(-1, -1); });
  conn->Answer(0, 1);  // "a" is no longer valid
  conn->Answer(0, 0);
  // Two of three answers are in, so the reap must still wait. A slow thread start also reads as a
  // timeout, so this check cannot fail by chance.
  EXPECT_EQ(reaped.wait_for(50ms), std::future_status::timeout) << "reaped before the recheck ended";
  conn->Answer(0, 0);
  ASSERT_EQ(reaped.wait_for(10s), std::future_status::ready) << "the recheck's end woke no reap";
  std::vector<std::string> got;
  for (const auto& tx : reaped.get().items) got.emplace_back(tx.bytes.begin(), tx.bytes.end());
  EXPECT_EQ(got, (std::vector<std::string>{"b", "c"}));
}

// Recheck answers are matched to the list by a cursor, so they have to come in request order. Both
// ways of breaking that order must panic rather than apply a verdict to the wrong transaction.
TEST(CListMempoolTest, MisorderedAnswersAreFatal) {
  auto cfg = TestConfig();
  cfg->Recheck = true;
  {
    auto conn = std::make_shared<ManualConn>();
    auto mp = NewCListMempool(cfg, conn, 0);
    for (const char* tx : {"a", "b"}) ASSERT_FALSE(mp->CheckTx(T(tx), nullptr, {}));
    static_cast<void>(conn->FlushSync());
    Commit(*mp, 1, {"zzz"});
    ASSERT_EQ(conn->Pending(), 2u);
    // The cursor stands on "a" while the answer for "b" comes first; the message shows both as hex
    // bytes, 61 and 62.
    EXPECT_TRUE(testsupport::PanicsWith(
        [&] { conn->Answer(1, 0); }, "Unexpected tx response from proxy during recheck\nExpected 61, got 62"));
  }
  {
    auto conn = std::make_shared<ManualConn>();
    auto mp = NewCListMempool(cfg, conn, 0);
    ASSERT_FALSE(mp->CheckTx(T("a"), nullptr, {}));
    conn->Answer(0, 0);
    ASSERT_FALSE(mp->CheckTx(T("late"), nullptr, {}));  // its answer will come after the recheck's
    mp->Lock();
    ASSERT_FALSE(mp->Update(1, Block({"zzz"}), OkResponses(1), nullptr, nullptr));
    mp->Unlock();
    // The first check of "late" is still waiting ahead of the recheck of "a", so answering it
    // delivers a first-check answer while the recheck cursor is set.
    ASSERT_EQ(conn->TypeAt(0), abci::types::CheckTxType::New);
    EXPECT_TRUE(testsupport::PanicsWith([&] { conn->Answer(0, 0); }, "recheck cursor is not nil in reqResCb"));
  }
}

// Update pairs each transaction with the answer at the same position, so unequal counts are a
// caller's mistake and panic instead of returning an error.
TEST(CListMempoolTest, UpdateWithMismatchedAnswersIsAProgrammingFault) {
  Pool p;
  EXPECT_TRUE(testsupport::PanicsWith(
      [&] { (void)p.mp->Update(1, Block({"a", "b"}), OkResponses(1), nullptr, nullptr); }, "2 transactions but 1"));
}

TEST(CListMempoolTest, MetricsOnTheRegistry) {
  // Process-wide families: compare with what earlier runs left.
  auto m = PrometheusMetrics("mptest", {"chain_id", "test-chain"});
  const double failed0 = m.FailedTxs->Value(), rechecks0 = m.RecheckTimes->Value();
  const uint64_t observed0 = m.TxSizeBytes->Snap().count;
  Pool p([](auto& c) { c.Recheck = true; }, {WithMetrics(m)});
  CheckAll(*p.mp, {"aaa", "bad", "bb"});
  // The size is a current value and is compared outright; the running totals are compared by their
  // difference from the start. "bad" counts as failed and is not observed in the size histogram,
  // which gains only "aaa" and "bb".
  EXPECT_EQ(m.Size->Value(), 2);
  EXPECT_EQ(m.FailedTxs->Value() - failed0, 1);
  EXPECT_EQ(m.TxSizeBytes->Snap().count - observed0, 2u);
  Commit(*p.mp, 1, {"aaa"});
  // After the block only "bb" is left to recheck, so the total rises by one.
  EXPECT_EQ(m.RecheckTimes->Value() - rechecks0, 1);
  EXPECT_EQ(m.Size->Value(), 1);
  const std::string page = metrics::DefaultRegistry().Exposition();
  EXPECT_NE(page.find("# HELP mptest_mempool_size Size of the mempool (number of uncommitted transactions)."),
            std::string::npos);
  EXPECT_NE(page.find("# HELP mptest_mempool_recheck_times Number of times transactions are rechecked in the mempool."),
            std::string::npos);
  EXPECT_NE(page.find("mptest_mempool_failed_txs{chain_id=\"test-chain\"}"), std::string::npos) << page;
  // The bounds grow by a factor of 3 from 1, so the seventeenth is 3^16 = 43046721.
  EXPECT_NE(
      page.find("mptest_mempool_tx_size_bytes_bucket{chain_id=\"test-chain\",le=\"43046721\"}"), std::string::npos)
      << "17 buckets, the last 3^16";
}

}  // namespace
}  // namespace zyx::vestragraph::mempool
