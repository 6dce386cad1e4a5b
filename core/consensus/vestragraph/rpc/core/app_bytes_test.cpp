// The routes whose answers carry the application's bytes, over real HTTP
// and websocket connections on 127.0.0.1: the same answers whether the node
// reaches its application in-process or over the ABCI socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/abci/client/local_client.h"
#include "core/abci/client/socket_client.h"
#include "core/abci/testserver/server.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"
#include "core/consensus/vestragraph/rpc/core/ws_client_test.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/txindex/indexer_service.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"

namespace zyx::vestragraph::rpc::core {
namespace {

namespace cv = ::zyx::vestragraph::types;
using testing_support::DialWS;
using testing_support::kBg;
using testing_support::NextResponse;
using testing_support::Query;
using testnode::T;
using testnode::TestNode;

// One HTTP exchange on a kept-alive connection to 127.0.0.1 of a raw
// socket: the requests go out in one write, then their answers are read
// (each the head and Content-Length bytes of body).
struct RawConn {
  int fd = -1;
  std::string pending;
  explicit RawConn(const std::string& addr) {
    const uint16_t port = static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) ADD_FAILURE() << "connect";
  }
  ~RawConn() { ::close(fd); }
  static std::string Post(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: node\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  static std::string Get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: node\r\n\r\n"; }
  // A JSON-RPC body is posted, a target ("/...") got.
  static std::string Request(const std::string& q) { return q[0] == '/' ? Get(q) : Post(q); }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // The next answer's head (its Date and X-Server-Time lines left out) and
  // body; empty when the connection ends first.
  std::pair<std::string, std::string> Next() {
    while (true) {
      const size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t at = pending.find("Content-Length: ");
        const size_t n = at < end ? std::stoul(pending.substr(at + 16)) : 0;
        if (pending.size() >= end + 4 + n) {
          std::string head = pending.substr(0, end), body = pending.substr(end + 4, n);
          pending.erase(0, end + 4 + n);
          for (const std::string stamp : {"\r\nDate: ", "\r\nX-Server-Time: "}) {
            const size_t s = head.find(stamp);
            if (s != std::string::npos) head.erase(s, head.find("\r\n", s + 2) - s);
          }
          return {head, body};
        }
      }
      char buf[4096];
      const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) return {};
      pending.append(buf, static_cast<size_t>(got));
    }
  }
};

// A node whose queries and info calls go to its application over the ABCI
// socket client (they are answered later, on the client's reading thread),
// in the JSON-RPC form and the URI form, answers each exactly as a node
// that waits for the same client on the request's thread, and as one whose
// client calls the application in-process; its pipelined requests are
// answered in order; and once the application is gone each is answered
// with the error.
TEST(RPCServer, QueriesOverTheSocketClientAnswerAsInProcessOnesDo) {
  TestNode local;
  local.StartServers();
  TestNode remote;
  abci::testserver::Server app(remote.app);
  ASSERT_FALSE(app.Start());
  auto socket_client = abci::client::NewSocketClient(app.Addr(), true);
  ASSERT_FALSE(socket_client->Start());
  remote.env->ProxyAppQuery = proxy::NewAppConnQuery(socket_client);
  remote.StartServers();
  // The same client called the way a handler that waits calls it: every
  // answer made on the request's own thread.
  struct CalledInPlace final : proxy::AppConnQuery {
    proxy::AppConnQueryPtr inner;
    abci::client::SyncResult<abci::types::ResponseEcho> EchoSync(const std::string& msg) override {
      return inner->EchoSync(msg);
    }
    errors::Error Error() const override { return inner->Error(); }
    abci::client::SyncResult<abci::types::ResponseInfo> InfoSync(const abci::types::RequestInfo& req) override {
      return inner->InfoSync(req);
    }
    abci::client::SyncResult<abci::types::ResponseQuery> QuerySync(const abci::types::RequestQuery& req) override {
      return inner->QuerySync(req);
    }
  };
  TestNode in_place;
  auto called = std::make_shared<CalledInPlace>();
  called->inner = remote.env->ProxyAppQuery;
  in_place.env->ProxyAppQuery = called;
  in_place.StartServers();

  const std::string queries[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"abci_query","params":{"data":"6E616D65"}})",
      R"({"jsonrpc":"2.0","id":"q","method":"abci_query","params":{"path":"/store","data":"6E6F6E65","height":"1"}})",
      R"({"jsonrpc":"2.0","id":2,"method":"abci_query","params":["","6E616D65","0",true]})",
      R"({"jsonrpc":"2.0","id":3,"method":"abci_query"})",
      R"({"jsonrpc":"2.0","id":4,"method":"abci_query","params":{"data":"zz"}})",
      R"([{"jsonrpc":"2.0","id":5,"method":"abci_query","params":{"data":"6E616D65"}},{"jsonrpc":"2.0","id":6,"method":"health"}])",
      R"({"jsonrpc":"2.0","id":8,"method":"abci_info"})",
      R"({"jsonrpc":"2.0","id":9,"method":"abci_info","params":{}})",
      "/abci_query?data=0x6E616D65",
      "/abci_query?path=%22%2Fstore%22&data=0x6E6F6E65&height=1",
      "/abci_query?data=0x6E616D65&prove=true",
      "/abci_query",
      "/abci_query?data=zz",
      "/abci_query?height=0x10",
      "/abci_query?prove=maybe",
      "/abci_info",
  };
  for (const auto& q : queries) {
    RawConn a(local.listener->Addr()), b(remote.listener->Addr()), c(in_place.listener->Addr());
    a.Send(RawConn::Request(q));
    b.Send(RawConn::Request(q));
    c.Send(RawConn::Request(q));
    const auto in_process = a.Next();
    const auto got = b.Next();
    const auto want = c.Next();
    EXPECT_EQ(got.first, want.first) << q;
    EXPECT_EQ(got.second, want.second) << q;
    EXPECT_FALSE(want.second.empty()) << q;
    EXPECT_EQ(got.first, in_process.first) << q;
    EXPECT_EQ(got.second, in_process.second) << q;
  }

  // Pipelined on one connection: a query, a call answered at once, a query
  // in each form, the application's info.
  RawConn pipe(remote.listener->Addr());
  pipe.Send(RawConn::Post(queries[0]) + RawConn::Post(R"({"jsonrpc":"2.0","id":7,"method":"health"})") +
            RawConn::Post(queries[1]) + RawConn::Get("/abci_query?data=0x6E616D65") + RawConn::Get("/abci_info"));
  for (const std::string id : {"\"id\": 1,", "\"id\": 7,", "\"id\": \"q\",", "\"id\": -1,", "\"id\": -1,"}) {
    const auto answer = pipe.Next();
    EXPECT_NE(answer.second.find(id), std::string::npos) << id << " expected, got " << answer.second;
  }

  app.Stop();
  RawConn after(remote.listener->Addr());
  // The first meets the end, the later ones the stopped client's refusal.
  for (const std::string& q : {queries[0], std::string("/abci_query?data=0x6E616D65"), std::string("/abci_info"),
                               std::string(R"({"jsonrpc":"2.0","id":8,"method":"abci_info"})")}) {
    after.Send(RawConn::Request(q));
    const auto answer = after.Next();
    EXPECT_NE(answer.second.find("\"code\": -32603"), std::string::npos) << q << ": " << answer.second;
  }
}

// Answers by path: "/empty" with every byte string set but empty (key,
// value, a proof operation's key and data), "/echo" with the query's data
// as its key, anything else with every field filled.
struct ByteStringsApp final : abci::types::BaseApplication {
  abci::types::ResponseQuery Query(abci::types::RequestQuery req) override {
    abci::types::ResponseQuery res;
    crypto::merkle::ProofOp op;
    op.Type = "t";
    if (req.Path == "/echo") {
      res.Key = req.Data;
      return res;
    }
    if (req.Path == "/empty") {
      res.Key = std::vector<uint8_t>{};
      res.Value = std::vector<uint8_t>{};
      op.Key = std::vector<uint8_t>{};
      op.Data = std::vector<uint8_t>{};
    } else {
      res.Log = "l";
      res.Info = "i";
      res.Key = std::vector<uint8_t>{1};
      res.Value = std::vector<uint8_t>{2};
      op.Key = std::vector<uint8_t>{3};
      op.Data = std::vector<uint8_t>{4};
    }
    res.Proof.emplace().Ops.push_back(op);
    return res;
  }
};

// An application's empty byte strings cannot cross the ABCI socket apart
// from none; a node whose application is in-process answers its queries
// with the same bytes as one that reaches it over the socket, with or
// without data, in both request forms: empty ones as null, filled ones as
// they are.
TEST(RPCServer, QueryAnswersKeepOneFormOfEmptyBytesWhicheverClient) {
  auto application = std::make_shared<ByteStringsApp>();
  TestNode local;
  local.env->ProxyAppQuery = proxy::NewAppConnQuery(abci::client::NewLocalClient(nullptr, application));
  local.StartServers();
  TestNode remote;
  abci::testserver::Server app(application);
  ASSERT_FALSE(app.Start());
  auto socket_client = abci::client::NewSocketClient(app.Addr(), true);
  ASSERT_FALSE(socket_client->Start());
  remote.env->ProxyAppQuery = proxy::NewAppConnQuery(socket_client);
  remote.StartServers();

  const std::string no_bytes = R"("key": null,
      "value": null,
      "proof": {
        "ops": [
          {
            "type": "t",
            "key": null,
            "data": null
          }
        ]
      },)";
  const std::string filled = R"("key": "AQ==",
      "value": "Ag==",
      "proof": {
        "ops": [
          {
            "type": "t",
            "key": "Aw==",
            "data": "BA=="
          }
        ]
      },)";
  const struct {
    std::string query;
    std::string want;  // a part of the answer
  } cases[] = {
      {"/abci_query?path=%22%2Fempty%22", no_bytes},
      {R"({"jsonrpc":"2.0","id":1,"method":"abci_query","params":{"path":"/empty"}})", no_bytes},
      {"/abci_query?path=%22%2Ffull%22", filled},
      {"/abci_query?path=%22%2Ffull%22", R"("log": "l",
      "info": "i",)"},
      {"/abci_query?path=%22%2Fecho%22", R"("key": null,)"},
      {"/abci_query?path=%22%2Fecho%22&data=0x", R"("key": null,)"},
      {"/abci_query?path=%22%2Fecho%22&data=", R"("key": null,)"},
      {R"({"jsonrpc":"2.0","id":2,"method":"abci_query","params":{"path":"/echo","data":""}})", R"("key": null,)"},
      {R"({"jsonrpc":"2.0","id":3,"method":"abci_query","params":{"path":"/echo"}})", R"("key": null,)"},
      {"/abci_query?path=%22%2Fecho%22&data=0x00", R"("key": "AA==",)"},
  };
  for (const auto& c : cases) {
    RawConn a(local.listener->Addr()), b(remote.listener->Addr());
    a.Send(RawConn::Request(c.query));
    b.Send(RawConn::Request(c.query));
    const auto in_process = a.Next();
    const auto over_socket = b.Next();
    EXPECT_EQ(in_process.first, over_socket.first) << c.query;
    EXPECT_EQ(in_process.second, over_socket.second) << c.query;
    EXPECT_NE(in_process.second.find(c.want), std::string::npos) << c.query << ": " << in_process.second;
  }
  app.Stop();
}

// Every byte string of its answers set but empty while `empty` holds, else
// each filled with its own byte: the information's app hash (3), the check's
// data (4), the delivery's (5), the query's key and value (7, 8), and in
// each answer's event an attribute of key 1 and value 2.
struct EmptyOrFilledApp final : abci::types::BaseApplication {
  std::atomic<bool> empty{true};

  protowire::Bytes B(uint8_t b) const { return empty ? std::vector<uint8_t>{} : std::vector<uint8_t>{b}; }
  std::vector<abci::types::Event> Events(const std::string& type) const {
    abci::types::Event ev;
    ev.Type = type;
    kv::Pair attribute;
    attribute.Key = B(1);
    attribute.Value = B(2);
    ev.Attributes.push_back(attribute);
    return {ev};
  }
  abci::types::ResponseInfo Info(abci::types::RequestInfo) override {
    abci::types::ResponseInfo res;
    res.Data = "app";
    res.LastBlockAppHash = B(3);
    return res;
  }
  abci::types::ResponseCheckTx CheckTx(abci::types::RequestCheckTx) override {
    abci::types::ResponseCheckTx res;
    res.Data = B(4);
    res.Events = Events("check");
    return res;
  }
  abci::types::ResponseDeliverTx DeliverTx(abci::types::RequestDeliverTx) override {
    abci::types::ResponseDeliverTx res;
    res.Data = B(5);
    res.Events = Events("deliver");
    return res;
  }
  abci::types::ResponseQuery Query(abci::types::RequestQuery) override {
    abci::types::ResponseQuery res;
    res.Key = B(7);
    res.Value = B(8);
    return res;
  }
  abci::types::ResponseBeginBlock BeginBlock(abci::types::RequestBeginBlock) override {
    abci::types::ResponseBeginBlock res;
    res.Events = Events("begin");
    return res;
  }
  abci::types::ResponseEndBlock EndBlock(abci::types::RequestEndBlock) override {
    abci::types::ResponseEndBlock res;
    res.Events = Events("end");
    return res;
  }
};

// A node whose mempool, queries and blocks reach the application through
// the clients `connect` makes (one a connection), with the node's block
// executor, event bus and transaction indexer.
struct ConnectedNode {
  TestNode node;
  std::unique_ptr<state::BlockExecutor> exec;
  std::unique_ptr<state::txindex::IndexerService> indexer;
  state::State st;
  std::vector<abci::client::ClientPtr> clients;

  explicit ConnectedNode(const std::function<abci::client::ClientPtr()>& connect) {
    for (int i = 0; i < 3; ++i) clients.push_back(connect());
    auto cfg = std::make_shared<config::MempoolConfig>();
    node.mempool = mempool::NewCListMempool(cfg, proxy::NewAppConnMempool(clients[0]), 0);
    node.env->Mempool = node.mempool;
    node.env->ProxyAppQuery = proxy::NewAppConnQuery(clients[1]);
    exec = std::make_unique<state::BlockExecutor>(
        node.env->StateDB, log::NewNopLogger(), proxy::NewAppConnConsensus(clients[2]), node.mempool);
    exec->SetEventBus(node.bus);
    indexer = std::make_unique<state::txindex::IndexerService>(node.txIndex, node.bus);
    EXPECT_FALSE(indexer->Start());
    st = node.consensus->st;
    node.StartServers();
  }
  ~ConnectedNode() {
    static_cast<void>(indexer->Stop());
    for (auto& c : clients) static_cast<void>(c->Stop());
  }

  // Puts the `n` transactions the mempool holds (once it holds them) into
  // the next block, applies it and stores it; false when they never come.
  bool IncludeWhenHeld(int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (node.mempool->Size() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The block's making and running print trace lines: kept aside.
    ::testing::internal::CaptureStdout();
    auto block = cv::NewBlock(
        st.Version.Consensus, st.ChainID, st.LastBlockHeight + 1, 0, st.LastBlockID,
        st.LastBlockTime.Add(time::kSecond), st.Validators->Hash(), st.NValidators.Hash(), st.ConsensusParams.Hash(),
        st.LastResultsHash, {}, st.AppHash, node.mempool->ReapMaxTxs(-1), {});
    auto next = exec->ApplyBlock(st, {block->Hash()}, block);
    ::testing::internal::GetCapturedStdout();
    if (next.err) {
      ADD_FAILURE() << next.err.Text();
      return false;
    }
    st = std::move(next.value);
    node.blocks->SetBlock(block);
    return true;
  }

  // Waits until the indexer holds the transaction.
  bool Indexed(const cv::Tx& tx) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      auto got = node.txIndex->Get(tx.Hash());
      if (!got.err && got.value) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// Each route whose answer carries bytes from the application answers the
// same bytes whether the node reaches the application in-process or over
// the ABCI socket, when the application's bytes are set but empty (null in
// both) and when they are filled: the commit's check and delivery, the
// mempool's check, the application's information and query, the stored
// block results, the indexed transaction found by hash and by search, and
// the websocket's transaction and block events.
TEST(RPCServer, AnswersOfTheApplicationsBytesReadTheSameWhicheverClient) {
  auto app = std::make_shared<EmptyOrFilledApp>();
  abci::testserver::Server server(app);
  ASSERT_FALSE(server.Start());
  auto mtx = std::make_shared<std::mutex>();
  ConnectedNode in_process([&] { return abci::client::NewLocalClient(mtx, app); });
  ConnectedNode over_socket([&] {
    auto c = abci::client::NewSocketClient(server.Addr(), true);
    EXPECT_FALSE(c->Start());
    return c;
  });

  // Each answer in the order the round asks for them, with parts of it
  // (blanks left out) when the application's bytes are empty and when they
  // are filled.
  const std::string no_attribute = R"({"key":null,"value":null})", attribute = R"({"key":"AQ==","value":"Ag=="})";
  const struct {
    const char* route;
    std::vector<std::string> empty, filled;
  } routes[] = {
      {"broadcast_tx_sync", {R"("data":"","log")"}, {R"("data":"04","log")"}},
      {"broadcast_tx_commit",
       {R"("check_tx":{"code":0,"data":null,)", R"("deliver_tx":{"code":0,"data":null,)", no_attribute},
       {R"("check_tx":{"code":0,"data":"BA==",)", R"("deliver_tx":{"code":0,"data":"BQ==",)", attribute}},
      {"the websocket's Tx event",
       {R"("result":{"code":0,"data":null,)", no_attribute},
       {R"("result":{"code":0,"data":"BQ==",)", attribute}},
      {"the websocket's NewBlock event",
       {R"("result_begin_block":{"events":[{"type":"begin","attributes":[)" + no_attribute},
       {R"("result_begin_block":{"events":[{"type":"begin","attributes":[)" + attribute}},
      {"abci_info", {R"("last_block_app_hash":null)"}, {R"("last_block_app_hash":"Aw==")"}},
      {"abci_query", {R"("key":null,"value":null,)"}, {R"("key":"Bw==","value":"CA==",)"}},
      {"block_results",
       {R"("txs_results":[{"code":0,"data":null,)",
        R"("end_block_events":[{"type":"end","attributes":[)" + no_attribute},
       {R"("txs_results":[{"code":0,"data":"BQ==",)",
        R"("end_block_events":[{"type":"end","attributes":[)" + attribute}},
      {"tx",
       {R"("tx_result":{"code":0,"data":null,)", no_attribute},
       {R"("tx_result":{"code":0,"data":"BQ==",)", attribute}},
      {"tx_search",
       {R"("tx_result":{"code":0,"data":null,)", no_attribute},
       {R"("tx_result":{"code":0,"data":"BQ==",)", attribute}},
  };
  const bool rounds[] = {true, false};  // the application's bytes empty, then filled
  for (size_t round = 0; round < std::size(rounds); ++round) {
    app->empty = rounds[round];
    const cv::Tx sync_tx = T("sync-" + std::to_string(round)), commit_tx = T("commit-" + std::to_string(round));
    const std::string height = std::to_string(round + 1);
    std::vector<std::string> answers[2];
    ConnectedNode* nodes[] = {&in_process, &over_socket};
    for (int n = 0; n < 2; ++n) {
      ConnectedNode& node = *nodes[n];
      std::vector<std::string>& got = answers[n];
      auto ws_tx = DialWS(node.node);
      auto ws_block = DialWS(node.node);
      ASSERT_FALSE(ws_tx->Call(kBg, "subscribe", Query(cv::EventQueryTxFor(commit_tx)->String())));
      ASSERT_FALSE(ws_block->Call(kBg, "subscribe", Query("cv.event = 'NewBlock'")));
      for (auto* ws : {ws_tx.get(), ws_block.get()}) {
        auto ack = NextResponse(*ws);
        ASSERT_TRUE(ack && !ack->Error);
      }
      auto broadcast = [](const char* method, const cv::Tx& tx) {
        return std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + method + R"(","params":{"tx":")" +
               encoding::Base64::Std().Encode(tx.bytes) + R"("}})";
      };
      auto exchange = [&](const std::string& q) {
        RawConn c(node.node.listener->Addr());
        c.Send(RawConn::Request(q));
        return c.Next().second;
      };
      got.push_back(exchange(broadcast("broadcast_tx_sync", sync_tx)));
      auto commit =
          std::async(std::launch::async, [&] { return exchange(broadcast("broadcast_tx_commit", commit_tx)); });
      ASSERT_TRUE(node.IncludeWhenHeld(2)) << "the mempool holds " << node.node.mempool->Size();
      got.push_back(commit.get());
      for (auto* ws : {ws_tx.get(), ws_block.get()}) {
        auto event = NextResponse(*ws);
        ASSERT_TRUE(event);
        got.push_back(event->Result);
      }
      ASSERT_TRUE(node.Indexed(commit_tx));
      got.push_back(exchange("/abci_info"));
      got.push_back(exchange("/abci_query"));
      got.push_back(exchange("/block_results?height=" + height));
      got.push_back(exchange("/tx?hash=0x" + encoding::HexEncode(commit_tx.Hash())));
      got.push_back(exchange(
          R"({"jsonrpc":"2.0","id":1,"method":"tx_search","params":{"query":"tx.height=)" + height + R"("}})"));
      ASSERT_FALSE(ws_tx->Stop());
      ASSERT_FALSE(ws_block->Stop());
    }
    ASSERT_EQ(answers[0].size(), std::size(routes));
    ASSERT_EQ(answers[1].size(), std::size(routes));
    for (size_t i = 0; i < std::size(routes); ++i) {
      const auto& r = routes[i];
      EXPECT_EQ(answers[0][i], answers[1][i]) << r.route << ", bytes " << (rounds[round] ? "empty" : "filled");
      std::string compact = answers[1][i];
      std::erase_if(compact, [](char c) { return c == ' ' || c == '\n'; });
      for (const auto& part : rounds[round] ? r.empty : r.filled) {
        EXPECT_NE(compact.find(part), std::string::npos) << r.route << ": " << part << " not in " << answers[1][i];
      }
    }
  }
  server.Stop();
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::core
