/*
 * Drives the account and transaction routes over real HTTP and checks status, body and what
 * reached the node behind them. Each test scripts the node's answers, calls Serve to put the
 * routes on a new server, sends requests with Get or Post and then reads the node's records. Those
 * records matter as much as the answers, since they show whether a bad request was stopped before
 * the node and with which height, page or bytes a good one was passed on. One sample transaction,
 * in its JSON and wire forms, is the yardstick for lookup, broadcast, encoding and decoding.
 */
#include "framework/chain-app/x/auth/client/rest/rest.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/amino/json/json.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/testsupport/json/json.h"

namespace zyx::sdk::auth::client::rest {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;
namespace authtypes = ::zyx::sdk::auth::types;
using sdk::types::AccAddress;
using ::zyx::vestragraph::rpc::client::testnode::FakeNode;
using ::zyx::vestragraph::rpc::client::testnode::Reply;
using Json = ::zyx::testsupport::Json;

std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// The result of an accepted transaction, used by Result unless a test passes another. Its log is
// "[]" and not empty, which matters because a result with neither hash nor logs counts as nothing
// found.
const std::string kTxResult =
    R"({"code":0,"data":null,"log":"[]","info":"","gasWanted":"7","gasUsed":"5","events":[],"codespace":""})";

// Serves the module's account route and the transaction routes on one
// router, over a fake application node.
class AuthRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appnode::RegisterForTests();
    app_ = appnode::AppNode::Start();
    tx_ = authtypes::NewStdTx(
        {std::make_shared<appnode::TestMsg>(addr_, "hello")},
        authtypes::NewStdFee(200000, sdk::types::NewCoins({sdk::types::NewInt64Coin("zyx", 5)})), std::nullopt, "memo");
    // The reference wire form: Result embeds it in node answers, and the broadcast, encode and
    // decode tests compare with it or start from it.
    tx_bytes_ = errors::Must(appnode::TestCodec()->MarshalBinaryLengthPrefixed(tx_));
    app_->Node().Answer("block", R"({"block_hash":"","block":null})");
  }

  // Names no height, so requests that carry none reach the node with height 0.
  CLIContext Ctx() const {
    return CLIContext{}.WithNodeURI(app_->Remote()).WithCodec(appnode::TestCodec()).WithTrustNode(true);
  }
  // May be called again within a test to switch to another context; the account failure test does
  // so for each node it tries. The old server is dropped first, so that it is not left running
  // over a router that is being replaced.
  void Serve(const CLIContext& ctx) {
    server_.reset();
    router_ = std::make_unique<Router>();
    RegisterRoutes(ctx, *router_, "acc");
    RegisterTxRoutes(ctx, *router_);
    server_ = std::make_unique<rt::TestServer>(router_->AsHandler());
  }
  rt::Answer Get(const std::string& target) { return rt::Do(server_->Port(), "GET", target); }
  rt::Answer Post(const std::string& target, const std::string& body) {
    return rt::Do(server_->Port(), "POST", target, {{"Content-Type", "application/json"}}, body);
  }

  // The codec JSON of the transaction: in its envelope, and the plain
  // object inside it.
  std::string Registered() const { return amino::json::MustMarshalJSON(*appnode::TestCodec(), tx_); }
  // Cuts the envelope off the registered form: the 35 characters of `head` in front and the one
  // closing brace at the end. An envelope of 100 characters leaves 64. The check guards the cut,
  // which would return garbage if the envelope looked different.
  std::string Plain() const {
    const std::string wrapped = Registered();
    const std::string head = R"({"type":"halden-sdk/StdTx","value":)";
    EXPECT_EQ(wrapped.rfind(head, 0), 0u);
    return wrapped.substr(head.size(), wrapped.size() - head.size() - 1);
  }
  // One node result carrying the transaction at `height`.
  std::string Result(int64_t height, const std::string& hash = "0A0B", const std::string& tx_result = kTxResult) const {
    // The node's JSON writes the height as a string and the transaction as base64. An empty `hash`
    // together with an empty log makes the result count as nothing found.
    return format::Sprintf(R"({"hash":"%s","height":"%d","index":0,"tx_result":%s,"tx":"%s"})", hash, height, tx_result,
                           encoding::Base64::Std().Encode(tx_bytes_));
  }
  // `app_state` is spliced in as raw JSON, so it must be a complete value; the two closing braces
  // end "genesis" and the outer object.
  std::string Genesis(const std::string& app_state) const {
    return R"({"genesis":{"genesis_time":"2020-01-01T00:00:00Z","chain_id":"c","app_hash":"","app_state":)" +
           app_state + "}}";
  }

  std::unique_ptr<appnode::AppNode> app_;
  std::unique_ptr<Router> router_;
  // Declared after router_ and app_, so it is destroyed before them and the server stops while
  // what it serves from still exists.
  std::unique_ptr<rt::TestServer> server_;
  const AccAddress addr_{std::vector<uint8_t>(20, 0xAB)};
  authtypes::StdTx tx_;
  std::vector<uint8_t> tx_bytes_;
};

// ------------------------------------------------------------------ account

TEST_F(AuthRestTest, AccountByBech32OrHexWithTheNodesHeight) {
  // Account number 7 and sequence 3, which come back as such in the JSON below.
  app_->SetAccount(addr_, 7, 3, sdk::types::NewCoins({sdk::types::NewInt64Coin("zyx", 100)}));
  app_->SetHeight(42);
  Serve(Ctx());
  const std::string hex = encoding::HexEncode(addr_.Bytes());
  const std::string want_value =
      R"({"address":")" + addr_.String() +
      R"(","coins":[{"denom":"zyx","amount":"100"}],"public_key":"","account_number":7,"sequence":3,"code_hash":"c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"})";
  for (const std::string& text : {addr_.String(), hex, "0x" + hex}) {
    // Without this the queries of the earlier spellings would add up and the count of one would
    // fail on the second round.
    app_->ClearRecords();
    auto a = Get("/auth/accounts/" + text);
    EXPECT_EQ(a.status, 200) << text << ": " << a.body;
    EXPECT_EQ(a.Header("Content-Type"), "application/json");
    // The 42 is the height the node answered with. The request itself asked for height 0, as the
    // last check in the loop shows.
    EXPECT_EQ(a.body, R"({"height":"42","result":{"type":"halden-sdk/Account","value":)" + want_value + "}}") << text;
    auto qs = app_->Queries("custom/acc/account");
    ASSERT_EQ(qs.size(), 1u) << text;
    // Whichever spelling was requested, the node is asked with the bech32 form, so the address was
    // parsed and written anew.
    EXPECT_EQ(Text(qs[0].data), R"({"Address":")" + addr_.String() + R"("})");
    EXPECT_EQ(qs[0].height, 0);
  }
}

// The second request must arrive with height 0 again: the 5 of the first may change only that
// request's copy of the context, not the one the handler keeps.
TEST_F(AuthRestTest, AccountHeightIsPerRequest) {
  app_->SetAccount(addr_, 1, 0);
  Serve(Ctx());
  EXPECT_EQ(Get("/auth/accounts/" + addr_.String() + "?height=5").status, 200);
  EXPECT_EQ(Get("/auth/accounts/" + addr_.String()).status, 200);
  auto qs = app_->Queries("custom/acc/account");
  ASSERT_EQ(qs.size(), 2u);
  EXPECT_EQ(qs[0].height, 5);
  EXPECT_EQ(qs[1].height, 0);

  struct Case {
    std::string query, body;
  } cases[] = {
      {"?height=-1", R"({"error":"height must be equal or greater than zero"})"},
      {"?height=x", R"({"error":"strconv.ParseInt: parsing \"x\": invalid syntax"})"},
  };
  for (const auto& c : cases) {
    auto a = Get("/auth/accounts/" + addr_.String() + c.query);
    EXPECT_EQ(a.status, 400) << c.query;
    EXPECT_EQ(a.body, c.body) << c.query;
  }
  // Still the two queries from above, so both bad heights were refused before the node was asked.
  EXPECT_EQ(app_->Queries("custom/acc/account").size(), 2u);
}

// No account is set, so the node refuses the query. The refusal still carries the node's height,
// which is where the 9 comes from.
TEST_F(AuthRestTest, AbsentAccountIsAnEmptyRecord) {
  app_->SetHeight(9);
  Serve(Ctx());
  auto a = Get("/auth/accounts/" + addr_.String());
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(
      a.body,
      R"({"height":"9","result":{"type":"halden-sdk/Account","value":{"address":"","coins":[],"public_key":"","account_number":0,"sequence":0,"code_hash":"c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"}}})");
  // Asked twice: the second asking confirms the absence.
  EXPECT_EQ(app_->Queries("custom/acc/account").size(), 2u);
}

// Four failures that must not pass for an absent account, since an empty record would report a
// balance nobody has seen: a bad address, an undecodable answer, a node error and an unreachable
// node.
TEST_F(AuthRestTest, AccountFailuresAre500) {
  Serve(Ctx());
  auto bad = Get("/auth/accounts/zyx1notanaddress");
  EXPECT_EQ(bad.status, 500);
  EXPECT_NE(bad.body.find("\"error\":"), std::string::npos);
  // The address is parsed before anything else, so the node hears nothing of a bad one.
  EXPECT_TRUE(app_->Queries().empty());

  // An answer that does not decode is no absent account.
  app_->SetAccountJSON(addr_, "not json");
  auto undecodable = Get("/auth/accounts/" + addr_.String());
  EXPECT_EQ(undecodable.status, 500) << undecodable.body;
  // One query and not two: the second asking happens only after a refusal by the node, and an
  // undecodable answer is not one.
  EXPECT_EQ(app_->Queries("custom/acc/account").size(), 1u);

  // Nor is a node that fails to answer.
  auto node = FakeNode::Start();
  node->AnswerError("abci_query", -32603, "Internal error", "database closed");
  Serve(CLIContext{}.WithNodeURI(node->Remote()).WithCodec(appnode::TestCodec()).WithTrustNode(true));
  auto failing = Get("/auth/accounts/" + addr_.String());
  EXPECT_EQ(failing.status, 500) << failing.body;
  EXPECT_EQ(failing.body, R"({"error":"ABCIQuery: RPC error -32603 - Internal error: database closed"})");

  // Nor one that cannot be reached at all.
  const std::string remote = node->Remote();
  node.reset();
  Serve(CLIContext{}.WithNodeURI(remote).WithCodec(appnode::TestCodec()).WithTrustNode(true));
  EXPECT_EQ(Get("/auth/accounts/" + addr_.String()).status, 500);
}

// ------------------------------------------------------------------ GET /txs/{hash}

TEST_F(AuthRestTest, TxByHash) {
  app_->Node().Answer("tx", Result(5));
  Serve(Ctx());
  auto a = Get("/txs/0A0B");
  EXPECT_EQ(a.status, 200) << a.body;
  auto j = Json::parse(a.body);
  EXPECT_EQ(j["height"], "5");
  EXPECT_EQ(j["txhash"], "0A0B");
  EXPECT_EQ(j["tx"]["type"], "halden-sdk/StdTx");
  EXPECT_EQ(j["tx"]["value"]["memo"], "memo");
  // The hash travels as bytes in base64: hexadecimal 0A0B is the two bytes 0x0A and 0x0B, which
  // encode to "Cgs=".
  EXPECT_EQ(Json::parse(app_->Node().Requests("tx")[0].params)["hash"], "Cgs=");

  EXPECT_EQ(Get("/txs/0A0B?height=-2").status, 400);
}

// The status depends on whether the error text contains the hash as it was typed, so the node's
// one error gives 404 for 0A0B and 500 for 0a0b with identical bodies.
TEST_F(AuthRestTest, TxLookupErrorsSplitOnTheHashText) {
  Serve(Ctx());
  app_->Node().AnswerError("tx", -32603, "Internal error", "tx (0A0B) not found");
  auto named = Get("/txs/0A0B");
  EXPECT_EQ(named.status, 404);
  EXPECT_EQ(named.body, R"({"error":"Tx: RPC error -32603 - Internal error: tx (0A0B) not found"})");

  // The same error, the hash asked for in another letter case: not named.
  auto other_case = Get("/txs/0a0b");
  EXPECT_EQ(other_case.status, 500);
  EXPECT_EQ(other_case.body, named.body);

  // A result without hash and logs is nothing found: the error body alone.
  app_->Node().Answer("tx", Result(5, "", R"({"code":0,"log":"","events":[]})"));
  auto nothing = Get("/txs/0A0B");
  EXPECT_EQ(nothing.status, 404);
  EXPECT_EQ(nothing.body, R"({"error":"no transaction found with hash 0A0B"})");
}

// ------------------------------------------------------------------ GET /txs

TEST_F(AuthRestTest, SearchWithoutParametersIsNull) {
  Serve(Ctx());
  auto a = Get("/txs");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Type"), "application/json");
  EXPECT_EQ(a.body, "null");
  // The null is answered without asking the node, for which no search answer is set up here.
  EXPECT_TRUE(app_->Node().Requests().empty());
}

// Height zero wins over all other parameters, wherever it stands in the query, and "00" is zero as
// well. The second genesis has no genutil section, which gives an empty list and not an error.
TEST_F(AuthRestTest, HeightZeroAnswersTheGenesisTransactions) {
  const std::string gentx = Registered();
  app_->Node().Answer("genesis", Genesis(R"({"genutil":{"gentxs":[)" + gentx + "]}}"));
  Serve(Ctx());
  for (const char* target : {"/txs?height=0", "/txs?message.action=send&height=0&page=2", "/txs?height=00"}) {
    auto a = Get(target);
    EXPECT_EQ(a.status, 200) << target;
    EXPECT_EQ(a.body, "[" + gentx + "]") << target;
  }
  EXPECT_TRUE(app_->Node().Requests("tx_search").empty());

  app_->Node().Answer("genesis", Genesis(R"({"auth":{}})"));
  EXPECT_EQ(Get("/txs?height=0").body, "[]");
}

TEST_F(AuthRestTest, SearchTurnsEveryParameterIntoACondition) {
  // With 31 matches in total and 30 to a page, the answer must say two pages, while "count" is 2
  // because that many transactions are in this answer.
  app_->Node().Answer("tx_search", format::Sprintf(R"({"txs":[%s,%s],"total_count":"31"})", Result(7), Result(7)));
  Serve(Ctx());
  auto a = Get("/txs?height=7&message.action=send&limit=30");
  EXPECT_EQ(a.status, 200) << a.body;
  auto j = Json::parse(a.body);
  EXPECT_EQ(j["total_count"], "31");
  EXPECT_EQ(j["count"], "2");
  EXPECT_EQ(j["page_number"], "1");
  EXPECT_EQ(j["page_total"], "2");
  EXPECT_EQ(j["limit"], "30");
  ASSERT_EQ(j["txs"].size(), 2u);

  auto reqs = app_->Node().Requests("tx_search");
  ASSERT_EQ(reqs.size(), 1u);
  auto params = Json::parse(reqs[0].params);
  const std::string query = params["query"];
  const std::set<std::string> conditions = {"height='7'", "message.action='send'"};
  // Both orders are accepted, as the order of the conditions is not part of what is promised. The
  // limit does not show up as a condition.
  EXPECT_TRUE(query == "height='7' AND message.action='send'" || query == "message.action='send' AND height='7'")
      << query;
  EXPECT_EQ(params["page"], "1");
  EXPECT_EQ(params["per_page"], "30");

  // The default page size, and tx.height as a bare number.
  app_->Node().ClearRequests();
  EXPECT_EQ(Get("/txs?tx.height=7&page=2").status, 200);
  params = Json::parse(app_->Node().Requests("tx_search")[0].params);
  // tx.height is compared as a number and stands without quotes, unlike the plain height parameter
  // above, which became height='7'.
  EXPECT_EQ(params["query"], "tx.height=7");
  EXPECT_EQ(params["page"], "2");
  EXPECT_EQ(params["per_page"], "30");
}

TEST_F(AuthRestTest, SearchParameterErrors) {
  // A search would succeed if it reached the node, so the failures below come from the handler's
  // own checks.
  app_->Node().Answer("tx_search", R"({"txs":[],"total_count":"0"})");
  Serve(Ctx());
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // The last case has parameters, so it is not answered with null. Once page and limit are taken
  // out no event remains, and that is found only in the search, hence 500 where the others give
  // 400.
  const std::vector<Case> cases = {
      {"/txs?a.b=%zz", 400, R"({"error":"failed to parse query parameters: invalid URL escape \"%zz\""})"},
      {"/txs?a.b=c&page=0", 400, R"({"error":"page must greater than 0"})"},
      {"/txs?a.b=c&limit=0", 400, R"({"error":"limit must greater than 0"})"},
      {"/txs?a.b=c&page=x", 400, R"({"error":"strconv.Atoi: parsing \"x\": invalid syntax"})"},
      {"/txs?a.b=c&height=-1", 400, R"({"error":"height must be equal or greater than zero"})"},
      {"/txs?page=1&limit=10", 500, R"({"error":"must declare at least one event to search"})"},
  };
  for (const auto& c : cases) {
    auto a = Get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target << ": " << a.body;
    EXPECT_EQ(a.body, c.body) << c.target;
  }
  // A value that would break out of its quotes never reaches the node.
  auto injected = Get("/txs?message.sender=x%27%20OR%20%27a%27%3D%27a");
  EXPECT_EQ(injected.status, 400) << injected.body;
  // Here it is the parameter's name that decodes to "a=1 OR b", so names are checked as well as
  // values.
  auto bad_key = Get("/txs?a%3D1%20OR%20b=c");
  EXPECT_EQ(bad_key.status, 400) << bad_key.body;
  EXPECT_TRUE(app_->Node().Requests("tx_search").empty());

  // Comes after the check that no search was sent, because this request does reach the node. Its
  // own error is passed on with status 500.
  app_->Node().AnswerError("tx_search", -32603, "Internal error", "index off");
  auto failed = Get("/txs?a.b=c");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"TxSearch: RPC error -32603 - Internal error: index off"})");
}

// ------------------------------------------------------------------ POST /txs

TEST_F(AuthRestTest, BroadcastTakesThePlainTransaction) {
  Serve(Ctx());
  auto a = Post("/txs", R"({"tx":)" + Plain() + R"(,"mode":"sync"})");
  EXPECT_EQ(a.status, 200) << a.body;
  auto broadcasts = app_->Broadcasts();
  ASSERT_EQ(broadcasts.size(), 1u);
  EXPECT_EQ(broadcasts[0].method, "broadcast_tx_sync");
  // The plain JSON object must turn into exactly the wire bytes of the same transaction, so
  // nothing is lost on the way in.
  EXPECT_EQ(broadcasts[0].tx, tx_bytes_);
  // The hash is 32 bytes written as 64 hexadecimal digits.
  EXPECT_EQ(Json::parse(a.body)["txhash"].get<std::string>().size(), 64u);

  auto block = Post("/txs", R"({"tx":)" + Plain() + R"(,"mode":"block"})");
  EXPECT_EQ(block.status, 200) << block.body;
  // The mode "block" maps to the node's commit call, whose name differs from the mode.
  EXPECT_EQ(app_->Broadcasts().back().method, "broadcast_tx_commit");
}

TEST_F(AuthRestTest, BroadcastFailures) {
  Serve(Ctx());
  struct Case {
    std::string name, body;
    int status;
    std::string want;  // empty: any error body
  };
  // A mode that is empty or in the wrong letter case gives 500, while a body that cannot be read
  // gives 400. Where `want` is empty the error's wording is left open and only its presence is
  // checked.
  const std::vector<Case> cases = {
      {"empty mode", R"({"tx":)" + Plain() + R"(,"mode":""})", 500,
       R"({"error":"unsupported return type ; supported types: sync, async, block"})"},
      {"unknown mode", R"({"tx":)" + Plain() + R"(,"mode":"Sync"})", 500,
       R"({"error":"unsupported return type Sync; supported types: sync, async, block"})"},
      {"not JSON", "{", 400, ""},
      {"empty body", "", 400, R"({"error":"UnmarshalJSON cannot decode empty bytes"})"},
  };
  for (const auto& c : cases) {
    auto a = Post("/txs", c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    if (c.want.empty()) {
      EXPECT_TRUE(Json::parse(a.body).contains("error")) << c.name;
    } else {
      EXPECT_EQ(a.body, c.want) << c.name;
    }
  }
  // None of the bodies above may reach the node; the broadcast that follows does, and brings back
  // the node's error.
  EXPECT_TRUE(app_->Broadcasts().empty());

  app_->Node().AnswerError("broadcast_tx_sync", -32603, "Internal error", "no peers");
  auto failed = Post("/txs", R"({"tx":)" + Plain() + R"(,"mode":"sync"})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"broadcast_tx_sync: RPC error -32603 - Internal error: no peers"})");
}

// ------------------------------------------------------------------ encode / decode

TEST_F(AuthRestTest, EncodeThenDecode) {
  // The height is set on the context because the two POST requests name none. It must come back in
  // the decode answer as "3".
  Serve(Ctx().WithHeight(3));
  auto enc = Post("/txs/encode", Registered());
  EXPECT_EQ(enc.status, 200) << enc.body;
  const std::string b64 = encoding::Base64::Std().Encode(tx_bytes_);
  EXPECT_EQ(enc.body, R"({"tx":")" + b64 + R"("})");

  // The encode answer is sent on unchanged, which works because both bodies hold the base64 under
  // the same name, "tx".
  auto dec = Post("/txs/decode", enc.body);
  EXPECT_EQ(dec.status, 200) << dec.body;
  // The plain object under "result", with the handler's height.
  EXPECT_EQ(dec.body, R"({"height":"3","result":)" + Plain() + "}");
}

TEST_F(AuthRestTest, EncodeAndDecodeFailures) {
  Serve(Ctx());
  // Encoding wants the typed envelope, the reverse of POST /txs, which takes the plain object.
  auto plain = Post("/txs/encode", Plain());
  EXPECT_EQ(plain.status, 400) << plain.body;
  EXPECT_EQ(Post("/txs/encode", "").status, 400);

  // A transaction whose wire form is not a multiple of three bytes long, so
  // that its base64 ends in padding.
  std::vector<uint8_t> bz = tx_bytes_;
  // Tries longer and longer memos until the length leaves a remainder. If the sample had 150
  // bytes, replacing "memo" by "m" would give 147, still a multiple of three, and "mm" would give
  // 148, whose base64 ends in two padding signs.
  for (std::string memo = "m"; bz.size() % 3 == 0; memo += "m") {
    auto tx = tx_;
    tx.Memo = memo;
    bz = errors::Must(appnode::TestCodec()->MarshalBinaryLengthPrefixed(tx));
  }
  const std::string b64 = encoding::Base64::Std().Encode(bz);
  std::string unpadded = b64;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  // If nothing was stripped, the unpadded case below would be a valid body and would prove
  // nothing, so the test stops here.
  ASSERT_NE(unpadded, b64) << "the test transaction's base64 needs padding";
  const std::vector<std::string> bad = {
      "{",                                // not JSON
      R"({"tx":"@@@@"})",                 // not base64
      R"({"tx":")" + unpadded + R"("})",  // base64 without its padding
      R"({"tx":"AQI="})",                 // not a transaction
      R"({"tx":""})",                     // nothing
  };
  for (const auto& body : bad) {
    auto a = Post("/txs/decode", body);
    EXPECT_EQ(a.status, 400) << body << ": " << a.body;
    EXPECT_TRUE(Json::parse(a.body).contains("error")) << body;
  }
  // The same base64 with its padding is accepted, so the missing padding alone caused the refusal
  // above.
  EXPECT_EQ(Post("/txs/decode", R"({"tx":")" + b64 + R"("})").status, 200);
}

}  // namespace
}  // namespace zyx::sdk::auth::client::rest
