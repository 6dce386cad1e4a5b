#include "framework/chain-app/x/staking/client/rest/rest.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/delegation.h"
#include "libs/amino/json/json.h"
#include "libs/time/time.h"

namespace zyx::sdk::staking::client::rest {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;
namespace stypes = ::zyx::sdk::staking::types;
using sdk::types::AccAddress;
using sdk::types::ValAddress;

// The test codec with the staking messages on it.
std::shared_ptr<const amino::Codec> Codec() {
  static std::once_flag once;
  static std::shared_ptr<const amino::Codec> cdc;
  // Registration and building happen once per process, and later calls share the same codec.
  // Messages must be registered before Seal, and the result is handed out as const, so tests
  // cannot change it for one another.
  std::call_once(once, [] {
    appnode::RegisterForTests();
    std::shared_ptr<amino::Codec> c = appnode::NewAppCodec();
    stypes::RegisterCodec(*c);
    c->Seal();
    cdc = std::move(c);
  });
  return cdc;
}

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct Search {
  std::vector<std::string> events;
  int page = 0;
  int limit = 0;
};

class StakingRestTest : public ::testing::Test {
 protected:
  // Each test gets its own node and a context pointing at it, so records and answers do not carry
  // over between tests.
  void SetUp() override {
    app_ = appnode::AppNode::Start();
    ctx_ = CLIContext{}.WithNodeURI(app_->Remote()).WithCodec(Codec()).WithTrustNode(true);
  }

  // Serves the routes registered on a context at `height`.
  void Serve(int64_t height = 0) {
    // Answers may be set on the node before or after this call, as the handlers ask it only when a
    // request arrives. The height given here becomes the registered context's height, which
    // HeightsStayWithTheirRequest relies on.
    router_ = std::make_unique<Router>();
    auto search = [this](const CLIContext&, const std::vector<std::string>& events, int page,
                         int limit) -> errors::Result<sdk::types::SearchTxsResult> {
      // The search runs while the server handles a request, so the lock keeps simultaneous
      // requests from pushing into the list at once.
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the failure check, so a search that is told to fail still leaves its
      // entry.
      searches_.push_back({events, page, limit});
      if (search_fails_) return errors::Error::New("search failed");
      // The result holds no transactions and only echoes the page and limit, which is enough to
      // count one result per action in the body.
      sdk::types::SearchTxsResult r;
      r.PageNumber = page;
      r.Limit = limit;
      return r;
    };
    RegisterQueryRoutes(ctx_.WithHeight(height), *router_, search);
    RegisterTxRoutes(ctx_.WithHeight(height), *router_);
    server_ = std::make_unique<rt::TestServer>(router_->AsHandler());
  }
  rt::Answer Get(const std::string& target) { return rt::Do(server_->Port(), "GET", target); }
  rt::Answer Post(const std::string& target, const std::string& body) {
    return rt::Do(server_->Port(), "POST", target, {{"Content-Type", "application/json"}}, body);
  }
  // Gives the same value to the 13 listed queries. The single unbonding delegation is not among
  // them, because its route expects binary and would answer 500 for this JSON text.
  void AnswerAll(const std::string& value) {
    for (const char* name :
         {"delegatorDelegations", "delegatorUnbondingDelegations", "delegatorValidators", "delegatorValidator",
          "delegation", "redelegations", "validators", "validator", "validatorDelegations",
          "validatorUnbondingDelegations", "historicalInfo", "pool", "parameters"}) {
      // `value` is captured by copy, since the node calls the function after AnswerAll has
      // returned.
      app_->AnswerQuery(std::string("custom/staking/") + name,
                        [value](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes(value)); });
    }
  }

  std::unique_ptr<appnode::AppNode> app_;
  CLIContext ctx_;
  std::unique_ptr<Router> router_;
  std::unique_ptr<rt::TestServer> server_;
  std::mutex mu_;
  std::vector<Search> searches_;
  bool search_fails_ = false;
  // Each address repeats a different byte, so a handler that mixes up two of them produces visibly
  // different text.
  const AccAddress del_{std::vector<uint8_t>(20, 1)};
  const AccAddress other_{std::vector<uint8_t>(20, 2)};
  const ValAddress val_{std::vector<uint8_t>(20, 3)};
  const ValAddress val2_{std::vector<uint8_t>(20, 4)};
};

// Checks both directions for each route: the exact path and JSON record sent to the node, and the
// wrapper around its answer.
TEST_F(StakingRestTest, QueryRoutesSendTheirRecordAndWrapTheAnswer) {
  AnswerAll(R"({"ok":true})");
  // The node's own height shows up in each body as "42", while the queries are sent at 0. The two
  // numbers differ on purpose, so reporting the requested height would fail.
  app_->SetHeight(42);
  Serve();
  const std::string d = del_.String(), v = val_.String();
  struct Case {
    std::string target, path, data;
  };
  // The expected data is compared byte for byte, so field order matters, and numbers travel as
  // JSON strings: "Page":"1". Pool and parameters send no data at all. The plain validators
  // request shows the defaults of page 1, limit 0 and "Bonded".
  const std::vector<Case> cases = {
      {"/staking/delegators/" + d + "/delegations", "custom/staking/delegatorDelegations",
       R"({"DelegatorAddr":")" + d + R"("})"},
      {"/staking/delegators/" + d + "/unbonding_delegations", "custom/staking/delegatorUnbondingDelegations",
       R"({"DelegatorAddr":")" + d + R"("})"},
      {"/staking/delegators/" + d + "/validators", "custom/staking/delegatorValidators",
       R"({"DelegatorAddr":")" + d + R"("})"},
      {"/staking/delegators/" + d + "/validators/" + v, "custom/staking/delegatorValidator",
       R"({"DelegatorAddr":")" + d + R"(","ValidatorAddr":")" + v + R"("})"},
      {"/staking/delegators/" + d + "/delegations/" + v, "custom/staking/delegation",
       R"({"DelegatorAddr":")" + d + R"(","ValidatorAddr":")" + v + R"("})"},
      {"/staking/validators/" + v, "custom/staking/validator", R"({"ValidatorAddr":")" + v + R"("})"},
      {"/staking/validators/" + v + "/delegations", "custom/staking/validatorDelegations",
       R"({"ValidatorAddr":")" + v + R"("})"},
      {"/staking/validators/" + v + "/unbonding_delegations", "custom/staking/validatorUnbondingDelegations",
       R"({"ValidatorAddr":")" + v + R"("})"},
      {"/staking/redelegations", "custom/staking/redelegations",
       R"({"DelegatorAddr":"","SrcValidatorAddr":"","DstValidatorAddr":""})"},
      {"/staking/redelegations?delegator=" + d + "&validator_to=" + v, "custom/staking/redelegations",
       R"({"DelegatorAddr":")" + d + R"(","SrcValidatorAddr":"","DstValidatorAddr":")" + v + R"("})"},
      {"/staking/validators", "custom/staking/validators", R"({"Page":"1","Limit":"0","Status":"Bonded"})"},
      {"/staking/validators?page=2&limit=5&status=Unbonding", "custom/staking/validators",
       R"({"Page":"2","Limit":"5","Status":"Unbonding"})"},
      {"/staking/historical_info/7", "custom/staking/historicalInfo", R"({"Height":"7"})"},
      {"/staking/pool", "custom/staking/pool", ""},
      {"/staking/parameters", "custom/staking/parameters", ""},
  };
  for (const auto& c : cases) {
    // Clearing the node's records first lets the count below prove that this request alone sent
    // exactly one query.
    app_->ClearRecords();
    auto a = Get(c.target);
    EXPECT_EQ(a.status, 200) << c.target << ": " << a.body;
    EXPECT_EQ(a.Header("Content-Type"), "application/json") << c.target;
    EXPECT_EQ(a.body, R"({"height":"42","result":{"ok":true}})") << c.target;
    auto qs = app_->Queries(c.path);
    // Fatal on a mismatch, because the next lines read the first entry.
    ASSERT_EQ(qs.size(), 1u) << c.target;
    EXPECT_EQ(Text(qs[0].data), c.data) << c.target;
    EXPECT_EQ(qs[0].height, 0) << c.target;
  }
}

// Queries are answerable here, so a refusal must come from the handler and not from a node without
// answers.
TEST_F(StakingRestTest, QueryRoutesRefuseBadRequests) {
  AnswerAll("{}");
  Serve();
  const std::string d = del_.String(), v = val_.String();
  struct Case {
    std::string target;
    int status;
    std::string error;  // a part of the error text
  };
  // Swapped address kinds are covered in both directions: a validator address as delegator, and an
  // account address as validator. The negative historical height has no parser error to quote,
  // whereas "abc" carries the parser's text.
  const std::vector<Case> cases = {
      {"/staking/delegators/notanaddress/delegations", 400, "decoding bech32 failed"},
      {"/staking/delegators/" + v + "/delegations", 400, "invalid Bech32 prefix"},
      {"/staking/validators/" + d, 400, "invalid Bech32 prefix"},
      {"/staking/delegators/" + d + "/delegations/" + d, 400, "invalid Bech32 prefix"},
      {"/staking/delegators/" + d + "/delegations?height=-5", 400, "height must be equal or greater than zero"},
      {"/staking/pool?height=x", 400, "invalid syntax"},
      {"/staking/redelegations?delegator=" + v, 400, "invalid Bech32 prefix"},
      {"/staking/redelegations?validator_from=" + d, 400, "invalid Bech32 prefix"},
      {"/staking/validators?limit=0", 400, "limit must greater than 0"},
      {"/staking/validators?page=0", 400, "page must greater than 0"},
      // The error body's JSON is HTML-safe: "<nil>" travels escaped.
      {"/staking/historical_info/-1", 400, R"(Must provide non-negative integer for height: \u003cnil\u003e)"},
      {"/staking/historical_info/abc", 400,
       R"(Must provide non-negative integer for height: strconv.ParseInt: parsing \"abc\": invalid syntax)"},
  };
  for (const auto& c : cases) {
    auto a = Get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target << ": " << a.body;
    EXPECT_NE(a.body.find(c.error), std::string::npos) << c.target << ": " << a.body;
    // An rfind starting at position 0 matches only at the beginning, so this checks that the body
    // opens with the error object.
    EXPECT_EQ(a.body.rfind(R"({"error":)", 0), 0u) << c.target << ": " << a.body;
  }
  // No refused request got as far as the node.
  EXPECT_TRUE(app_->Queries().empty());
}

// No answers are set, so the node rejects both paths. The same kind of failure gives 500 for the
// pool and 400 for historical information, which passes its own failure status.
TEST_F(StakingRestTest, FailedQueriesAnswer500ButHistoricalInfo400) {
  Serve();
  auto a = Get("/staking/pool");
  EXPECT_EQ(a.status, 500) << a.body;
  EXPECT_NE(a.body.find("unknown query path: custom/staking/pool"), std::string::npos) << a.body;
  a = Get("/staking/historical_info/3");
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_NE(a.body.find("unknown query path: custom/staking/historicalInfo"), std::string::npos) << a.body;
}

TEST_F(StakingRestTest, HeightsStayWithTheirRequest) {
  AnswerAll("{}");
  Serve(/*height=*/9);
  // The handler's own height is kept for ?height=0, replaced otherwise.
  Get("/staking/pool?height=0");
  // Were this height stored in the registered context, the request that follows it would query at
  // 5 too.
  Get("/staking/pool?height=5");
  // Leaving the parameter out is not the same as sending 0: the query goes out at 0, not at the
  // registered 9.
  Get("/staking/pool");
  // Historical information always queries at the handler's height.
  Get("/staking/historical_info/1");
  // The path's 2 goes into the query data and ?height=3 is ignored, so the query still runs at 9.
  Get("/staking/historical_info/2?height=3");
  // Records are read in the order the requests were made: 9 for ?height=0, 5 for ?height=5, and 0
  // without the parameter.
  auto pool = app_->Queries("custom/staking/pool");
  ASSERT_EQ(pool.size(), 3u);
  EXPECT_EQ(pool[0].height, 9);
  EXPECT_EQ(pool[1].height, 5);
  EXPECT_EQ(pool[2].height, 0);
  auto hist = app_->Queries("custom/staking/historicalInfo");
  ASSERT_EQ(hist.size(), 2u);
  EXPECT_EQ(hist[0].height, 9);
  EXPECT_EQ(hist[1].height, 9);
}

// Feeds the route the binary form and expects JSON under "result", then feeds it bytes that do not
// decode.
TEST_F(StakingRestTest, UnbondingDelegationIsDecodedAndEmbedded) {
  const auto ubd =
      stypes::NewUnbondingDelegation(del_, val_, 10, time::FromCivil(2021, 3, 4, 5, 6, 7, 0), sdk::types::NewInt(100));
  const auto bz = errors::Must(stypes::MarshalUBD(*Codec(), ubd));
  bool garbage = false;
  // Both locals are captured by reference, so flipping `garbage` later changes the node's answer
  // without registering it again.
  app_->AnswerQuery("custom/staking/unbondingDelegation", [&](const appnode::Query&) {
    return appnode::QueryAnswer::Value(garbage ? std::vector<uint8_t>{0xff, 0xff, 0x01} : bz);
  });
  app_->SetHeight(12);
  Serve();
  const std::string target = "/staking/delegators/" + del_.String() + "/unbonding_delegations/" + val_.String();
  auto a = Get(target);
  ASSERT_EQ(a.status, 200) << a.body;
  // The expected text comes from encoding the same record with the same codec, so the test holds
  // the route to the codec's JSON and not to a hand-written copy.
  EXPECT_EQ(a.body, R"({"height":"12","result":)" + errors::Must(amino::json::MarshalJSON(*Codec(), ubd)) + "}");
  auto qs = app_->Queries("custom/staking/unbondingDelegation");
  ASSERT_EQ(qs.size(), 1u);
  EXPECT_EQ(
      Text(qs[0].data), R"({"DelegatorAddr":")" + del_.String() + R"(","ValidatorAddr":")" + val_.String() + R"("})");

  // The query itself still succeeds; only the decoding fails, and that must answer 500 with an
  // error body.
  garbage = true;
  a = Get(target);
  EXPECT_EQ(a.status, 500) << a.body;
  EXPECT_EQ(a.body.rfind(R"({"error":)", 0), 0u) << a.body;
}

TEST_F(StakingRestTest, DelegatorTransactionsSearchByType) {
  Serve();
  const std::string d = del_.String();
  const std::string sender = "message.sender='" + d + "'";
  struct Case {
    std::string query;
    std::vector<std::string> actions;
  };
  // In the query string both "+" and "%20" stand for a space. "unbond+bond" shows that bond wins
  // whatever the word order, and "x++redelegate" that an unknown word and an empty one are
  // skipped.
  const std::vector<Case> cases = {
      {"", {"delegate", "begin_unbonding", "begin_redelegate"}},
      {"?type=%20%20", {"delegate", "begin_unbonding", "begin_redelegate"}},
      {"?type=bond", {"delegate"}},
      {"?type=unbond+bond", {"delegate"}},
      {"?type=unbond", {"begin_unbonding"}},
      {"?type=x++redelegate", {"begin_redelegate"}},
  };
  for (const auto& c : cases) {
    searches_.clear();
    auto a = Get("/staking/delegators/" + d + "/txs" + c.query);
    ASSERT_EQ(a.status, 200) << c.query << ": " << a.body;
    // Must match before the loop indexes the list by action. The order counts as well: delegate,
    // unbonding, redelegation.
    ASSERT_EQ(searches_.size(), c.actions.size()) << c.query;
    for (size_t i = 0; i < c.actions.size(); ++i) {
      EXPECT_EQ(searches_[i].events, (std::vector<std::string>{"message.action='" + c.actions[i] + "'", sender}))
          << c.query;
      EXPECT_EQ(searches_[i].page, 1);
      EXPECT_EQ(searches_[i].limit, 100);
    }
    // A bare list, one result per action.
    EXPECT_EQ(a.body.front(), '[') << a.body;
    size_t n = 0;
    for (size_t p = a.body.find("\"page_number\""); p != std::string::npos; p = a.body.find("\"page_number\"", p + 1))
      ++n;
    EXPECT_EQ(n, c.actions.size()) << a.body;
  }

  searches_.clear();
  // "stake" is not a known word, so the answer is 204 with an empty body and the search is not
  // called.
  auto a = Get("/staking/delegators/" + d + "/txs?type=stake");
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.body, "");
  EXPECT_TRUE(searches_.empty());

  // A validator address fails the account prefix check, and below it a negative height is refused.
  // Both end before the search.
  a = Get("/staking/delegators/" + val_.String() + "/txs");
  EXPECT_EQ(a.status, 400) << a.body;
  a = Get("/staking/delegators/" + d + "/txs?height=-1");
  EXPECT_EQ(a.status, 400) << a.body;
  search_fails_ = true;
  a = Get("/staking/delegators/" + d + "/txs?type=bond");
  EXPECT_EQ(a.status, 500) << a.body;
  EXPECT_EQ(a.body, R"({"error":"search failed"})");
}

TEST_F(StakingRestTest, DelegatorTransactionsUseTheNodesSearchByDefault) {
  Router r;
  RegisterRoutes(ctx_, r);
  rt::TestServer server(r.AsHandler());
  auto a = rt::Do(server.Port(), "GET", "/staking/delegators/" + del_.String() + "/txs?type=bond");
  EXPECT_EQ(a.status, 500) << a.body;  // the fake node has no answer for the search
  // The node records the request even though it cannot answer it, so the search text can be
  // checked despite the 500. The two conditions arrive joined by AND in a single query.
  auto reqs = app_->Node().Requests("tx_search");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(
      reqs[0].params.find("message.action='delegate' AND message.sender='" + del_.String() + "'"), std::string::npos)
      << reqs[0].params;
}

// ---------------------------------------------------------------- POST

class StakingTxRouteTest : public StakingRestTest {
 protected:
  // `account_number` is inserted as raw JSON, quotes included, so a test can pass a bare 1 to get
  // a number in place of a string. `validator_field` is a whole "key":"value" piece without
  // commas, so a redelegation can supply two fields in it.
  std::string Body(const std::string& from, const std::string& delegator, const std::string& validator_field,
                   const std::string& extra = "", const std::string& account_number = R"("1")") {
    return R"({"base_req":{"from":")" + from + R"(","chain_id":"zyx-test","account_number":)" + account_number +
           R"(,"sequence":"2","simulate":false},"delegator_address":")" + delegator + "\"," + validator_field + extra +
           R"(,"amount":{"denom":"zyx","amount":"10"}})";
  }
  std::string Val(const std::string& key = "validator_address") const {
    return "\"" + key + "\":\"" + val_.String() + "\"";
  }
};

// The request path names another delegator than the body, and the answer must hold the body's. The
// message type in the body tells which of the three routes replied.
TEST_F(StakingTxRouteTest, EachRouteAnswersItsUnsignedMessage) {
  Serve();
  const std::string d = del_.String();
  const std::string redelegate =
      R"("validator_src_address":")" + val_.String() + R"(","validator_dst_address":")" + val2_.String() + "\"";
  struct Case {
    std::string path, validators, type;
  };
  const std::vector<Case> cases = {
      {"/delegations", Val(), "halden-sdk/MsgDelegate"},
      {"/unbonding_delegations", Val(), "halden-sdk/MsgUndelegate"},
      {"/redelegations", redelegate, "halden-sdk/MsgBeginRedelegate"},
  };
  for (const auto& c : cases) {
    // The path's delegator plays no part: the body's counts.
    auto a = Post("/staking/delegators/" + other_.String() + c.path, Body(d, d, c.validators));
    ASSERT_EQ(a.status, 200) << c.path << ": " << a.body;
    EXPECT_NE(a.body.find(R"("type":")" + c.type + "\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(d), std::string::npos) << a.body;
  }
  // The routes only return the unsigned message; the node must not have received a transaction.
  EXPECT_TRUE(app_->Broadcasts().empty());
}

TEST_F(StakingTxRouteTest, RefusalsInOrder) {
  Serve();
  const std::string d = del_.String();
  const std::string target = "/staking/delegators/" + d + "/delegations";
  // These are the same 20 bytes as `del_`, written in hex. The account matches the delegator, yet
  // the sender must be in Bech32 form, so the answer is 400 and not the 401 given to a different
  // sender.
  const std::string hex_from = "0101010101010101010101010101010101010101";
  const std::string acc_prefixed_val = R"("validator_address":")" + other_.String() + "\"";
  struct Case {
    std::string name, body;
    int status;
    std::string error;
  };
  // The first three bodies fail while being decoded, before any sender check. The last one decodes
  // fully and is refused only because sender and delegator differ.
  const std::vector<Case> cases = {
      {"not json", "{", 400, "failed to decode JSON payload: "},
      {"validator with account prefix", Body(d, d, acc_prefixed_val), 400, "failed to decode JSON payload: "},
      {"bare account number", Body(d, d, Val(), "", "1"), 400, "failed to decode JSON payload: "},
      {"no from", Body("", d, Val()), 401, ""},
      {"hex from", Body(hex_from, d, Val()), 400, ""},
      {"other sender", Body(other_.String(), d, Val()), 401, R"({"error":"must use own delegator address"})"},
  };
  for (const auto& c : cases) {
    auto a = Post(target, c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_EQ(a.Header("Content-Type"), "application/json") << c.name;
    // An expected text that opens with "{" is a complete body and must match exactly; other texts
    // need only occur somewhere in it.
    if (c.error.rfind("{", 0) == 0) {
      EXPECT_EQ(a.body, c.error) << c.name;
    } else {
      EXPECT_NE(a.body.find(c.error), std::string::npos) << c.name << ": " << a.body;
    }
  }
  // The message's own check: a zero amount.
  std::string zero = Body(d, d, Val());
  // The searched text is 13 characters long, and its quoted "10" sets it apart from the outer
  // "amount", whose value is an object. The body stays valid JSON with a matching sender, so the
  // refusal comes from the message's check of the amount.
  zero.replace(zero.find(R"("amount":"10")"), 13, R"("amount":"0")");
  auto a = Post(target, zero);
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_TRUE(app_->Broadcasts().empty());
}

// GET and POST on one path must reach different handlers. The broken body gives 400 only if the
// POST route took the request, and the single recorded query belongs to the GET.
TEST_F(StakingTxRouteTest, GetAndPostShareAPath) {
  AnswerAll("[]");
  Serve();
  const std::string target = "/staking/delegators/" + del_.String() + "/delegations";
  auto get = Get(target);
  EXPECT_EQ(get.status, 200) << get.body;
  auto post = Post(target, "{");
  EXPECT_EQ(post.status, 400) << post.body;
  EXPECT_EQ(app_->Queries("custom/staking/delegatorDelegations").size(), 1u);
}

}  // namespace
}  // namespace zyx::sdk::staking::client::rest
