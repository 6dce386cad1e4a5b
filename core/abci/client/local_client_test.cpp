#include "core/abci/client/local_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

#include "core/abci/client/socket_client.h"
#include "core/abci/client/variants.h"
#include "core/abci/testserver/server.h"
#include "core/abci/types/framing.h"
#include "core/abci/types/test_util.h"
#include "libs/amino/json/json.h"

namespace zyx::abci::client {
namespace {

// Counts its calls without a lock of its own and notes when two overlap.
class CountingApp : public types::BaseApplication {
 public:
  types::ResponseInfo Info(types::RequestInfo req) override {
    Enter();
    types::ResponseInfo res;
    res.Data = "calls " + std::to_string(calls);
    res.Version = req.Version;
    Leave();
    return res;
  }
  types::ResponseCheckTx CheckTx(types::RequestCheckTx req) override {
    Enter();
    types::ResponseCheckTx res;
    res.Code = req.Tx && !req.Tx->empty() ? (*req.Tx)[0] : 0;
    Leave();
    return res;
  }
  types::ResponseQuery Query(types::RequestQuery req) override {
    if (req.Path == "/throw") throw std::runtime_error("query failed");
    Enter();
    Leave();
    return {};
  }
  types::ResponseCommit Commit() override {
    Enter();
    types::ResponseCommit res;
    res.Data = std::vector<uint8_t>{1};
    Leave();
    return res;
  }

  int calls = 0;  // plain on purpose: the shared lock must guard it
  std::atomic<int> overlaps{0};

 private:
  void Enter() {
    if (active_.fetch_add(1) != 0) overlaps.fetch_add(1);
    ++calls;
    for (int i = 0; i < 20; ++i) std::this_thread::yield();  // widen the window for an overlap
  }
  void Leave() { active_.fetch_sub(1); }
  std::atomic<int> active_{0};
};

TEST(LocalClient, TwoClientsOfOneLockNeverOverlapInTheApplication) {
  auto app = std::make_shared<CountingApp>();
  auto mtx = std::make_shared<std::mutex>();
  ClientPtr a = NewLocalClient(mtx, app);
  ClientPtr b = NewLocalClient(mtx, app);
  constexpr int kCalls = 2000;
  std::thread ta([&] {
    for (int i = 0; i < kCalls; ++i) a->CheckTxAsync({});
  });
  std::thread tb([&] {
    for (int i = 0; i < kCalls; ++i) EXPECT_FALSE(b->InfoSync({}).err);
  });
  ta.join();
  tb.join();
  EXPECT_EQ(app->overlaps.load(), 0);
  EXPECT_EQ(app->calls, 2 * kCalls);
}

TEST(LocalClient, AsyncRecordsAreCompleteAndCallbackRunsUnderTheLock) {
  auto app = std::make_shared<CountingApp>();
  auto mtx = std::make_shared<std::mutex>();
  ClientPtr cli = NewLocalClient(mtx, app);  // never started: calls work all the same

  std::vector<std::string> seen;
  bool lock_held = false;
  cli->SetResponseCallback([&](const RequestPtr& req, const ResponsePtr& res) {
    lock_held = !mtx->try_lock();
    if (!lock_held) mtx->unlock();
    seen.push_back(RequestKind(*req) + " " + ResponseKind(*res));
  });

  types::RequestCheckTx tx;
  tx.Tx = std::vector<uint8_t>{4};
  auto rr = cli->CheckTxAsync(tx);
  rr->Wait();  // returns at once
  EXPECT_TRUE(rr->IsDone());
  EXPECT_EQ(PayloadOf<types::ResponseCheckTx>(*rr->Response())->Code, 4u);
  EXPECT_TRUE(lock_held);
  bool ran = false;
  rr->SetCallback([&](const ResponsePtr&) { ran = true; });
  EXPECT_TRUE(ran);

  // Echo never reaches the application; the callback sees the same text.
  const int before = app->calls;
  auto echo = cli->EchoAsync("same text");
  EXPECT_EQ(app->calls, before);
  EXPECT_EQ(PayloadOf<types::ResponseEcho>(*echo->Response())->Message, "same text");

  // Flush: complete, no response, no callback.
  auto flush = cli->FlushAsync();
  flush->Wait();
  EXPECT_TRUE(flush->IsDone());
  EXPECT_FALSE(flush->Response());
  EXPECT_TRUE(std::holds_alternative<types::Request_Flush>(flush->Request()->value));

  auto commit = cli->CommitAsync();
  EXPECT_EQ(PayloadOf<types::ResponseCommit>(*commit->Response())->Data, std::vector<uint8_t>{1});

  EXPECT_EQ(seen, (std::vector<std::string>{
                      "*types.Request_CheckTx *types.Response_CheckTx", "*types.Request_Echo *types.Response_Echo",
                      "*types.Request_Commit *types.Response_Commit"}));
  // The Sync forms run no callback.
  seen.clear();
  types::RequestInfo info;
  info.Version = "v9";
  auto res = cli->InfoSync(info);
  ASSERT_TRUE(res.value);
  EXPECT_FALSE(res.err);
  EXPECT_EQ(res.value->Version, "v9");
  EXPECT_EQ(cli->EchoSync("e").value->Message, "e");
  EXPECT_FALSE(cli->FlushSync());
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(cli->Error());
}

TEST(LocalClient, WithoutACallbackRecordsStillComplete) {
  ClientPtr cli = NewLocalClient(nullptr, std::make_shared<types::BaseApplication>());
  for (const auto& rr : {cli->InfoAsync({}), cli->SetOptionAsync({}), cli->DeliverTxAsync({}), cli->QueryAsync({}),
                         cli->InitChainAsync({}), cli->BeginBlockAsync({}), cli->EndBlockAsync({})}) {
    rr->Wait();
    EXPECT_TRUE(rr->IsDone());
    ASSERT_TRUE(rr->Response());
    EXPECT_TRUE(ResMatchesReq(*rr->Request(), *rr->Response()));
  }
  EXPECT_TRUE(cli->DeliverTxSync({}).value);
  EXPECT_TRUE(cli->EndBlockSync({}).value);
  EXPECT_FALSE(cli->Start());
  EXPECT_FALSE(cli->Stop());
  EXPECT_TRUE(cli->QuerySync({}).value);  // after Stop as before
}

TEST(LocalClient, AnApplicationFailureReleasesTheSharedLock) {
  auto app = std::make_shared<CountingApp>();
  auto mtx = std::make_shared<std::mutex>();
  ClientPtr a = NewLocalClient(mtx, app);
  ClientPtr b = NewLocalClient(mtx, app);
  types::RequestQuery q;
  q.Path = "/throw";
  EXPECT_THROW((void)a->QuerySync(q), std::runtime_error);
  EXPECT_THROW(a->QueryAsync(q), std::runtime_error);
  EXPECT_TRUE(b->CommitSync().value);  // would block for ever on a held lock
}

// Answers every call with a record of random content made from `seed`
// (the same record for the same seed), empty byte strings included at any
// depth.
class RandomAnswersApp final : public types::BaseApplication {
 public:
  types::ResponseInfo Info(types::RequestInfo) override { return Random<types::ResponseInfo>(); }
  types::ResponseSetOption SetOption(types::RequestSetOption) override { return Random<types::ResponseSetOption>(); }
  types::ResponseDeliverTx DeliverTx(types::RequestDeliverTx) override { return Random<types::ResponseDeliverTx>(); }
  types::ResponseCheckTx CheckTx(types::RequestCheckTx) override { return Random<types::ResponseCheckTx>(); }
  types::ResponseQuery Query(types::RequestQuery) override { return Random<types::ResponseQuery>(); }
  types::ResponseCommit Commit() override { return Random<types::ResponseCommit>(); }
  types::ResponseInitChain InitChain(types::RequestInitChain) override { return Random<types::ResponseInitChain>(); }
  types::ResponseBeginBlock BeginBlock(types::RequestBeginBlock) override {
    return Random<types::ResponseBeginBlock>();
  }
  types::ResponseEndBlock EndBlock(types::RequestEndBlock) override { return Random<types::ResponseEndBlock>(); }

  std::atomic<uint64_t> seed{0};

 private:
  template <class R>
  R Random() {
    R res;
    types::testutil::RandomFiller(seed.load()).Fill(res);
    return res;
  }
};

// The answer in the node's JSON form, which writes none as null and empty
// bytes as "".
template <class R>
std::string JSONOf(const R& r) {
  static const amino::Codec cdc;
  auto text = amino::json::MarshalJSON(cdc, r);
  return text.err ? "fails: " + text.err.Text() : text.value;
}
template <class R>
std::string JSONOf(const SyncResult<R>& r) {
  if (r.err) return "fails: " + r.err.Text();
  return r.value ? JSONOf(*r.value) : "no answer";
}

// The answer of an Async call once the client has sent it on.
std::string JSONOfAsync(Client& c, const ReqResPtr& rr) {
  if (auto err = c.FlushSync()) return "fails: " + err.Text();
  rr->Wait();
  const ResponsePtr res = rr->Response();
  if (!res) return "no answer";
  if (const auto* r = res->GetCheckTx()) return JSONOf(*r);
  if (const auto* r = res->GetDeliverTx()) return JSONOf(*r);
  return "another kind: " + ResponseKind(*res);
}

// An in-process application's answers read exactly as the same answers
// read after the socket: its empty byte strings (which the wire carries as
// none) come back as none at any depth, and nothing else of the answer
// changes.
TEST(LocalClient, AnswersReadAsOverTheSocket) {
  auto app = std::make_shared<RandomAnswersApp>();
  ClientPtr local = NewLocalClient(nullptr, app);
  testserver::Server server(app);
  ASSERT_FALSE(server.Start());
  ClientPtr socket = NewSocketClient(server.Addr(), true);
  ASSERT_FALSE(socket->Start());

  using Call = std::string (*)(Client&);
  const struct {
    const char* name;
    Call call;
  } calls[] = {
      {"Info", [](Client& c) { return JSONOf(c.InfoSync({})); }},
      {"SetOption", [](Client& c) { return JSONOf(c.SetOptionSync({})); }},
      {"DeliverTx", [](Client& c) { return JSONOf(c.DeliverTxSync({})); }},
      {"CheckTx", [](Client& c) { return JSONOf(c.CheckTxSync({})); }},
      {"Query", [](Client& c) { return JSONOf(c.QuerySync({})); }},
      {"Commit", [](Client& c) { return JSONOf(c.CommitSync()); }},
      {"InitChain", [](Client& c) { return JSONOf(c.InitChainSync({})); }},
      {"BeginBlock", [](Client& c) { return JSONOf(c.BeginBlockSync({})); }},
      {"EndBlock", [](Client& c) { return JSONOf(c.EndBlockSync({})); }},
      {"DeliverTxAsync", [](Client& c) { return JSONOfAsync(c, c.DeliverTxAsync({})); }},
      {"CheckTxAsync", [](Client& c) { return JSONOfAsync(c, c.CheckTxAsync({})); }},
  };
  for (uint64_t seed = 1; seed <= 150; ++seed) {
    app->seed = seed;
    for (const auto& c : calls) {
      const std::string over_socket = c.call(*socket);
      ASSERT_EQ(c.call(*local), over_socket) << c.name << ", seed " << seed;
    }
  }
  ASSERT_FALSE(socket->Stop());
  server.Stop();
}

// Where a record holds byte strings, at any depth, and whether each is
// there: "-" for none, its length for one (empty included). Nothing else.
template <class M>
void BytesShape(std::string& out, const M& m) {
  using protowire::detail::IsOneof;
  using protowire::detail::IsOptional;
  using protowire::detail::IsRecordVector;
  if constexpr (std::is_same_v<M, protowire::Bytes>) {
    out += m ? std::to_string(m->size()) + " " : "- ";
  } else if constexpr (record::IsRecord<M>) {
    out += "{";
    record::ForEachField<M>([&](const auto& f) { BytesShape(out, f.Get(m)); });
    out += "}";
  } else if constexpr (IsOptional<M>::value) {
    if constexpr (record::IsRecord<typename M::value_type>) {
      if (m) BytesShape(out, *m);
    }
  } else if constexpr (IsRecordVector<M>::value) {
    for (const auto& e : m) BytesShape(out, e);
  } else if constexpr (IsOneof<M>::value) {
    std::visit(
        [&](const auto& w) {
          if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(w)>, std::monostate>) BytesShape(out, w);
        },
        static_cast<const typename M::Base&>(m));
  }
}

// Notes each request it is given: its encoding and where it holds bytes.
class RecordingApp final : public types::BaseApplication {
 public:
  types::ResponseInfo Info(types::RequestInfo req) override { return Note(req), types::ResponseInfo(); }
  types::ResponseSetOption SetOption(types::RequestSetOption req) override {
    return Note(req), types::ResponseSetOption();
  }
  types::ResponseDeliverTx DeliverTx(types::RequestDeliverTx req) override {
    return Note(req), types::ResponseDeliverTx();
  }
  types::ResponseCheckTx CheckTx(types::RequestCheckTx req) override { return Note(req), types::ResponseCheckTx(); }
  types::ResponseQuery Query(types::RequestQuery req) override { return Note(req), types::ResponseQuery(); }
  types::ResponseInitChain InitChain(types::RequestInitChain req) override {
    return Note(req), types::ResponseInitChain();
  }
  types::ResponseBeginBlock BeginBlock(types::RequestBeginBlock req) override {
    return Note(req), types::ResponseBeginBlock();
  }
  types::ResponseEndBlock EndBlock(types::RequestEndBlock req) override { return Note(req), types::ResponseEndBlock(); }

  // What the last call was given.
  std::string Last() {
    std::lock_guard<std::mutex> lk(mu_);
    return last_;
  }

 private:
  template <class R>
  void Note(const R& req) {
    std::string seen;
    BytesShape(seen, req);
    auto wire = req.Marshal();
    seen += wire.err ? " fails: " + wire.err.Text() : " " + types::testutil::ToHex(wire.value);
    std::lock_guard<std::mutex> lk(mu_);
    last_ = std::move(seen);
  }
  std::mutex mu_;
  std::string last_;
};

// A request of random content made from `seed` (the same for the same seed).
template <class R>
R Made(uint64_t seed, R req) {
  types::testutil::RandomFiller(seed).Fill(req);
  return req;
}

// Once an Async call has been answered.
void Await(Client& c, const ReqResPtr& rr) {
  ASSERT_FALSE(c.FlushSync());
  rr->Wait();
}

// An in-process application is given the requests the socket would give
// it: a request's empty byte strings (the wire carries them as none) reach
// it as none at any depth, and nothing else of the request changes, for
// requests of random content made from the same seed on both sides.
TEST(LocalClient, RequestsReachTheApplicationAsOverTheSocket) {
  auto app = std::make_shared<RecordingApp>();
  ClientPtr local = NewLocalClient(nullptr, app);
  testserver::Server server(app);
  ASSERT_FALSE(server.Start());
  ClientPtr socket = NewSocketClient(server.Addr(), true);
  ASSERT_FALSE(socket->Start());

  using Call = void (*)(Client&, uint64_t);
  const struct {
    const char* name;
    Call call;
  } calls[] = {
      {"Info", [](Client& c, uint64_t s) { (void)c.InfoSync(Made(s, types::RequestInfo())); }},
      {"SetOption", [](Client& c, uint64_t s) { (void)c.SetOptionSync(Made(s, types::RequestSetOption())); }},
      {"DeliverTx", [](Client& c, uint64_t s) { (void)c.DeliverTxSync(Made(s, types::RequestDeliverTx())); }},
      {"CheckTx", [](Client& c, uint64_t s) { (void)c.CheckTxSync(Made(s, types::RequestCheckTx())); }},
      {"Query", [](Client& c, uint64_t s) { (void)c.QuerySync(Made(s, types::RequestQuery())); }},
      {"InitChain", [](Client& c, uint64_t s) { (void)c.InitChainSync(Made(s, types::RequestInitChain())); }},
      {"BeginBlock", [](Client& c, uint64_t s) { (void)c.BeginBlockSync(Made(s, types::RequestBeginBlock())); }},
      {"EndBlock", [](Client& c, uint64_t s) { (void)c.EndBlockSync(Made(s, types::RequestEndBlock())); }},
      {"DeliverTxAsync", [](Client& c, uint64_t s) { Await(c, c.DeliverTxAsync(Made(s, types::RequestDeliverTx()))); }},
      {"CheckTxAsync", [](Client& c, uint64_t s) { Await(c, c.CheckTxAsync(Made(s, types::RequestCheckTx()))); }},
  };
  for (uint64_t seed = 1; seed <= 150; ++seed) {
    for (const auto& c : calls) {
      c.call(*socket, seed);
      const std::string over_socket = app->Last();
      c.call(*local, seed);
      ASSERT_EQ(app->Last(), over_socket) << c.name << ", seed " << seed;
    }
  }
  // The bytes that are there still are, empty or not.
  types::RequestDeliverTx tx;
  tx.Tx = std::vector<uint8_t>{7};
  (void)local->DeliverTxSync(tx);
  EXPECT_EQ(app->Last().substr(0, 4), "{1 }");
  ASSERT_FALSE(socket->Stop());
  server.Stop();
}

}  // namespace
}  // namespace zyx::abci::client
