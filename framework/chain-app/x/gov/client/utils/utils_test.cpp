/*
 * Checks the transaction-index queries end to end against a fake node. Index encodes messages into
 * transactions stored under an exact query text, and Search serves them back in pages when a query
 * function calls the node. Each history test then parses the JSON answer and looks at the recorded
 * requests, through Pages and LastQuery, to see how many pages were read and which query was sent.
 * HistoryCodec is shared by both sides, so whatever Index writes the query can decode. The tests
 * at the end need no index: one sends a proposal query to an application node, the other runs word
 * tables.
 */
#include "framework/chain-app/x/gov/client/utils/utils.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "libs/amino/json/json.h"
#include "libs/encoding/base64.h"
#include "libs/format/format.h"
#include "libs/amino/json/register.h"
#include "libs/testsupport/json/json.h"

namespace zyx::sdk::gov::client::utils {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace authtypes = ::zyx::sdk::auth::types;
using sdk::types::AccAddress;
using sdk::types::Coins;
using sdk::types::NewInt64Coin;
using ::zyx::vestragraph::rpc::client::testnode::FakeNode;
using ::zyx::vestragraph::rpc::client::testnode::Reply;
using Json = ::zyx::testsupport::Json;

// Another module's message that carries one of gov's type words.
class ForeignMsg final : public sdk::types::Msg {
 public:
  // Returned by Type(), so the message can pose as "vote" or "deposit" while its concrete type
  // stays foreign. A query that picks messages by word alone would count it.
  std::string Word;
  std::string Signer;

  std::vector<uint8_t> GetSignBytes() const override { return {}; }
  std::vector<AccAddress> GetSigners() const override { return {}; }
  std::string Route() const override { return "other"; }
  std::string Type() const override { return Word; }
  errors::Error ValidateBasic() const override { return {}; }

  ZYX_RECORD(ForeignMsg, "utils.ForeignMsg", ZYX_F(Word, "word"), ZYX_F(Signer, "signer"))
};
ZYX_RECORD_DEFINE(ForeignMsg)

std::shared_ptr<const amino::Codec> HistoryCodec() {
  // The codec is built once and shared by every test in the process. The first two registration
  // calls take no codec and so act outside it; call_once keeps them from running again for each
  // test.
  static std::once_flag once;
  static std::shared_ptr<const amino::Codec> cdc;
  std::call_once(once, [] {
    appnode::RegisterForTests();
    types::RegisterModule();
    std::shared_ptr<amino::Codec> c = appnode::NewAppCodec();
    types::RegisterCodec(*c);
    // Without this registration a transaction holding a ForeignMsg could not be encoded by Index
    // or decoded by the query under test.
    c->RegisterConcrete<ForeignMsg>("other/ForeignMsg");
    // Sealing ends registration, so new concrete types must be added above this line.
    c->Seal();
    cdc = std::move(c);
  });
  return cdc;
}

// Twenty equal bytes, so Addr(7) is 07 repeated and Voters can recover the 7 from the first byte.
// The cast keeps only the low eight bits: numbers above 255 would repeat earlier addresses.
AccAddress Addr(int i) { return AccAddress(std::vector<uint8_t>(20, static_cast<uint8_t>(i))); }

authtypes::MsgPtr Vote(uint64_t id, int voter, types::VoteOption option = types::OptionYes) {
  auto m = std::make_shared<types::MsgVote>();
  m->ProposalID = id;
  m->Voter = Addr(voter);
  m->Option = option;
  return m;
}

authtypes::MsgPtr Deposit(uint64_t id, int depositor, int64_t amount) {
  auto m = std::make_shared<types::MsgDeposit>();
  m->ProposalID = id;
  m->Depositor = Addr(depositor);
  m->Amount = Coins{NewInt64Coin("stake", amount)};
  return m;
}

// Takes no proposal id, unlike Vote and Deposit. In these tests only the query text a submission
// is indexed under ties it to a proposal.
authtypes::MsgPtr Submit(int proposer) {
  auto m = std::make_shared<types::MsgSubmitProposal>(
      types::NewMsgSubmitProposal(types::NewTextProposal("t", "d"), Coins{NewInt64Coin("stake", 1)}, Addr(proposer)));
  return m;
}

authtypes::MsgPtr Foreign(std::string word, int signer) {
  auto m = std::make_shared<ForeignMsg>();
  m->Word = std::move(word);
  m->Signer = Addr(signer).String();
  return m;
}

const std::string kTxResult =
    R"({"code":0,"data":null,"log":"[]","info":"","gasWanted":"7","gasUsed":"5","events":[],"codespace":""})";

// A node whose transaction index answers each query text with the
// transactions indexed under it, a page at a time, oldest first.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = FakeNode::Start();
    node_->AnswerWith("block", [](const std::string&) { return Reply::Result(R"({"block_hash":"","block":null})"); });
    // Search runs at request time, so transactions indexed after this point, even between two
    // queries of one test, are found.
    node_->AnswerWith("tx_search", [this](const std::string& params) { return Search(params); });
  }

  CLIContext Ctx() const {
    return CLIContext{}.WithNodeURI(node_->Remote()).WithCodec(HistoryCodec()).WithTrustNode(true);
  }

  // Indexes one transaction holding `msgs` under the query text.
  void Index(const std::string& query, std::vector<authtypes::MsgPtr> msgs) {
    auto tx = authtypes::NewStdTx(std::move(msgs), authtypes::NewStdFee(200000, {}), std::nullopt, "");
    auto bz = authtypes::DefaultTxEncoder(*HistoryCodec())(tx);
    // A fatal assertion in a helper leaves only the helper: on an encoding failure nothing is
    // indexed and the calling test carries on, with this failure recorded.
    ASSERT_FALSE(bz.err) << bz.err.Text();
    std::lock_guard<std::mutex> lock(mu_);
    index_[query].push_back(bz.value);
  }
  // Applies to every query text and stays set until changed, so a test should call it after the
  // searches that are meant to succeed.
  void FailPage(int page) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_page_ = page;
  }

  // The pages asked for, in order.
  std::vector<int> Pages() const {
    std::vector<int> out;
    // Page numbers travel as JSON strings, hence the stoi. The list covers requests since the last
    // ClearRequests, so clear first when one test runs several queries.
    for (const auto& r : node_->Requests("tx_search"))
      out.push_back(std::stoi(Json::parse(r.params)["page"].get<std::string>()));
    return out;
  }
  std::string LastQuery() const {
    auto reqs = node_->Requests("tx_search");
    return reqs.empty() ? "" : Json::parse(reqs.back().params)["query"].get<std::string>();
  }

  Reply Search(const std::string& params) {
    auto p = Json::parse(params);
    const auto query = p["query"].get<std::string>();
    const int page = std::stoi(p["page"].get<std::string>());
    const size_t per_page = std::stoul(p["per_page"].get<std::string>());
    std::lock_guard<std::mutex> lock(mu_);
    // Checked before the index is read, so the page fails even when it would have held
    // transactions.
    if (page == fail_page_) return Reply::Error(-32603, "Internal error", "index unavailable");
    // An unknown query text gets an empty entry here, and so a normal reply with no transactions
    // and a total of 0 rather than an error. The reference is used until the reply is built, which
    // is why the lock is held to the end.
    const auto& txs = index_[query];
    std::string out;
    // Pages count from 1. With 35 transactions and 30 a page, page 1 covers indexes 0 to 29 and
    // page 2 starts at 30 and stops at 34, giving a short page of 5.
    for (size_t i = (page - 1) * per_page; i < txs.size() && i < page * per_page; ++i) {
      out += format::Sprintf(R"(%s{"hash":"0A0B","height":"%d","index":0,"tx_result":%s,"tx":"%s"})",
                             out.empty() ? "" : ",", i + 1, kTxResult, encoding::Base64::Std().Encode(txs[i]));
    }
    // The total counts everything indexed under the query, not just this page.
    // AllDepositsAcrossPages depends on it to end a search on a full last page.
    return Reply::Result(format::Sprintf(R"({"txs":[%s],"total_count":"%d"})", out, txs.size()));
  }

  std::unique_ptr<FakeNode> node_;
  std::mutex mu_;
  std::map<std::string, std::vector<std::vector<uint8_t>>> index_;
  // Real pages start at 1, so 0 means that no page fails.
  int fail_page_ = 0;
};

// These texts are keys of the index and must equal the query's own text byte for byte. A
// difference in spacing or clause order shows up as nothing found, not as an error.
const std::string kVotes3 = "message.action='vote' AND proposal_vote.proposal_id='3'";
const std::string kDeposits3 = "message.action='deposit' AND proposal_deposit.proposal_id='3'";
std::string VoterQuery(int voter) { return kVotes3 + " AND message.sender='" + Addr(voter).String() + "'"; }
std::string DepositorQuery(int depositor) {
  return kDeposits3 + " AND message.sender='" + Addr(depositor).String() + "'";
}
const std::string kProposer3 = "message.action='submit_proposal' AND submit_proposal.proposal_id='3'";

// The voters of a votes answer, as the bytes they were made from.
std::vector<int> Voters(const std::string& json) {
  std::vector<int> out;
  for (const auto& v : Json::parse(json)) {
    auto a = AccAddress::FromBech32(v["voter"].get<std::string>());
    EXPECT_FALSE(a.err);
    // An empty address becomes -1, a value no Addr call in these tests stands for, so it fails the
    // comparison instead of reading past the end.
    out.push_back(a.value.Bytes().empty() ? -1 : a.value.Bytes()[0]);
  }
  return out;
}

// Both ends are included: Range(11, 20) has ten numbers. A start above the end gives an empty
// list.
std::vector<int> Range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i <= to; ++i) out.push_back(i);
  return out;
}

TEST_F(HistoryTest, VotesWindowFromOneShortPage) {
  for (int i = 1; i <= 25; ++i) Index(kVotes3, {Vote(3, i)});
  // Page 2 of 10 needs 20 votes. The first search brings 25, fewer than a full 30, so it is also
  // the last, and the window takes positions 10 to 19, voters 11 to 20.
  auto res = QueryVotesByTxQuery(Ctx(), {3, 2, 10});
  ASSERT_FALSE(res.err) << res.err.Text();
  EXPECT_EQ(Voters(res.value), Range(11, 20));
  EXPECT_EQ(Pages(), std::vector<int>{1});
  EXPECT_EQ(LastQuery(), kVotes3);
  auto first = Json::parse(res.value)[0];
  EXPECT_EQ(first["proposal_id"], "3");
  EXPECT_EQ(first["option"], "Yes");
}

TEST_F(HistoryTest, VotesPageOnAfterAFullPage) {
  for (int i = 1; i <= 35; ++i) Index(kVotes3, {Vote(3, i)});

  // Bound 40 not reached by the 30 of page 1: page 2 is read, then it is short.
  auto res = QueryVotesByTxQuery(Ctx(), {3, 1, 40});
  ASSERT_FALSE(res.err) << res.err.Text();
  EXPECT_EQ(Voters(res.value), Range(1, 35));
  EXPECT_EQ(Pages(), (std::vector<int>{1, 2}));

  // Bound reached by page 1: no second search.
  node_->ClearRequests();
  // Page 3 of 10 needs 3 x 10 = 30 votes, exactly what the first search page holds, though 5 more
  // are indexed.
  res = QueryVotesByTxQuery(Ctx(), {3, 3, 10});
  ASSERT_FALSE(res.err) << res.err.Text();
  EXPECT_EQ(Voters(res.value), Range(21, 30));
  EXPECT_EQ(Pages(), std::vector<int>{1});

  // A failing page fails the whole query.
  FailPage(2);
  // The same window needed page 2 above, so this time the 30 votes already read from page 1 must
  // be given up for the error.
  res = QueryVotesByTxQuery(Ctx(), {3, 1, 40});
  ASSERT_TRUE(res.err);
  EXPECT_NE(res.err.Text().find("index unavailable"), std::string::npos) << res.err.Text();
}

TEST_F(HistoryTest, VotesLimitZeroAndEmptyWindows) {
  // 45 votes make one full search page of 30 and a short one of 15. A window whose bound lies
  // above 30 therefore costs two searches, and no window costs three.
  for (int i = 1; i <= 45; ++i) Index(kVotes3, {Vote(3, i)});
  struct Case {
    int64_t page, limit;
    std::vector<int> want;
    size_t searches;
  } cases[] = {
      {1, 0, Range(1, 45), 2},  // a limit of 0 is a window of 100, and bounds the search so
      {2, 0, {}, 2},            // 45 votes hold no second window of 100
      {0, 10, {}, 0},           // page 0 and below: nothing, no search
      {-1, 10, {}, 0},
      {1, -5, {}, 0},
      {5, 10, Range(41, 45), 2},  // the last, short window
      {6, 10, {}, 2},             // a window past the end
      {INT64_MAX, INT64_MAX, {}, 2},
  };
  for (const auto& c : cases) {
    node_->ClearRequests();
    auto res = QueryVotesByTxQuery(Ctx(), {3, c.page, c.limit});
    ASSERT_FALSE(res.err) << c.page << "/" << c.limit << ": " << res.err.Text();
    EXPECT_EQ(Voters(res.value), c.want) << c.page << "/" << c.limit;
    // An empty list from Voters does not pin down the text. Votes must answer "[]", where deposits
    // answer "null".
    if (c.want.empty()) {
      EXPECT_EQ(res.value, "[]");
    }
    EXPECT_EQ(Pages().size(), c.searches) << c.page << "/" << c.limit;
  }
}

// Nothing is indexed, so every search succeeds with a total of 0. The two list queries turn that
// into an empty answer without an error, while the three that look for a single record report an
// error naming what was missing.
TEST_F(HistoryTest, NothingFound) {
  auto deposits = QueryDepositsByTxQuery(Ctx(), {3});
  ASSERT_FALSE(deposits.err) << deposits.err.Text();
  EXPECT_EQ(deposits.value, "null");
  auto votes = QueryVotesByTxQuery(Ctx(), {3, 1, 10});
  ASSERT_FALSE(votes.err) << votes.err.Text();
  EXPECT_EQ(votes.value, "[]");

  auto vote = QueryVoteByTxQuery(Ctx(), {3, Addr(7)});
  EXPECT_EQ(vote.err.Text(), "address '" + Addr(7).String() + "' did not vote on proposalID 3");
  auto deposit = QueryDepositByTxQuery(Ctx(), {3, Addr(7)});
  EXPECT_EQ(deposit.err.Text(), "address '" + Addr(7).String() + "' did not deposit to proposalID 3");
  auto proposer = QueryProposerByTxQuery(Ctx(), 3);
  EXPECT_EQ(proposer.err.Text(), "failed to find the proposer for proposalID 3");
}

TEST_F(HistoryTest, AllDepositsAcrossPages) {
  // The amount equals the depositor's number, so checking the last entry for 40 in both fields
  // shows that order and pairing survive the page break.
  for (int i = 1; i <= 40; ++i) Index(kDeposits3, {Deposit(3, i, i)});
  auto res = QueryDepositsByTxQuery(Ctx(), {3});
  ASSERT_FALSE(res.err) << res.err.Text();
  auto list = Json::parse(res.value);
  ASSERT_EQ(list.size(), 40u);
  EXPECT_EQ(list[39]["depositor"], Addr(40).String());
  EXPECT_EQ(list[39]["amount"][0]["amount"], "40");
  EXPECT_EQ(list[39]["proposal_id"], "3");
  EXPECT_EQ(Pages(), (std::vector<int>{1, 2}));

  // Exactly a full page and the total: no empty third page is asked for.
  node_->ClearRequests();
  // Now 60 deposits fill two pages exactly. A search that stopped only on a short page would have
  // to ask for a third; the total count of 60 ends it after the second.
  for (int i = 41; i <= 60; ++i) Index(kDeposits3, {Deposit(3, i, i)});
  res = QueryDepositsByTxQuery(Ctx(), {3});
  ASSERT_FALSE(res.err) << res.err.Text();
  EXPECT_EQ(Json::parse(res.value).size(), 60u);
  EXPECT_EQ(Pages(), (std::vector<int>{1, 2}));
}

TEST_F(HistoryTest, ListsKeepOnlyTheProposalsGovMessages) {
  // A depositor listed once per message, amounts not added up; another
  // module's "deposit" and another proposal's deposit are skipped.
  Index(kDeposits3, {Deposit(3, 1, 5), Foreign("deposit", 9), Deposit(4, 2, 6)});
  Index(kDeposits3, {Deposit(3, 1, 7)});
  auto deposits = QueryDepositsByTxQuery(Ctx(), {3});
  ASSERT_FALSE(deposits.err) << deposits.err.Text();
  auto list = Json::parse(deposits.value);
  // Three deposits and one foreign message were indexed, and two entries remain: the 5 and the 7
  // of depositor 1, kept apart.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["depositor"], Addr(1).String());
  EXPECT_EQ(list[0]["amount"][0]["amount"], "5");
  EXPECT_EQ(list[1]["amount"][0]["amount"], "7");

  // Voter 2 appears first with a Yes on proposal 5, then with a No on proposal 3. The check for
  // "No" below proves that the second entry comes from the right message.
  Index(kVotes3, {Foreign("vote", 9), Vote(3, 1), Vote(5, 2)});
  Index(kVotes3, {Vote(3, 2, types::OptionNo)});
  auto votes = QueryVotesByTxQuery(Ctx(), {3, 1, 10});
  ASSERT_FALSE(votes.err) << votes.err.Text();
  EXPECT_EQ(Voters(votes.value), (std::vector<int>{1, 2}));
  EXPECT_EQ(Json::parse(votes.value)[1]["option"], "No");

  // Only foreign messages found: nothing, not a misread record.
  Index("message.action='deposit' AND proposal_deposit.proposal_id='8'", {Foreign("deposit", 1)});
  deposits = QueryDepositsByTxQuery(Ctx(), {8});
  ASSERT_FALSE(deposits.err) << deposits.err.Text();
  EXPECT_EQ(deposits.value, "null");
}

TEST_F(HistoryTest, VoteIsTheVotersLatestOnTheProposal) {
  // The first vote message of the first transaction is another voter's; the
  // voter votes again on page 2, and votes on another proposal in between.
  Index(VoterQuery(1), {Vote(3, 2, types::OptionNo), Vote(3, 1, types::OptionYes), Foreign("vote", 1)});
  // With the transaction before and the one after, 32 are indexed. Page 1 holds the Yes and 29 of
  // these, page 2 the last of these and the Abstain, so stopping at the first match would answer
  // Yes.
  for (int i = 0; i < 30; ++i) Index(VoterQuery(1), {Vote(4, 1, types::OptionNoWithVeto)});
  Index(VoterQuery(1), {Vote(3, 1, types::OptionAbstain)});
  auto res = QueryVoteByTxQuery(Ctx(), {3, Addr(1)});
  ASSERT_FALSE(res.err) << res.err.Text();
  auto vote = Json::parse(res.value);
  EXPECT_EQ(vote["voter"], Addr(1).String());
  EXPECT_EQ(vote["option"], "Abstain");
  EXPECT_EQ(vote["proposal_id"], "3");
  EXPECT_EQ(Pages(), (std::vector<int>{1, 2}));
  EXPECT_EQ(LastQuery(), VoterQuery(1));

  // Found only as another voter's message: not a vote of this voter.
  Index(VoterQuery(5), {Vote(3, 6)});
  EXPECT_EQ(QueryVoteByTxQuery(Ctx(), {3, Addr(5)}).err.Text(),
            "address '" + Addr(5).String() + "' did not vote on proposalID 3");
}

TEST_F(HistoryTest, DepositIsTheDepositorsFirstOnTheProposal) {
  // Three messages come before the match, each wrong in one respect: the module, the depositor,
  // the proposal. The amounts 99 and 98 would reveal which check failed, and 7 would mean the
  // later deposit was taken.
  Index(DepositorQuery(1), {Foreign("deposit", 1), Deposit(3, 2, 99), Deposit(4, 1, 98), Deposit(3, 1, 5)});
  Index(DepositorQuery(1), {Deposit(3, 1, 7)});
  auto res = QueryDepositByTxQuery(Ctx(), {3, Addr(1)});
  ASSERT_FALSE(res.err) << res.err.Text();
  auto deposit = Json::parse(res.value);
  EXPECT_EQ(deposit["depositor"], Addr(1).String());
  EXPECT_EQ(deposit["amount"], Json::parse(R"([{"denom":"stake","amount":"5"}])"));
  EXPECT_EQ(Pages(), std::vector<int>{1});
}

TEST_F(HistoryTest, ProposerFromTheSubmission) {
  // Two submissions share one transaction, and the first gov message, from proposer 4, decides the
  // answer.
  Index(kProposer3, {Foreign("submit_proposal", 9), Submit(4), Submit(5)});
  auto res = QueryProposerByTxQuery(Ctx(), 3);
  ASSERT_FALSE(res.err) << res.err.Text();
  EXPECT_EQ(res.value.ProposalID, 3u);
  EXPECT_EQ(res.value.Proposer, Addr(4).String());
  EXPECT_EQ(res.value.String(), "Proposal with ID 3 was proposed by " + Addr(4).String());
  EXPECT_EQ(res.value.MarshalYAML(), "proposal_id: 3\nproposer: " + Addr(4).String() + "\n");
  // Amino JSON writes 64-bit integers as strings, so the id appears as "3" in quotes, while the
  // YAML text above has it bare.
  EXPECT_EQ(amino::json::MustMarshalJSON(*HistoryCodec(), res.value),
            R"({"proposal_id":"3","proposer":")" + Addr(4).String() + R"("})");
  EXPECT_EQ(LastQuery(), kProposer3);
}

TEST_F(HistoryTest, IndentedJSON) {
  Index(VoterQuery(1), {Vote(3, 1)});
  auto res = QueryVoteByTxQuery(Ctx().WithIndent(true), {3, Addr(1)});
  ASSERT_FALSE(res.err) << res.err.Text();
  // Comparing the whole text, not parsed JSON, also fixes the order of the fields and the absence
  // of a final newline.
  EXPECT_EQ(
      res.value, "{\n  \"proposal_id\": \"3\",\n  \"voter\": \"" + Addr(1).String() + "\",\n  \"option\": \"Yes\"\n}");
}

TEST(QueryProposalByIDTest, SendsTheIDAndReturnsTheAnswer) {
  // Called for its registrations alone, so that they are done before the node starts.
  HistoryCodec();
  auto app = appnode::AppNode::Start();
  app->AnswerQuery("custom/gov/proposal", [](const appnode::Query& q) {
    // The handler compares the request bytes, so the answer arrives only if the id is sent under
    // the Go-style key "ProposalID" as a string. Any other id, such as the 4 below, gets the
    // error.
    if (std::string(q.data.begin(), q.data.end()) != R"({"ProposalID":"3"})") {
      return appnode::QueryAnswer::Error(1, "gov", "unknown proposal 3");
    }
    const std::string v = R"({"proposal_id":"3"})";
    return appnode::QueryAnswer::Value({v.begin(), v.end()});
  });
  auto ctx = CLIContext{}.WithNodeURI(app->Remote()).WithCodec(HistoryCodec()).WithTrustNode(true);
  auto res = QueryProposalByID(3, ctx, "gov");
  ASSERT_FALSE(res.err) << res.err.Text();
  EXPECT_EQ(std::string(res.value.begin(), res.value.end()), R"({"proposal_id":"3"})");

  auto missing = QueryProposalByID(4, ctx, "gov");
  ASSERT_TRUE(missing.err);
  // The error must still be recognised as the node's own answer and carry its bare text, with
  // nothing wrapped around it.
  EXPECT_TRUE(::zyx::sdk::client::context::IsNodeAnswerError(missing.err));
  EXPECT_EQ(missing.err.Text(), "unknown proposal 3");

  // No handler is set for this path. The recorded request shows that the route argument, not a
  // fixed "gov", forms the path.
  EXPECT_TRUE(QueryProposalByID(3, ctx, "other").err);
  EXPECT_EQ(app->Queries("custom/other/proposal").size(), 1u);
}

TEST(NormalizeTest, Tables) {
  const std::map<std::string, std::string> options = {
      {"Yes", "Yes"},
      {"yes", "Yes"},
      {"Abstain", "Abstain"},
      {"abstain", "Abstain"},
      {"No", "No"},
      {"no", "No"},
      {"NoWithVeto", "NoWithVeto"},
      {"no_with_veto", "NoWithVeto"},
      {"YES", ""},
      {"nowithveto", ""},
      {"", ""},
      {" yes", ""}};
  for (const auto& [in, want] : options) EXPECT_EQ(NormalizeVoteOption(in), want) << in;
  // What the option parser then says of an unlisted word.
  EXPECT_EQ(types::VoteOptionFromString(NormalizeVoteOption("YES")).err.Text(), "'' is not a valid vote option");

  const std::map<std::string, std::string> statuses = {
      {"DepositPeriod", "DepositPeriod"},
      {"deposit_period", "DepositPeriod"},
      {"VotingPeriod", "VotingPeriod"},
      {"voting_period", "VotingPeriod"},
      {"Passed", "Passed"},
      {"passed", "Passed"},
      {"Rejected", "Rejected"},
      {"rejected", "Rejected"},
      {"Failed", ""},
      {"failed", ""},
      {"PASSED", ""}};
  for (const auto& [in, want] : statuses) EXPECT_EQ(NormalizeProposalStatus(in), want) << in;
  // Unlike the vote option parser, the status parser accepts the empty string: an unlisted status
  // becomes StatusNil without an error, so callers cannot rely on an error to notice it.
  auto none = types::ProposalStatusFromString(NormalizeProposalStatus("failed"));
  ASSERT_FALSE(none.err);
  EXPECT_EQ(none.value, types::StatusNil);

  EXPECT_EQ(NormalizeProposalType("Text"), "Text");
  EXPECT_EQ(NormalizeProposalType("text"), "Text");
  EXPECT_EQ(NormalizeProposalType("TEXT"), "");
  EXPECT_EQ(NormalizeProposalType("ParameterChange"), "");
}

}  // namespace
}  // namespace zyx::sdk::gov::client::utils
