/*
 * Drives the governance REST routes over HTTP against a scripted application node and checks both
 * the answers and the queries the node received. A test scripts the node with Answer, Refuse and
 * Index, starts the routes with Serve, then sends requests with Get or Post. Scripts may change
 * after Serve, because handlers ask the node anew on a request; several tests use this to walk one
 * route through its cases. State answers come from the scripted custom queries, while history
 * answers come from transactions indexed under the exact search text. The node's height, the
 * route's registered height and the requested height are kept different so that an envelope shows
 * which one was used.
 */
#include "framework/chain-app/x/gov/client/rest/rest.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/gov/types/records.h"
#include "libs/amino/json/json.h"
#include "libs/encoding/base64.h"
#include "libs/format/format.h"
#include "libs/testsupport/json/json.h"

namespace zyx::sdk::gov::client::rest {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace authtypes = ::zyx::sdk::auth::types;
namespace gtypes = ::zyx::sdk::gov::types;
namespace rt = ::zyx::sdk::client::router::testing;
using sdk::types::AccAddress;
using sdk::types::Coins;
using sdk::types::NewInt64Coin;
using ::zyx::vestragraph::rpc::client::testnode::Reply;
using Json = ::zyx::testsupport::Json;

// All tests share one codec. The registrations it needs are process-wide, so call_once keeps a
// second test from repeating them.
std::shared_ptr<const amino::Codec> Codec() {
  static std::once_flag once;
  static std::shared_ptr<const amino::Codec> cdc;
  std::call_once(once, [] {
    appnode::RegisterForTests();
    gtypes::RegisterModule();
    std::shared_ptr<amino::Codec> c = appnode::NewAppCodec();
    gtypes::RegisterCodec(*c);
    // Sealing comes after the last registration, since a sealed codec takes no further types.
    c->Seal();
    cdc = std::move(c);
  });
  return cdc;
}

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
// Twenty equal bytes of value i, so addresses differ for i from 1 to 255; 256 would wrap to the
// bytes of 0.
AccAddress Addr(int i) { return AccAddress(std::vector<uint8_t>(20, static_cast<uint8_t>(i))); }

// Status is what the deposits and votes routes branch on; the id and text merely make the record a
// plausible proposal.
std::string ProposalJSON(uint64_t id, gtypes::ProposalStatus status) {
  gtypes::Proposal p;
  p.Content = gtypes::NewTextProposal("title", "description");
  p.ProposalID = id;
  p.Status = status;
  return amino::json::MustMarshalJSON(*Codec(), p);
}

// The option is fixed to No, so a "No" in an answer shows that the vote came from an indexed
// transaction and not from a scripted state answer, which uses "Yes".
authtypes::MsgPtr VoteMsg(uint64_t id, int voter) {
  auto m = std::make_shared<gtypes::MsgVote>();
  m->ProposalID = id;
  m->Voter = Addr(voter);
  m->Option = gtypes::OptionNo;
  return m;
}

authtypes::MsgPtr DepositMsg(uint64_t id, int depositor, int64_t amount) {
  auto m = std::make_shared<gtypes::MsgDeposit>();
  m->ProposalID = id;
  m->Depositor = Addr(depositor);
  m->Amount = Coins{NewInt64Coin("zyx", amount)};
  return m;
}

// Search splices this same result into every transaction it returns; the tests tell transactions
// apart by their messages, not by their results.
const std::string kTxResult =
    R"({"code":0,"data":null,"log":"[]","info":"","gasWanted":"7","gasUsed":"5","events":[],"codespace":""})";

// An application node whose transaction index answers each query text
// with the transactions indexed under it, a page at a time.
class GovRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = appnode::AppNode::Start();
    // Height 42 is what the node claims to answer at. An envelope with "42" therefore carries the
    // node's height, not one taken from the request.
    app_->SetHeight(42);
    // The block is null because no test here looks at anything read from a block.
    app_->Node().AnswerWith(
        "block", [](const std::string&) { return Reply::Result(R"({"block_hash":"","block":null})"); });
    app_->Node().AnswerWith("tx_search", [this](const std::string& params) { return Search(params); });
    ctx_ = CLIContext{}.WithNodeURI(app_->Remote()).WithCodec(Codec()).WithTrustNode(true);
  }

  // The height given here becomes part of the registered context and matters when a request says
  // height=0. The old server is dropped before its router is replaced, so no running server is
  // left with a handler of a router that is gone.
  void Serve(int64_t height = 0, std::vector<ProposalRESTHandler> handlers = {}) {
    server_.reset();
    router_ = std::make_unique<Router>();
    RegisterRoutes(ctx_.WithHeight(height), *router_, handlers);
    server_ = std::make_unique<rt::TestServer>(router_->AsHandler());
  }
  // Get and Post need an earlier Serve: server_ is null until then.
  rt::Answer Get(const std::string& target) { return rt::Do(server_->Port(), "GET", target); }
  rt::Answer Post(const std::string& target, const std::string& body) {
    return rt::Do(server_->Port(), "POST", target, {{"Content-Type", "application/json"}}, body);
  }

  // The node sends the value's bytes as they stand, so a test can script malformed or empty
  // answers too. Calling Answer or Refuse again for the same name replaces the earlier script.
  void Answer(const std::string& name, const std::string& value) {
    app_->AnswerQuery(
        "custom/gov/" + name, [value](const appnode::Query&) { return appnode::QueryAnswer::Value(Bytes(value)); });
  }
  // The log text matters: the routes that report a failed query put it in their error body word
  // for word.
  void Refuse(const std::string& name, const std::string& log) {
    app_->AnswerQuery(
        "custom/gov/" + name, [log](const appnode::Query&) { return appnode::QueryAnswer::Error(1, "gov", log); });
  }

  // Stores one encoded transaction under a search text. Search looks the text up by equality and
  // parses no conditions, so it must match what the history lookup sends character for character.
  // The fee, the missing signatures and the empty memo are filler that no test checks.
  void Index(const std::string& query, std::vector<authtypes::MsgPtr> msgs) {
    auto tx = authtypes::NewStdTx(std::move(msgs), authtypes::NewStdFee(200000, {}), std::nullopt, "");
    auto bz = authtypes::DefaultTxEncoder(*Codec())(tx);
    // A failed assertion leaves Index but not the calling test, which would go on with the
    // transaction missing from the index.
    ASSERT_FALSE(bz.err) << bz.err.Text();
    std::lock_guard<std::mutex> lock(mu_);
    index_[query].push_back(bz.value);
  }
  // Stands in for the node's transaction search. Page and per_page arrive as JSON strings, and an
  // unknown search text answers zero transactions rather than an error, which is how a test says
  // that nothing was recorded.
  Reply Search(const std::string& params) {
    auto p = Json::parse(params);
    const auto query = p["query"].get<std::string>();
    const size_t page = std::stoul(p["page"].get<std::string>());
    const size_t per_page = std::stoul(p["per_page"].get<std::string>());
    std::lock_guard<std::mutex> lock(mu_);
    const auto& txs = index_[query];
    std::string out;
    // Pages count from 1. With 35 transactions and 30 per page, page 2 covers i from 30 to 34 and
    // returns five.
    for (size_t i = (page - 1) * per_page; i < txs.size() && i < page * per_page; ++i) {
      // The comma precedes every entry but the first. Heights follow the indexing order, starting
      // at 1, while the hash is the same for all.
      out += format::Sprintf(R"(%s{"hash":"0A0B","height":"%d","index":0,"tx_result":%s,"tx":"%s"})",
                             out.empty() ? "" : ",", i + 1, kTxResult, encoding::Base64::Std().Encode(txs[i]));
    }
    // The count is that of all matches, not of this page, so the caller can tell whether more
    // pages follow.
    return Reply::Result(format::Sprintf(R"({"txs":[%s],"total_count":"%d"})", out, txs.size()));
  }

  std::unique_ptr<appnode::AppNode> app_;
  CLIContext ctx_;
  std::unique_ptr<Router> router_;
  std::unique_ptr<rt::TestServer> server_;
  // Guards index_, which the test fills while the node's search handler reads it.
  std::mutex mu_;
  // Encoded transactions by search text, kept in the order they were indexed; the position checks
  // in the history tests rely on that order.
  std::map<std::string, std::vector<std::vector<uint8_t>>> index_;
};

const std::string kVotes3 = "message.action='vote' AND proposal_vote.proposal_id='3'";
const std::string kDeposits3 = "message.action='deposit' AND proposal_deposit.proposal_id='3'";

// ---------------------------------------------------------------- GET

TEST_F(GovRestTest, QueryRoutesSendTheirRecordAndAnswerAtTheNodesHeight) {
  // The scripted result is no proposal, tally or parameter set: these routes pass the node's JSON
  // on without decoding it, so any valid JSON will do.
  for (const char* name : {"params/tallying", "proposals", "proposal", "tally"}) Answer(name, R"({"ok":true})");
  Serve();
  const std::string v = Addr(1).String(), d = Addr(2).String();
  // Unset filters are still sent, as empty strings, so the whole record can be compared as text.
  const std::string no_filter = R"("Voter":"","Depositor":"","ProposalStatus":"")";
  struct Case {
    // The request target, the query path it must lead to and the exact data sent with it; the
    // parameter query sends none.
    std::string target, path, data;
  };
  const std::vector<Case> cases = {
      {"/gov/parameters/tallying", "custom/gov/params/tallying", ""},
      {"/gov/proposals", "custom/gov/proposals", R"({"Page":"1","Limit":"0",)" + no_filter + "}"},
      {"/gov/proposals?page=2&limit=5&voter=" + v + "&depositor=" + d + "&status=passed", "custom/gov/proposals",
       R"({"Page":"2","Limit":"5","Voter":")" + v + R"(","Depositor":")" + d + R"(","ProposalStatus":"Passed"})"},
      // "failed" and unknown words set no status filter: every status.
      {"/gov/proposals?status=failed", "custom/gov/proposals", R"({"Page":"1","Limit":"0",)" + no_filter + "}"},
      {"/gov/proposals?status=Bogus", "custom/gov/proposals", R"({"Page":"1","Limit":"0",)" + no_filter + "}"},
      {"/gov/proposals/3", "custom/gov/proposal", R"({"ProposalID":"3"})"},
      {"/gov/proposals/3/tally", "custom/gov/tally", R"({"ProposalID":"3"})"},
  };
  for (const auto& c : cases) {
    // Several cases use the same query path, so without clearing, the check for exactly one query
    // would count those of earlier cases.
    app_->ClearRecords();
    auto a = Get(c.target);
    EXPECT_EQ(a.status, 200) << c.target << ": " << a.body;
    EXPECT_EQ(a.Header("Content-Type"), "application/json") << c.target;
    EXPECT_EQ(a.body, R"({"height":"42","result":{"ok":true}})") << c.target;
    auto qs = app_->Queries(c.path);
    ASSERT_EQ(qs.size(), 1u) << c.target;
    EXPECT_EQ(Text(qs[0].data), c.data) << c.target;
    // A request without a height asks for height 0, yet the envelope above reads 42: these routes
    // report the height in the node's answer.
    EXPECT_EQ(qs[0].height, 0) << c.target;
  }
}

TEST_F(GovRestTest, HeightRules) {
  // A proposal in its voting period makes the deposits route below answer from state.
  Answer("proposal", ProposalJSON(3, gtypes::StatusVotingPeriod));
  Answer("deposits", "[]");
  // Registering with 7 gives a third height, distinct from the node's 42 and from those in the
  // requests.
  Serve(7);
  // Reads the most recent proposal query, so it must be called after the request it is meant to
  // check.
  auto height_of_last = [&] { return app_->Queries("custom/gov/proposal").back().height; };

  // Absent: the current state; 0: the route's own height; positive: itself.
  ASSERT_EQ(Get("/gov/proposals/3").status, 200);
  EXPECT_EQ(height_of_last(), 0);
  ASSERT_EQ(Get("/gov/proposals/3?height=100").status, 200);
  EXPECT_EQ(height_of_last(), 100);
  ASSERT_EQ(Get("/gov/proposals/3?height=0").status, 200);
  EXPECT_EQ(height_of_last(), 7);

  auto a = Get("/gov/proposals/3?height=-1");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"error":"height must be equal or greater than zero"})");
  a = Get("/gov/proposals/3/deposits?height=x");
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find("invalid syntax"), std::string::npos) << a.body;

  // Route 3 answers the node's height; route 5 the requested one.
  EXPECT_EQ(Json::parse(Get("/gov/proposals/3").body)["height"], "42");
  // The registered 7 does not show because a request without a height resets it to 0, and the
  // node's 42 does not show because StateOrHistory puts the request context's height in the
  // envelope.
  EXPECT_EQ(Get("/gov/proposals/3/deposits").body, R"({"height":"0","result":[]})");
  EXPECT_EQ(Get("/gov/proposals/3/deposits?height=9").body, R"({"height":"9","result":[]})");
}

TEST_F(GovRestTest, BadPathVariablesAndParameters) {
  // No query is scripted, since every request here must be refused before the node is asked; the
  // last check of the test confirms it.
  Serve();
  struct Case {
    std::string target, error;
  };
  const std::string v = Addr(1).String();
  // 18446744073709551616 is 2^64, one more than the largest uint64, so it fails on range although
  // it consists of digits alone. The last two cases fail in the pagination check, where naming a
  // limit of 0 is an error but leaving the limit out is not.
  const std::vector<Case> cases = {
      {"/gov/proposals/x1", "'x1' is not a valid uint64"},
      {"/gov/proposals/-1/proposer", "'-1' is not a valid uint64"},
      {"/gov/proposals/x/deposits", "'x' is not a valid uint64"},
      {"/gov/proposals/x/deposits/" + v, "'x' is not a valid uint64"},
      {"/gov/proposals/x/tally", "'x' is not a valid uint64"},
      {"/gov/proposals/x/votes", "'x' is not a valid uint64"},
      {"/gov/proposals/18446744073709551616/votes/" + v, "'18446744073709551616' is not a valid uint64"},
      {"/gov/proposals?page=0", "page must greater than 0"},
      {"/gov/proposals/3/votes?limit=0", "limit must greater than 0"},
  };
  for (const auto& c : cases) {
    auto a = Get(c.target);
    EXPECT_EQ(a.status, 400) << c.target;
    EXPECT_EQ(a.body, R"({"error":")" + c.error + R"("})") << c.target;
  }
  // Just the status is compared, as the error text is the address parser's own. The last entry is
  // a valid address with one character too many.
  const std::vector<std::string> bad_addresses = {
      "/gov/proposals/3/votes/zyx1bad", "/gov/proposals/3/deposits/zyx1bad", "/gov/proposals?voter=zyx1bad",
      "/gov/proposals?depositor=" + v + "x"};
  for (const auto& target : bad_addresses) {
    auto a = Get(target);
    EXPECT_EQ(a.status, 400) << target << ": " << a.body;
  }
  EXPECT_TRUE(app_->Queries().empty());
}

TEST_F(GovRestTest, FailedQueries) {
  // A failed parameter query is answered with 404, unlike the other failed queries below, which
  // give 500.
  Refuse("params/foo", "unknown gov query endpoint");
  Refuse("proposal", "proposal 9 doesn't exist");
  Refuse("proposals", "no proposals");
  Serve();
  auto a = Get("/gov/parameters/foo");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, R"({"error":"unknown gov query endpoint"})");
  a = Get("/gov/proposals");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error":"no proposals"})");
  // The deposits and votes routes read the proposal first, so refusing that one query fails all
  // three and neither deposits nor votes need a script.
  for (const char* target : {"/gov/proposals/9", "/gov/proposals/9/deposits", "/gov/proposals/9/votes"}) {
    a = Get(target);
    EXPECT_EQ(a.status, 500) << target;
    EXPECT_EQ(a.body, R"({"error":"proposal 9 doesn't exist"})") << target;
  }
  // A proposal answer that does not decode.
  Answer("proposal", R"({"id":"nine"})");
  a = Get("/gov/proposals/9/votes");
  // The votes route must decode the proposal to learn its status, so an id that is no number ends
  // the request before any votes are looked up.
  EXPECT_EQ(a.status, 500) << a.body;
}

TEST_F(GovRestTest, DepositsAndVotesOfAnActiveProposalComeFromState) {
  // The deposit period counts as active for votes as well: the choice between state and history
  // does not depend on which list is asked for.
  Answer("proposal", ProposalJSON(3, gtypes::StatusDepositPeriod));
  // These lists hold no real deposits or votes, which shows that state answers are passed on
  // undecoded.
  Answer("deposits", R"([{"state":1}])");
  Answer("votes", R"([{"state":2}])");
  Serve();
  EXPECT_EQ(Get("/gov/proposals/3/deposits").body, R"({"height":"0","result":[{"state":1}]})");
  EXPECT_EQ(Text(app_->Queries("custom/gov/deposits")[0].data), R"({"ProposalID":"3"})");
  EXPECT_EQ(Get("/gov/proposals/3/votes?page=2&limit=5").body, R"({"height":"0","result":[{"state":2}]})");
  // The proposal is read with the votes query's own data.
  const std::string votes_data = R"({"ProposalID":"3","Page":"2","Limit":"5"})";
  EXPECT_EQ(Text(app_->Queries("custom/gov/proposal").back().data), votes_data);
  EXPECT_EQ(Text(app_->Queries("custom/gov/votes")[0].data), votes_data);
  // No search was sent, so both lists came from state alone.
  EXPECT_TRUE(app_->Node().Requests("tx_search").empty());
}

TEST_F(GovRestTest, DepositsAndVotesOfAFinishedProposalComeFromTheHistory) {
  // Passed is neither the deposit nor the voting period, so both routes turn to the transaction
  // history.
  Answer("proposal", ProposalJSON(3, gtypes::StatusPassed));
  Serve();
  // No deposit transaction: null; no vote transaction: [].
  EXPECT_EQ(Get("/gov/proposals/3/deposits").body, R"({"height":"0","result":null})");
  EXPECT_EQ(Get("/gov/proposals/3/votes").body, R"({"height":"0","result":[]})");

  // Three transactions with amounts 10, 20 and 30. Entry 2 of the result is thus the third
  // depositor with 30, which also checks that the order is kept.
  for (int i = 1; i <= 3; ++i) Index(kDeposits3, {DepositMsg(3, i, 10 * i)});
  auto deposits = Json::parse(Get("/gov/proposals/3/deposits").body)["result"];
  ASSERT_EQ(deposits.size(), 3u) << deposits;
  EXPECT_EQ(deposits[2]["depositor"], Addr(3).String());
  EXPECT_EQ(deposits[2]["amount"][0]["amount"], "30");

  // Without a limit in the request every vote of the first page x 100 comes
  // back, not an empty list.
  for (int i = 1; i <= 35; ++i) Index(kVotes3, {VoteMsg(3, i)});
  auto votes = Json::parse(Get("/gov/proposals/3/votes").body)["result"];
  ASSERT_EQ(votes.size(), 35u);
  // Indices start at 0, so entry 34 is the vote of address 35, the last one indexed.
  EXPECT_EQ(votes[34]["voter"], Addr(35).String());
  EXPECT_EQ(votes[0]["option"], "No");
  // Page 2 with a limit of 10 covers votes 11 to 20, so the window opens with address 11.
  auto window = Json::parse(Get("/gov/proposals/3/votes?page=2&limit=10").body)["result"];
  ASSERT_EQ(window.size(), 10u);
  EXPECT_EQ(window[0]["voter"], Addr(11).String());
  // The state queries were never sent for the finished proposal, not even as a first try.
  EXPECT_TRUE(app_->Queries("custom/gov/votes").empty());
  EXPECT_TRUE(app_->Queries("custom/gov/deposits").empty());
}

TEST_F(GovRestTest, OneVoteFromStateOrHistory) {
  const std::string voter = Addr(5).String();
  const std::string target = "/gov/proposals/3/votes/" + voter;
  // Written exactly as the answer must show it, because the route returns the node's bytes and not
  // a re-encoded vote.
  const std::string held = R"({"proposal_id":"3","voter":")" + voter + R"(","option":"Yes"})";
  Answer("vote", held);
  Serve();
  auto a = Get(target);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"height":"0","result":)" + held + "}");
  EXPECT_EQ(Text(app_->Queries("custom/gov/vote")[0].data), R"({"ProposalID":"3","Voter":")" + voter + R"("})");
  // A vote found in state is answered at once; the proposal is looked up when the vote comes back
  // empty.
  EXPECT_TRUE(app_->Queries("custom/gov/proposal").empty());

  // An option that does not read keeps the proposal id and voter read
  // before it: a vote the node holds, answered as it came.
  const std::string odd = R"({"proposal_id":"3","voter":")" + voter + R"(","option":"Maybe"})";
  // Strict decoding fails on "Maybe", and the lenient pass then keeps id 3 and the voter. The vote
  // is therefore not empty and the history is left alone.
  Answer("vote", odd);
  a = Get(target);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"height":"0","result":)" + odd + "}");
  EXPECT_TRUE(app_->Queries("custom/gov/proposal").empty());

  // The zero vote: the node holds none.
  Answer("vote", R"({"proposal_id":"0","voter":"","option":""})");
  // The empty vote sends the handler on to check the proposal. With that query refused, the answer
  // is 404 and the history is not searched.
  Refuse("proposal", "unknown proposal");
  a = Get(target);
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, R"({"error":"proposalID 3 does not exist"})");

  // The proposal now exists, so the handler searches the history. Nothing is indexed yet, and an
  // empty search is reported as 500. The voting period makes no difference, as this route does not
  // look at the status.
  Answer("proposal", ProposalJSON(3, gtypes::StatusVotingPeriod));
  a = Get(target);
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error":"address ')" + voter + R"(' did not vote on proposalID 3"})");

  // The single-vote lookup narrows the search by sender, so the transaction is indexed under the
  // longer text.
  Index(kVotes3 + " AND message.sender='" + voter + "'", {VoteMsg(3, 5)});
  a = Get(target + "?height=12");
  EXPECT_EQ(a.status, 200) << a.body;
  auto body = Json::parse(a.body);
  // For history answers the envelope repeats the requested height, here 12, even though the
  // transaction was indexed at height 1.
  EXPECT_EQ(body["height"], "12");
  EXPECT_EQ(body["result"]["voter"], voter);
  EXPECT_EQ(body["result"]["option"], "No");
}

TEST_F(GovRestTest, OneDepositFromStateOrHistory) {
  const std::string depositor = Addr(6).String();
  const std::string target = "/gov/proposals/3/deposits/" + depositor;
  // The zero deposit is how the node says that it holds none. It decodes without error, so the
  // route goes on to check that the proposal exists.
  Answer("deposit", R"({"proposal_id":"0","depositor":"","amount":null})");
  Answer("proposal", "");  // an empty answer: no such proposal
  Serve();
  auto a = Get(target);
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, R"({"error":"proposalID 3 does not exist"})");
  EXPECT_EQ(
      Text(app_->Queries("custom/gov/deposit")[0].data), R"({"ProposalID":"3","Depositor":")" + depositor + R"("})");

  // With the proposal present and no transaction indexed, the 404 turns into a 500 from the
  // history lookup.
  Answer("proposal", ProposalJSON(3, gtypes::StatusRejected));
  a = Get(target);
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error":"address ')" + depositor + R"(' did not deposit to proposalID 3"})");

  Index(kDeposits3 + " AND message.sender='" + depositor + "'", {DepositMsg(3, 6, 77)});
  auto body = Json::parse(Get(target).body);
  EXPECT_EQ(body["result"]["depositor"], depositor);
  EXPECT_EQ(body["result"]["amount"][0]["amount"], "77");

  // A deposit answer that does not decode is the caller's 400.
  Answer("deposit", R"({"proposal_id":"x"})");
  a = Get(target);
  // Compare the votes route, where a proposal that does not decode gives 500: the status depends
  // on which record failed.
  EXPECT_EQ(a.status, 400) << a.body;
}

TEST_F(GovRestTest, ProposerFromTheHistory) {
  Serve();
  // No proposal query is scripted, because this route goes straight to the history and never asks
  // whether the proposal exists.
  auto a = Get("/gov/proposals/3/proposer");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error":"failed to find the proposer for proposalID 3"})");
  // The submit message carries no proposal id. The link to proposal 3 lies in the search text it
  // is indexed under.
  auto submit = std::make_shared<gtypes::MsgSubmitProposal>(
      gtypes::NewMsgSubmitProposal(gtypes::NewTextProposal("t", "d"), Coins{NewInt64Coin("zyx", 1)}, Addr(8)));
  Index("message.action='submit_proposal' AND submit_proposal.proposal_id='3'", {submit});
  a = Get("/gov/proposals/3/proposer");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"height":"0","result":{"proposal_id":"3","proposer":")" + Addr(8).String() + R"("}})");
}

// ---------------------------------------------------------------- POST

std::string BaseReq(const std::string& extra = R"(,"chain_id":"zyx-test")") {
  // A fragment without outer braces, to be placed inside a request body. The extra text lands
  // inside base_req and must start with a comma; passing an empty one leaves out the chain id. The
  // sender is address 1, so tests can use other addresses for the voter, depositor or proposer and
  // see which one reaches the message.
  return R"("base_req":{"from":")" + Addr(1).String() + R"(","account_number":"1","sequence":"2")" + extra + "}";
}

TEST_F(GovRestTest, VoteOptions) {
  Serve();
  struct Case {
    std::string option;
    int status;
    std::string want;  // the option in the answer, or the error body
  };
  // Lower-case and canonical spellings are both accepted, but other capitalisation is not. "YES"
  // normalises to an empty option, which is why its error names '' and not the word that was sent.
  const std::vector<Case> cases = {
      {"yes", 200, "Yes"},
      {"Yes", 200, "Yes"},
      {"no_with_veto", 200, "NoWithVeto"},
      {"NoWithVeto", 200, "NoWithVeto"},
      {"abstain", 200, "Abstain"},
      {"YES", 400, R"({"error":"'' is not a valid vote option"})"},
      {"", 400, R"({"error":"'' is not a valid vote option"})"},
  };
  for (const auto& c : cases) {
    auto a = Post("/gov/proposals/4/votes",
                  "{" + BaseReq() + R"(,"voter":")" + Addr(2).String() + R"(","option":")" + c.option + R"("})");
    ASSERT_EQ(a.status, c.status) << c.option << ": " << a.body;
    if (c.status != 200) {
      EXPECT_EQ(a.body, c.want) << c.option;
      // A refused request has no transaction to take apart.
      continue;
    }
    // The answer is an unsigned transaction, and its single message is what the route built from
    // the path and the body.
    auto msg = Json::parse(a.body)["value"]["msg"][0];
    EXPECT_EQ(msg["type"], "halden-sdk/MsgVote") << a.body;
    EXPECT_EQ(msg["value"]["proposal_id"], "4");
    EXPECT_EQ(msg["value"]["voter"], Addr(2).String());  // the body's voter, not "from"
    EXPECT_EQ(msg["value"]["option"], c.want);
  }
  // Even the accepted votes were just returned to the caller; nothing was sent to the chain.
  EXPECT_TRUE(app_->Broadcasts().empty());
}

TEST_F(GovRestTest, TextProposalsAndDeposits) {
  Serve();
  const std::string proposer = Addr(3).String();
  // Builds the same body for any type, so differences in the answers come from proposal_type
  // alone.
  auto body = [&](const std::string& type) {
    return "{" + BaseReq() + R"(,"title":"T","description":"D","proposal_type":")" + type + R"(","proposer":")" +
           proposer + R"(","initial_deposit":[{"denom":"zyx","amount":"5"}]})";
  };
  for (const char* type : {"text", "Text"}) {
    auto a = Post("/gov/proposals", body(type));
    ASSERT_EQ(a.status, 200) << type << ": " << a.body;
    auto msg = Json::parse(a.body)["value"]["msg"][0];
    EXPECT_EQ(msg["type"], "halden-sdk/MsgSubmitProposal");
    EXPECT_EQ(msg["value"]["content"]["type"], "halden-sdk/TextProposal");
    EXPECT_EQ(msg["value"]["content"]["value"]["title"], "T");
    EXPECT_EQ(msg["value"]["proposer"], proposer);
    EXPECT_EQ(msg["value"]["initial_deposit"][0]["amount"], "5");
  }
  // This route writes content for text proposals. Another kind gets none, and the request is
  // refused for that instead of yielding a transaction without content.
  auto a = Post("/gov/proposals", body("ParameterChange"));
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find("missing content"), std::string::npos) << a.body;

  a = Post("/gov/proposals/4/deposits",
           "{" + BaseReq() + R"(,"depositor":")" + Addr(4).String() + R"(","amount":[{"denom":"zyx","amount":"9"}]})");
  ASSERT_EQ(a.status, 200) << a.body;
  auto msg = Json::parse(a.body)["value"]["msg"][0];
  EXPECT_EQ(msg["type"], "halden-sdk/MsgDeposit");
  EXPECT_EQ(msg["value"]["proposal_id"], "4");
  // The depositor is taken from the body, not from the base_req sender, which is address 1.
  EXPECT_EQ(msg["value"]["depositor"], Addr(4).String());
  EXPECT_EQ(msg["value"]["amount"][0]["amount"], "9");
}

TEST_F(GovRestTest, TransactionRefusals) {
  // The gas figure and the account serve the simulation at the end. The account number 1 and
  // sequence 2 agree with those BaseReq writes.
  app_->SetSimulateGas(1234);
  app_->SetAccount(Addr(1), 1, 2);
  Serve();
  // The tail of a request body: it starts with a comma and closes the outer brace, so it follows
  // "{" and a BaseReq fragment.
  const std::string deposit = R"(,"depositor":")" + Addr(4).String() + R"(","amount":[{"denom":"zyx","amount":"9"}]})";
  struct Case {
    std::string name, target, body;
    int status;
    std::string error;  // the whole body, or a part of it ending in ": "
  };
  const std::vector<Case> cases = {
      // The path's id is refused before the body is read.
      {"id", "/gov/proposals/x/deposits", "{", 400, R"({"error":"'x' is not a valid uint64"})"},
      {"vote id", "/gov/proposals/x/votes", "{", 400, R"({"error":"'x' is not a valid uint64"})"},
      {"not json", "/gov/proposals/4/deposits", "{", 400, "failed to decode JSON payload: "},
      {"no chain id", "/gov/proposals/4/deposits", "{" + BaseReq("") + deposit, 401,
       R"({"error":"chain-id required but not specified"})"},
      {"no depositor", "/gov/proposals/4/deposits", "{" + BaseReq() + R"(,"amount":[{"denom":"zyx","amount":"9"}]})",
       400, ""},
  };
  for (const auto& c : cases) {
    auto a = Post(c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    // An expected error that starts with a brace is the whole body; otherwise it is a part to be
    // found. The empty text of the "no depositor" case is found in any body, so that case checks
    // the status alone.
    if (c.error.rfind("{", 0) == 0) {
      EXPECT_EQ(a.body, c.error) << c.name;
    } else {
      EXPECT_NE(a.body.find(c.error), std::string::npos) << c.name << ": " << a.body;
    }
  }
  // A simulation answers the gas estimate alone.
  auto a = Post("/gov/proposals/4/deposits", "{" + BaseReq(R"(,"chain_id":"zyx-test","simulate":true)") + deposit);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find("gas_estimate"), std::string::npos) << a.body;
  // Exactly one simulation was run, so none of the refused requests above reached that step.
  EXPECT_EQ(app_->Queries("/app/simulate").size(), 1u);
}

TEST_F(GovRestTest, ProposalSubRoutesComeBeforeTheProposalRoutes) {
  // The handlers run while the server answers, outside the test's own code, so the list they write
  // is locked.
  std::mutex mu;
  std::vector<std::string> reached;
  auto handler = [&](std::string name) {
    // The name is captured by value because the parameter is gone once this lambda returns,
    // whereas the list and the mutex live as long as the test body.
    return ProposalRESTHandler{name, [&, name](sdk::types::rest::ResponseWriter& w, sdk::types::rest::Request&) {
                                 {
                                   std::lock_guard<std::mutex> lock(mu);
                                   reached.push_back(name);
                                 }
                                 sdk::types::rest::PostProcessResponseBare(w, ctx_, std::string("{}"));
                               }};
  };
  Answer("proposal", R"({"ok":true})");
  Serve(0, {handler("param_change"), handler("community_pool_spend")});
  EXPECT_EQ(Post("/gov/proposals/param_change", "{}").status, 200);
  EXPECT_EQ(Post("/gov/proposals/community_pool_spend", "{}").status, 200);
  // Each sub-route reached its own handler once, in the order of the requests.
  EXPECT_EQ(reached, (std::vector<std::string>{"param_change", "community_pool_spend"}));
  // POST /gov/proposals still reaches the text proposal route.
  auto a = Post("/gov/proposals", "{");
  // A lone brace is enough to tell the routes apart: the plugged-in handlers ignore the body,
  // while the text proposal route fails to decode it.
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find("failed to decode JSON payload"), std::string::npos) << a.body;
  // The sub-routes take POST only: a GET is the proposal route's.
  a = Get("/gov/proposals/param_change");
  // The GET route takes "param_change" as the proposal id and rejects it as a number.
  EXPECT_EQ(a.body, R"({"error":"'param_change' is not a valid uint64"})");
  // Still the two earlier POST calls, so the GET never entered a plugged-in handler.
  EXPECT_EQ(reached.size(), 2u);
}

}  // namespace
}  // namespace zyx::sdk::gov::client::rest
