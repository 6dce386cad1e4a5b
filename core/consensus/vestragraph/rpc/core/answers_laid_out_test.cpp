// The node's answers written in one pass (the result laid out as the codec
// writes it) are byte for byte the answers of the two passes they replace:
// the compact answer, then json::Indent of it. Real routes over a real
// socket on 127.0.0.1, and the answer types with seeded random values.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <any>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/consensus/vestragraph/rpc/core/answers_laid_out_test.h"
#include "core/consensus/vestragraph/rpc/core/testnode/testnode.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/rpc_func.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/json/json.h"

namespace zyx::vestragraph::rpc::core {
namespace {

namespace ctypes = ::zyx::vestragraph::rpc::core::types;
namespace cv = ::zyx::vestragraph::types;
namespace lt = lib::types;
namespace ls = lib::server;
using testing_support::CheckAnswers;
using testing_support::Filler;
using testing_support::Oracle;
using testing_support::OracleOfBatch;
using testnode::TestNode;

// The body of one HTTP/1.1 exchange on a new connection to 127.0.0.1.
std::string Exchange(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string got;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t end = got.find("\r\n\r\n");
  return end == std::string::npos ? "no answer: " + got : got.substr(end + 4);
}

uint16_t PortOf(const std::string& addr) { return static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))); }

std::string Get(uint16_t port, const std::string& target) {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}
std::string Post(uint16_t port, const std::string& body) {
  return Exchange(port, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// The route's compact result, called in process with no arguments given.
lt::RPCResponse CompactAnswer(TestNode& node, const std::string& route, lt::OptID id) {
  const ls::RPCFunc& rf = node.routes.at(route);
  std::vector<std::any> args;
  for (const auto& a : rf.args) args.push_back(a.zero());
  lt::Context ctx;
  auto out = rf.call(ctx, args, *node.cdc, /*laid_out=*/false);
  EXPECT_FALSE(out.laid_out);
  if (out.err) return lt::RPCInternalError(std::move(id), out.err);
  return lt::NewRPCSuccessResponseEncoded(std::move(id), std::move(out.encoded));
}

TEST(AnswersLaidOut, RoutesOverHTTPAsTheTwoPasses) {
  TestNode node;
  node.StoreBlocks(3);
  node.StartServers();
  const uint16_t port = PortOf(node.Addr());
  // Routes whose answers hold still between two calls.
  const std::vector<std::string> routes = {
      "status",   "block",  "commit",    "validators",          "genesis",          "blockchain",
      "net_info", "health", "abci_info", "num_unconfirmed_txs", "consensus_params", "unconfirmed_txs"};
  for (const auto& route : routes) {
    ASSERT_TRUE(node.routes.count(route)) << route;
    const std::string uri = Oracle(CompactAnswer(node, route, lt::JSONRPCIntID(-1)));
    EXPECT_EQ(Get(port, "/" + route), uri) << route;
    const std::string call = R"({"jsonrpc":"2.0","id":7,"method":")" + route + R"(","params":{}})";
    EXPECT_EQ(Post(port, call), Oracle(CompactAnswer(node, route, lt::JSONRPCIntID(7)))) << route;
    // A batch lays its answers out a level deeper; a batch whose other
    // request is a notification answers alone.
    const std::string second = R"({"jsonrpc":"2.0","id":"s","method":"health","params":{}})";
    EXPECT_EQ(Post(port, "[" + call + "," + second + "]"),
              OracleOfBatch({CompactAnswer(node, route, lt::JSONRPCIntID(7)),
                             CompactAnswer(node, "health", lt::JSONRPCStringID("s"))}))
        << route;
    EXPECT_EQ(Post(port, "[" + call + "]"), Oracle(CompactAnswer(node, route, lt::JSONRPCIntID(7)))) << route;
    const std::string note = R"({"jsonrpc":"2.0","method":"health","params":{}})";
    EXPECT_EQ(Post(port, "[" + call + "," + note + "]"), Oracle(CompactAnswer(node, route, lt::JSONRPCIntID(7))))
        << route;
  }
  // A failing call and a bad height answer as before.
  EXPECT_EQ(Get(port, "/block?height=99"), Oracle(lt::RPCInternalError(lt::JSONRPCIntID(-1), [&] {
              const ls::RPCFunc& rf = node.routes.at("block");
              std::vector<std::any> args{std::any(std::optional<int64_t>(99))};
              lt::Context ctx;
              return rf.call(ctx, args, *node.cdc, true).err;
            }())));
}

// 40 random values of each answer type (about 0.3 s in all).
TEST(AnswersLaidOut, AnswerTypesWithRandomValuesAsTheTwoPasses) {
  TestNode node;
  const amino::Codec& cdc = *node.cdc;
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Filler fill(seed);
  constexpr int kEach = 40;
  CheckAnswers<ctypes::ResultStatus>(cdc, fill, kEach, "ResultStatus");
  CheckAnswers<ctypes::ResultBlock>(cdc, fill, kEach, "ResultBlock");
  CheckAnswers<ctypes::ResultCommit>(cdc, fill, kEach, "ResultCommit");
  CheckAnswers<ctypes::ResultValidators>(cdc, fill, kEach, "ResultValidators");
  CheckAnswers<ctypes::ResultBlockchainInfo>(cdc, fill, kEach, "ResultBlockchainInfo");
  CheckAnswers<ctypes::ResultABCIQuery>(cdc, fill, kEach, "ResultABCIQuery");
  CheckAnswers<ctypes::ResultTx>(cdc, fill, kEach, "ResultTx");
  CheckAnswers<ctypes::ResultBroadcastTx>(cdc, fill, kEach, "ResultBroadcastTx");
  CheckAnswers<ctypes::ResultNetInfo>(cdc, fill, kEach, "ResultNetInfo");
  CheckAnswers<ctypes::ResultDumpConsensusState>(cdc, fill, kEach, "ResultDumpConsensusState");
  CheckAnswers<ctypes::ResultUnconfirmedTxs>(cdc, fill, kEach, "ResultUnconfirmedTxs");
  CheckAnswers<ctypes::ResultGenesis>(cdc, fill, kEach, "ResultGenesis");
  // The answers that hold ABCI response records, written in their own
  // mapping laid out in the codec's pass.
  CheckAnswers<ctypes::ResultABCIInfo>(cdc, fill, kEach, "ResultABCIInfo");
  CheckAnswers<ctypes::ResultTxSearch>(cdc, fill, kEach, "ResultTxSearch");
  CheckAnswers<ctypes::ResultBroadcastTxCommit>(cdc, fill, kEach, "ResultBroadcastTxCommit");
  CheckAnswers<ctypes::ResultBlockResults>(cdc, fill, kEach, "ResultBlockResults");
  CheckAnswers<ctypes::ResultEvent>(cdc, fill, kEach, "ResultEvent of a transaction", [&](ctypes::ResultEvent& e) {
    auto tx = std::make_shared<cv::EventDataTx>();
    fill.Fill(*tx, 1);
    e.Data = std::move(tx);
  });
}

// A record that nests itself, with a query response at every level.
struct Nest {
  std::vector<std::shared_ptr<Nest>> In{};
  ::zyx::abci::types::ResponseQuery Q{};
  ZYX_RECORD(Nest, "test.Nest", ZYX_F(In, "in"), ZYX_F(Q, "q"))
};

// The reader's nesting limit counts from the top of the whole answer: near
// it the one pass declines where the second pass fails, and writes the
// same bytes where it does not. The deepest text is the innermost query
// response's proof (response, proof, ops, an op: 4 levels), 2 levels per
// Nest above it.
TEST(AnswersLaidOut, ResponseRecordsNearTheNestingLimitAsTheTwoPasses) {
  TestNode node;
  const amino::Codec& cdc = *node.cdc;
  ::zyx::abci::types::ResponseQuery q;
  q.Log = "<deep>";
  q.Height = -3;
  q.Proof.emplace();
  q.Proof->Ops.emplace_back();
  q.Proof->Ops.back().Type = "t";
  const int limit = errors::kMaxNestingDepth;
  int wrote = 0;
  int declined = 0;
  for (const int levels : {limit / 2 - 4, limit / 2 - 3, limit / 2 - 2, limit / 2 - 1, limit / 2}) {
    Nest root;
    root.Q = q;
    Nest* at = &root;
    for (int i = 1; i < levels; ++i) {
      at->In.push_back(std::make_shared<Nest>());
      at = at->In.back().get();
      at->Q = q;
    }
    for (const auto& [prefix, indent, escape] :
         {std::tuple<std::string_view, std::string_view, bool>{"", "  ", false},
          {"  ", "  ", true},
          {">", "\t", true}}) {
      SCOPED_TRACE("levels " + std::to_string(levels) + " prefix \"" + std::string(prefix) + "\"");
      std::string want;
      auto compact = amino::json::MarshalJSON(cdc, root);
      ASSERT_FALSE(compact.err);
      const bool two_passes = !json::AppendIndent(want, compact.value, prefix, indent, escape);
      std::string got = "kept";
      const bool one_pass = amino::json::AppendJSONLaidOut(cdc, got, root, prefix, indent, escape);
      ASSERT_EQ(one_pass, two_passes);
      if (one_pass) {
        EXPECT_EQ(got, "kept" + want);
        ++wrote;
      } else {
        EXPECT_EQ(got, "kept");
        ++declined;
      }
    }
  }
  // Both sides of the limit were reached.
  EXPECT_GT(wrote, 0);
  EXPECT_GT(declined, 0);
}

// The status record's text is kept per thread while the record is the same.
// A walk of seeded steps, each changing one part of the record (or none, or
// putting an equal key object in the key's place), then written in one of
// six forms; every text must be the plain walk's. A kept text that missed
// any field, the key's value, the layout or the depth fails it. About 0.1 s.
TEST(AnswersLaidOut, KeptStatusTextFollowsEveryChange) {
  TestNode node;
  const amino::Codec& cdc = *node.cdc;
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Filler fill(seed);
  namespace enc = ::zyx::amino::json::enc;
  auto plain = [&](const ctypes::ResultStatus& v) {
    std::string out;
    const errors::Error err = enc::Value<ctypes::ResultStatus, false>(cdc, out, v, 0, 0);
    EXPECT_FALSE(err) << err.Text();
    return out;
  };
  auto key_of = [&](uint8_t b) -> crypto::PubKeyPtr {
    std::array<uint8_t, 32> k{};
    k.fill(b);
    return std::make_shared<crypto::ed25519::PubKeyEd25519>(k);
  };
  ctypes::ResultStatus v;
  fill.Fill(v, 0);
  using Change = std::function<void(ctypes::ResultStatus&)>;
  const std::vector<Change> changes = {
      [](ctypes::ResultStatus&) {},
      [&](ctypes::ResultStatus& s) { fill.Fill(s, 0); },
      [&](ctypes::ResultStatus& s) { fill.Fill(s.NodeInfo, 1); },
      [&](ctypes::ResultStatus& s) { s.NodeInfo.Moniker = fill.Text(); },
      [&](ctypes::ResultStatus& s) { s.NodeInfo.Other.TxIndex = fill.Text(); },
      [&](ctypes::ResultStatus& s) { s.NodeInfo.Other.RPCAddress += "1"; },
      [&](ctypes::ResultStatus& s) { s.NodeInfo.ProtocolVersion.App += 1; },
      [&](ctypes::ResultStatus& s) { s.NodeInfo.Channels = cv::HexBytes(fill.Bytes()); },
      [&](ctypes::ResultStatus& s) { s.NodeInfo.DefaultNodeID = fill.Text(); },
      [&](ctypes::ResultStatus& s) { s.SyncInfo.LatestBlockHeight += 1; },
      [&](ctypes::ResultStatus& s) { s.SyncInfo.LatestBlockHash = cv::HexBytes(fill.Bytes()); },
      [&](ctypes::ResultStatus& s) { s.SyncInfo.LatestAppHash = cv::HexBytes(fill.Bytes()); },
      [&](ctypes::ResultStatus& s) { s.SyncInfo.CatchingUp = !s.SyncInfo.CatchingUp; },
      [&](ctypes::ResultStatus& s) { s.ValidatorInfo.VotingPower ^= 1; },
      [&](ctypes::ResultStatus& s) { s.ValidatorInfo.Address = cv::HexBytes(fill.Bytes()); },
      [&](ctypes::ResultStatus& s) { s.ValidatorInfo.PubKey = key_of(static_cast<uint8_t>(fill.Pick(3))); },
      [&](ctypes::ResultStatus& s) { s.ValidatorInfo.PubKey = nullptr; },
  };
  struct Form {
    bool laid_out;
    std::string_view prefix, indent;
    bool escape_html;
    bool nested;  // inside a list of two
  };
  const Form forms[] = {{false, "", "", false, false},  {true, lt::kAnswerResultPrefix, lt::kAnswerIndent, true, false},
                        {true, "", "  ", false, false}, {true, "\t", " ", true, false},
                        {false, "", "", false, true},   {true, "", "  ", true, true}};
  for (int step = 0; step < 600; ++step) {
    const size_t c = fill.Pick(changes.size());
    changes[c](v);
    const Form& f = forms[fill.Pick(std::size(forms))];
    SCOPED_TRACE("step " + std::to_string(step) + " change " + std::to_string(c));
    std::string compact = plain(v);
    std::string got;
    if (f.nested) {
      const std::vector<ctypes::ResultStatus> two = {v, v};
      compact = "[" + compact + "," + compact + "]";
      if (f.laid_out) {
        ASSERT_TRUE(amino::json::AppendJSONLaidOut(cdc, got, two, f.prefix, f.indent, f.escape_html));
      } else {
        got = errors::Must(amino::json::MarshalJSON(cdc, two));
      }
    } else if (f.laid_out) {
      ASSERT_TRUE(amino::json::AppendJSONLaidOut(cdc, got, v, f.prefix, f.indent, f.escape_html));
    } else {
      got = errors::Must(amino::json::MarshalJSON(cdc, v));
    }
    std::string want = compact;
    if (f.laid_out) {
      want.clear();
      ASSERT_FALSE(json::AppendIndent(want, compact, f.prefix, f.indent, f.escape_html));
    }
    ASSERT_EQ(got, want) << "form " << (&f - forms);
  }
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::core
