/*
 * Runs the `query gov` commands end to end against an in-process fake node and compares error
 * texts, printed output and the requests the node recorded. A test first installs canned answers:
 * application queries by path, and the transaction search as one page of encoded transactions. Run
 * then builds a fresh command tree, executes it and returns the error with the captured standard
 * output. The recorded queries and searches show whether a result came from the node's state or
 * from its transaction history. The global command configuration and the fake node's records
 * persist between runs within a test, so cases that count requests or change flags clear them
 * first.
 */
#include "framework/chain-app/x/gov/client/cli/query.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/content.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/gov/types/params.h"
#include "framework/chain-app/x/gov/types/records.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/encoding/base64.h"
#include "libs/format/format.h"
#include "libs/testsupport/json/json.h"

namespace zyx::sdk::gov::client::cli {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace gtypes = ::zyx::sdk::gov::types;
namespace authtypes = ::zyx::sdk::auth::types;
using ::zyx::sdk::types::AccAddress;
using ::zyx::vestragraph::rpc::client::testnode::Reply;
using Bytes = std::vector<uint8_t>;

// Two distinct 20-byte addresses, one of repeated 0x11 and one of repeated 0x22, so a record
// printed for the wrong account differs visibly in the comparison.
const AccAddress kVoter(Bytes(20, 0x11));
const AccAddress kOther(Bytes(20, 0x22));

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The application codec as gov's module basic leaves it: the framework's
// and auth's types, the key types and gov's messages and contents.
std::shared_ptr<const amino::Codec> GovCodec() {
  // Registration touches process-wide state, so it runs once however many tests ask for the codec.
  // Later calls return the same shared instance, which lets the expected JSON and the commands
  // under test use identical type registrations.
  static std::once_flag once;
  static std::shared_ptr<const amino::Codec> cdc;
  std::call_once(once, [] {
    appnode::RegisterForTests();
    gtypes::RegisterModule();
    std::shared_ptr<amino::Codec> c = appnode::NewAppCodec();
    gtypes::RegisterCodec(*c);
    // Sealing comes after the last registration, and only then is the codec published through the
    // static pointer, so callers never see it half filled.
    c->Seal();
    cdc = std::move(c);
  });
  return cdc;
}

// Encodes with the same codec the commands receive. Its result serves both as the node's canned
// answer and as the expected output, so a match shows that decoding and printing lost nothing.
template <class T>
std::string JSONOf(const T& v) {
  return amino::json::MustMarshalJSON(*GovCodec(), v);
}

// Sets just the content, id and status; the remaining fields keep their defaults. The status is
// what the tests vary, because it decides whether votes and deposits are read from state or from
// history.
gtypes::Proposal MakeProposal(uint64_t id, gtypes::ProposalStatus status) {
  gtypes::Proposal p;
  p.Content = gtypes::NewTextProposal("title", "description");
  p.ProposalID = id;
  p.Status = status;
  return p;
}

gtypes::Vote MakeVote(uint64_t id, const AccAddress& voter, gtypes::VoteOption option) {
  gtypes::Vote v;
  v.ProposalID = id;
  v.Voter = voter;
  v.Option = option;
  return v;
}

// The amount is a single coin of denomination zyx, so 5 gives a deposit of 5 zyx. History tests
// compare the record rebuilt from a message with one made here.
gtypes::Deposit MakeDeposit(uint64_t id, const AccAddress& depositor, int64_t amount) {
  gtypes::Deposit d;
  d.ProposalID = id;
  d.Depositor = depositor;
  d.Amount = sdk::types::NewCoins({sdk::types::NewInt64Coin("zyx", amount)});
  return d;
}

// Decimals are built from text because the expected JSON and YAML must match exactly, without
// rounding from a binary floating value.
gtypes::TallyParams MakeTallyParams() {
  gtypes::TallyParams t;
  t.Quorum = sdk::types::MustNewDecFromStr("0.334");
  t.Threshold = sdk::types::MustNewDecFromStr("0.5");
  t.Veto = sdk::types::MustNewDecFromStr("0.334");
  return t;
}

gtypes::VotingParams MakeVotingParams() {
  gtypes::VotingParams v;
  v.VotingPeriod = time::Duration(172800000000000);
  return v;
}

// The outcome of one command: an err that tests false means success, and out holds what reached
// standard output. Usage and error text written through the command's own streams is not included.
struct RunResult {
  errors::Error err;
  std::string out;
};

class GovQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration is a process-wide object, so it is emptied before and after each test;
    // otherwise the node address, output format or bound flags of one test would reach the next.
    zcli::Config().Reset();
    GovCodec();
    // A new fake node per test starts with no records, which is why tests can assert absolute
    // request counts without clearing first.
    app_ = appnode::AppNode::Start();
    // Transaction search looks up each result's block.
    app_->Node().AnswerWith(
        "block", [](const std::string&) { return Reply::Result(R"({"block_hash":"","block":null})"); });
  }
  // Drops the address of this test's node, which goes away together with the fixture.
  void TearDown() override { zcli::Config().Reset(); }

  // Runs "query gov <args...>" against the fake node, trusted.
  RunResult Run(std::vector<std::string> args, const std::string& output = "json") {
    // As the client's root does: every flag of the command run is bound.
    auto root = zcli::NewCommand({.use = "query", .persistent_pre_run = [](zcli::Command& cmd, const zcli::Args&) {
                                    // Binding happens just before the selected command runs, when
                                    // its own flags are known. This is how a flag such as --page=2
                                    // becomes visible to code that reads the configuration rather
                                    // than the command.
                                    return zcli::Config().BindFlags(cmd.AllFlags());
                                  }});
    // The tree is rebuilt for each run, so flag values parsed in an earlier run do not stay on the
    // command objects. The configuration is not rebuilt, which is why some tests reset it between
    // runs.
    root->AddCommand(GetQueryCmd("gov", GovCodec()));
    zcli::Config().Set("node", app_->Remote());
    zcli::Config().Set("trust-node", true);
    zcli::Config().Set("output", output);
    // Callers pass arguments starting at the subcommand; {"vote", "7", addr} becomes {"gov",
    // "vote", "7", addr} under the query root.
    args.insert(args.begin(), "gov");
    root->SetArgs(args);
    // Takes the command's own output and error streams so that usage text stays out of the
    // comparison. The decoded record goes to standard output, which is captured separately.
    std::ostringstream sink;
    root->SetOut(&sink);
    root->SetErr(&sink);
    ::testing::internal::CaptureStdout();
    // The error is stored before the capture is read. Each capture must be closed by reading it,
    // since GoogleTest permits one standard output capture at a time.
    auto err = root->Execute();
    return {err, ::testing::internal::GetCapturedStdout()};
  }

  // Installs a fixed answer for one query path. The bytes are copied into the handler, so they
  // outlive the argument, and a later call for the same path replaces the earlier answer.
  void Answer(const std::string& path, const std::string& json) {
    app_->AnswerQuery(
        path, [answer = ToBytes(json)](const appnode::Query&) { return appnode::QueryAnswer::Value(answer); });
  }
  // Makes the node refuse the query with code 1 in codespace gov. The log text is what the command
  // reports as its error, which the tests compare word for word.
  void Refuse(const std::string& path, const std::string& log) {
    app_->AnswerQuery(path, [log](const appnode::Query&) { return appnode::QueryAnswer::Error(1, "gov", log); });
  }
  // The vote, votes, deposit, deposits and tally commands fetch the proposal before their own
  // query, so their tests need this answer in place first.
  void AnswerProposal(uint64_t id, gtypes::ProposalStatus status) {
    Answer("custom/gov/proposal", JSONOf(MakeProposal(id, status)));
  }

  // The transaction search answers one page holding one transaction per
  // message list given.
  void AnswerSearch(const std::vector<std::vector<authtypes::MsgPtr>>& txs) {
    // Results are joined by hand: the comma goes before each entry except the first, and an empty
    // list yields "txs":[] with a total of 0. The entries share a hash and height and differ in
    // index and transaction bytes.
    std::string results;
    for (size_t i = 0; i < txs.size(); ++i) {
      // The transaction carries no signatures and an empty memo; the history lookup works from its
      // messages. It is encoded with the application codec and then base64, the form in which the
      // RPC JSON carries transaction bytes.
      auto tx = authtypes::NewStdTx(txs[i], authtypes::NewStdFee(200000, {}), std::nullopt, "");
      auto bz = errors::Must(authtypes::DefaultTxEncoder(*GovCodec())(tx));
      results += format::Sprintf(
          R"(%s{"hash":"0A0B","height":"5","index":%d,"tx_result":{"code":0,"data":null,"log":"[]","info":"",)"
          R"("gasWanted":"1","gasUsed":"1","events":[],"codespace":""},"tx":"%s"})",
          i ? "," : "", i, encoding::Base64::Std().Encode(bz));
    }
    // The total equals the number of entries given, so the single page is complete. The fake
    // returns the same page whatever the search text says, which is why tests check that text
    // separately through SearchQuery.
    app_->Node().Answer("tx_search", format::Sprintf(R"({"txs":[%s],"total_count":"%d"})", results, txs.size()));
  }
  // Counts the searches since the node's requests were last cleared. Zero shows that a command was
  // answered from state; one shows that a single history lookup was made.
  size_t Searches() const { return app_->Node().Requests("tx_search").size(); }
  std::string SearchQuery(size_t i = 0) const {
    // Picks the query member out of the i-th recorded search. The bounds-checked access throws if
    // fewer searches were made, so tests assert the count first.
    return testsupport::Json::parse(app_->Node().Requests("tx_search").at(i).params)["query"];
  }

  std::unique_ptr<appnode::AppNode> app_;
};

// -------------------------------------------------------------- the group

TEST_F(GovQueryTest, GroupHoldsTheCommandsInOrder) {
  // Built directly rather than through Run, because the checks concern the command objects and
  // need no node.
  auto group = GetQueryCmd("gov", GovCodec());
  std::vector<std::string> names;
  for (const auto& c : group->Commands()) {
    names.push_back(c->Name());
    EXPECT_NE(c->Flags().Lookup("height"), nullptr) << c->Name();
    EXPECT_NE(c->Flags().Lookup("trust-node"), nullptr) << c->Name();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"proposal", "proposals", "vote", "votes", "param", "params", "proposer",
                                             "deposit", "deposits", "tally"}));
  EXPECT_EQ(group->short_help, "Querying commands for the governance module");
  // The long help names the client and is trimmed.
  auto votes = group->Commands()[3];
  EXPECT_EQ(votes->long_help,
            "Query vote details for a single proposal by its identifier.\n\nExample:\n"
            "$ zyxcli query gov votes 1\n$ zyxcli query gov votes 1 --page=2 --limit=100");

  // A misspelt subcommand must fail with an error instead of quietly showing help, and the close
  // match tally must be suggested on a line of its own.
  auto r = Run({"tallly"});
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.Text().find("unknown command \"tallly\" for \"gov\""), std::string::npos) << r.err.Text();
  EXPECT_NE(r.err.Text().find("\ttally\n"), std::string::npos) << r.err.Text();
}

// -------------------------------------------------------------- query data

struct DataCase {
  // Names the case in failure traces; it has no effect on the run.
  std::string name;
  std::vector<std::string> args;
  std::string path;  // the command's own query (after the proposal fetch)
  // The exact request bytes, not merely equivalent JSON: member order counts, and 64-bit integers
  // appear as quoted strings such as "7". It is empty for the parameter queries, which send no
  // record.
  std::string data;
  // What the node returns and, followed by a newline, what the command must print in JSON mode.
  std::string answer;
};

// Every command sends exactly this record to exactly this path (the
// proposal fetch first where there is one) and prints the answer decoded.
TEST_F(GovQueryTest, CommandsSendTheirQueryRecords) {
  const std::string voter = kVoter.String();
  const auto vote = MakeVote(7, kVoter, gtypes::OptionNo);
  const auto deposit = MakeDeposit(7, kVoter, 5);
  const std::vector<DataCase> cases = {
      {"proposal",
       {"proposal", "7"},
       "custom/gov/proposal",
       R"({"ProposalID":"7"})",
       JSONOf(MakeProposal(7, gtypes::StatusPassed))},
      {"proposals",
       {"proposals", "--page=2", "--limit=5", "--voter=" + voter, "--status=voting_period"},
       "custom/gov/proposals",
       R"({"Page":"2","Limit":"5","Voter":")" + voter + R"(","Depositor":"","ProposalStatus":"VotingPeriod"})",
       JSONOf(gtypes::Proposals{MakeProposal(7, gtypes::StatusVotingPeriod)})},
      {"proposals defaults",
       {"proposals"},
       "custom/gov/proposals",
       R"({"Page":"1","Limit":"100","Voter":"","Depositor":"","ProposalStatus":""})",
       JSONOf(gtypes::Proposals{MakeProposal(7, gtypes::StatusVotingPeriod)})},
      {"vote",
       {"vote", "7", voter},
       "custom/gov/vote",
       R"({"ProposalID":"7","Voter":")" + voter + R"("})",
       JSONOf(vote)},
      {"votes",
       {"votes", "7", "--page=2", "--limit=10"},
       "custom/gov/votes",
       R"({"ProposalID":"7","Page":"2","Limit":"10"})",
       JSONOf(gtypes::Votes{vote})},
      {"deposit",
       {"deposit", "7", voter},
       "custom/gov/deposit",
       R"({"ProposalID":"7","Depositor":")" + voter + R"("})",
       JSONOf(deposit)},
      {"deposits",
       {"deposits", "7"},
       "custom/gov/deposits",
       R"({"ProposalID":"7"})",
       JSONOf(gtypes::Deposits{deposit})},
      {"tally", {"tally", "7"}, "custom/gov/tally", R"({"ProposalID":"7"})", JSONOf(gtypes::TallyResult{})},
      {"param voting", {"param", "voting"}, "custom/gov/params/voting", "", JSONOf(MakeVotingParams())},
      {"param tallying", {"param", "tallying"}, "custom/gov/params/tallying", "", JSONOf(MakeTallyParams())},
      {"param deposit", {"param", "deposit"}, "custom/gov/params/deposit", "", JSONOf(gtypes::DefaultDepositParams())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Page, limit and filter flags from the previous case must not leak into this one: "proposals
    // defaults" expects page 1 and limit 100 right after a case that sent 2 and 5.
    zcli::Config().Reset();
    app_->ClearRecords();
    // The voting period keeps votes and deposits on the state path; a finished status would send
    // them to the transaction search and the expected second query would not appear.
    AnswerProposal(7, gtypes::StatusVotingPeriod);
    Answer(c.path, c.answer);  // for `proposal`, in place of the one above
    auto r = Run(c.args);
    ASSERT_FALSE(r.err) << r.err.Text();

    std::vector<std::string> paths;
    for (const auto& q : app_->Queries()) paths.push_back(q.path);
    // Proposal is its own fetch, while proposals and param do not concern one given proposal. The
    // rest record two queries; votes, for instance, gives custom/gov/proposal and then
    // custom/gov/votes.
    const bool fetches = c.args[0] != "proposal" && c.args[0] != "proposals" && c.args[0] != "param";
    std::vector<std::string> want_paths;
    if (fetches) want_paths.push_back("custom/gov/proposal");
    want_paths.push_back(c.path);
    EXPECT_EQ(paths, want_paths);
    if (fetches) {
      EXPECT_EQ(Text(app_->Queries()[0].data), R"({"ProposalID":"7"})");
    }
    EXPECT_EQ(Text(app_->Queries().back().data), c.data);
    // No height flag is given, so the query goes out with height 0.
    EXPECT_EQ(app_->Queries().back().height, 0);
    // Paging is left to the node: the votes case asks for page 2 yet prints the one vote returned,
    // since applying the window again would drop it.
    EXPECT_EQ(r.out, c.answer + "\n");
    EXPECT_EQ(Searches(), 0u);
  }
}

TEST_F(GovQueryTest, ParamsQueriesTheThreeGroupsInOrder) {
  // Answers are keyed by path, so the order of these three calls has no influence on the order of
  // queries checked below.
  Answer("custom/gov/params/tallying", JSONOf(MakeTallyParams()));
  Answer("custom/gov/params/deposit", JSONOf(gtypes::DefaultDepositParams()));
  Answer("custom/gov/params/voting", JSONOf(MakeVotingParams()));
  auto r = Run({"params"});
  ASSERT_FALSE(r.err) << r.err.Text();
  std::vector<std::string> paths;
  for (const auto& q : app_->Queries()) {
    paths.push_back(q.path);
    EXPECT_TRUE(q.data.empty());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "custom/gov/params/tallying", "custom/gov/params/deposit", "custom/gov/params/voting"}));
  // The constructor takes voting, tallying, deposit, which differs from the order in which the
  // groups are queried. Comparing the whole record catches groups put in the wrong place.
  const auto params = gtypes::NewParams(MakeVotingParams(), MakeTallyParams(), gtypes::DefaultDepositParams());
  EXPECT_EQ(r.out, JSONOf(params) + "\n");
  EXPECT_NE(r.out.find("\"deposit_params\""), std::string::npos);

  // Text mode prints the record's own YAML form followed by a newline, from the same three answers
  // as the JSON run.
  r = Run({"params"}, "text");
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, params.MarshalYAML() + "\n");
  EXPECT_NE(r.out.find("deposit_parmas:"), std::string::npos);
}

TEST_F(GovQueryTest, ParamsStopsAtTheFirstFailingQuery) {
  struct Case {
    std::string refused;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"tallying", {"custom/gov/params/tallying"}},
      {"deposit", {"custom/gov/params/tallying", "custom/gov/params/deposit"}},
      {"voting", {"custom/gov/params/tallying", "custom/gov/params/deposit", "custom/gov/params/voting"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    app_->ClearRecords();
    // All three answers are installed anew in each round, so the refusal left by the previous
    // round is replaced and exactly one path refuses.
    for (const char* kind : {"tallying", "deposit", "voting"}) {
      const std::string path = std::string("custom/gov/params/") + kind;
      if (c.refused == kind) {
        Refuse(path, "no " + c.refused);
      } else {
        Answer(path, JSONOf(MakeTallyParams()));
      }
    }
    auto r = Run({"params"});
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.Text(), "no " + c.refused);
    // The refusal must stay recognisable as an answer from the node, not just carry the same text.
    EXPECT_TRUE(::zyx::sdk::client::context::IsNodeAnswerError(r.err));
    // Groups fetched before the failure are not printed; the command outputs the complete record
    // or nothing.
    EXPECT_EQ(r.out, "");
    std::vector<std::string> paths;
    for (const auto& q : app_->Queries()) paths.push_back(q.path);
    EXPECT_EQ(paths, c.sent);
  }
}

// The node is asked before the argument is looked at.
TEST_F(GovQueryTest, ParamWithAnUnknownKindQueriesFirst) {
  Answer("custom/gov/params/foo", "{}");
  auto r = Run({"param", "foo"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "argument must be one of (voting|tallying|deposit), was foo");
  EXPECT_EQ(app_->Queries("custom/gov/params/foo").size(), 1u);

  // When the node refuses the path, its error wins over the complaint about the argument, because
  // the query comes first. The count below is 2 as the records were not cleared between the runs.
  Refuse("custom/gov/params/foo", "unknown query path");
  r = Run({"param", "foo"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "unknown query path");
  EXPECT_EQ(app_->Queries("custom/gov/params/foo").size(), 2u);
  EXPECT_EQ(r.out, "");
}

// -------------------------------------------------------------- proposals

TEST_F(GovQueryTest, ProposalsStatusFilter) {
  Answer("custom/gov/proposals", JSONOf(gtypes::Proposals{MakeProposal(1, gtypes::StatusPassed)}));
  struct Case {
    std::string flag;
    std::string sent;
  };
  // The names work in snake case and in the record's own spelling, and matching is case sensitive.
  // Other text, failed included, goes out as an empty status, the same value sent when the flag is
  // absent, and the command still succeeds.
  const std::vector<Case> cases = {
      {"voting_period", "VotingPeriod"},
      {"VotingPeriod", "VotingPeriod"},
      {"deposit_period", "DepositPeriod"},
      {"passed", "Passed"},
      {"Rejected", "Rejected"},
      {"failed", ""},
      {"Failed", ""},
      {"VOTING_PERIOD", ""},
      {"anything", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    zcli::Config().Reset();
    app_->ClearRecords();
    auto r = Run({"proposals", "--status", c.flag});
    ASSERT_FALSE(r.err) << r.err.Text();
    auto sent = app_->Queries("custom/gov/proposals");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(testsupport::Json::parse(Text(sent[0].data))["ProposalStatus"], c.sent);
  }
}

TEST_F(GovQueryTest, ProposalsFailures) {
  // A depositor that is not an account address fails before anything is sent;
  // the depositor is read before the voter.
  auto r = Run({"proposals", "--depositor", "zyx1bad", "--voter", "also-bad"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), sdk::types::AccAddressFromBech32("zyx1bad").err.Text());
  r = Run({"proposals", "--voter", "also-bad"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), sdk::types::AccAddressFromBech32("also-bad").err.Text());
  // Covers both runs above: address errors end the command before the node is contacted.
  EXPECT_TRUE(app_->Queries().empty());

  // Nothing matches: an error rather than an empty list.
  Answer("custom/gov/proposals", "[]");
  // Clears the configuration left by the runs with bad addresses, so the next one goes out
  // unfiltered.
  zcli::Config().Reset();
  r = Run({"proposals"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "no matching proposals found");
  EXPECT_EQ(r.out, "");
  // A null answer decodes to an empty list and must end the same way as [].
  Answer("custom/gov/proposals", "null");
  r = Run({"proposals"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "no matching proposals found");
}

TEST_F(GovQueryTest, ListsPrintStatusesAndOptionsAsNumbersInText) {
  const gtypes::Proposals proposals{MakeProposal(1, gtypes::StatusPassed)};
  Answer("custom/gov/proposals", JSONOf(proposals));
  auto r = Run({"proposals"}, "text");
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, gtypes::ProposalsYAML(proposals) + "\n");

  const gtypes::Votes votes{MakeVote(1, kVoter, gtypes::OptionNoWithVeto)};
  AnswerProposal(1, gtypes::StatusVotingPeriod);
  Answer("custom/gov/votes", JSONOf(votes));
  r = Run({"votes", "1"}, "text");
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, gtypes::VotesYAML(votes) + "\n");
  // Text output shows the numeric option, 4 for NoWithVeto, whereas the JSON form uses the
  // option's name.
  EXPECT_NE(r.out.find("option: 4"), std::string::npos) << r.out;
}

// -------------------------------------------------------------- proposal ids

TEST_F(GovQueryTest, ProposalIDParse) {
  AnswerProposal(7, gtypes::StatusPassed);
  const std::string voter = kVoter.String();
  struct Cmd {
    std::vector<std::string> args;  // the id goes first
    std::string wording;
  };
  // The wording is part of the contract and differs by command: proposal, deposit and deposits say
  // uint, while vote, votes and tally say int, though the accepted range is the same. The empty
  // string holds the place of the id where an address follows.
  const std::vector<Cmd> cmds = {
      {{"proposal"}, "uint, please input a valid proposal-id"},
      {{"deposit", "", voter}, "uint, please input a valid proposal-id"},
      {{"deposits"}, "uint, please input a valid proposal-id"},
      {{"vote", "", voter}, "int, please input a valid proposal-id"},
      {{"votes"}, "int, please input a valid proposal-id"},
      {{"tally"}, "int, please input a valid proposal-id"},
  };
  for (const auto& cmd : cmds) {
    // 18446744073709551616 is 2^64, one past the largest id. Signs, fractions, surrounding spaces
    // and hexadecimal prefixes are refused rather than trimmed or partly read.
    for (const std::string bad : {"+1", "1.0", "18446744073709551616", " 1", "1 ", "0x1", "one"}) {
      SCOPED_TRACE(cmd.args[0] + " " + bad);
      auto args = cmd.args;
      if (args.size() == 1) args.push_back(bad);
      else args[1] = bad;
      auto r = Run(args);
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.Text(), "proposal-id " + bad + " not a valid " + cmd.wording);
    }
  }
  auto r = Run({"proposer", "+1"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "proposal-id +1 is not a valid uint");
  // Checked after all the bad ids: parsing fails before either a query or a search is sent.
  EXPECT_TRUE(app_->Queries().empty());
  EXPECT_EQ(Searches(), 0u);

  // 0, leading zeros and the largest id are accepted.
  for (const std::string good : {"0", "007", "18446744073709551615"}) {
    SCOPED_TRACE(good);
    app_->ClearRecords();
    r = Run({"proposal", good});
    ASSERT_FALSE(r.err) << r.err.Text();
    auto sent = app_->Queries("custom/gov/proposal");
    ASSERT_EQ(sent.size(), 1u);
    // The id is sent as a number's normal form, not as typed: 007 goes out as "7". The last value
    // is 2^64 - 1, which must survive without loss of precision.
    EXPECT_EQ(Text(sent[0].data), format::Sprintf(R"({"ProposalID":"%d"})", std::stoull(good)));
  }
}

// The proposal fetch's failure, as each command words it.
TEST_F(GovQueryTest, ProposalFetchFailureTexts) {
  Refuse("custom/gov/proposal", "unknown proposal 5");
  const std::string voter = kVoter.String();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The proposal command passes the node's text on unchanged; the others add a prefix, and
  // deposits words its prefix differently from the rest.
  const std::vector<Case> cases = {
      {{"proposal", "5"}, "unknown proposal 5"},
      {{"vote", "5", voter}, "failed to fetch proposal-id 5: unknown proposal 5"},
      {{"votes", "5"}, "failed to fetch proposal-id 5: unknown proposal 5"},
      {{"deposit", "5", voter}, "failed to fetch proposal-id 5: unknown proposal 5"},
      {{"tally", "5"}, "failed to fetch proposal-id 5: unknown proposal 5"},
      {{"deposits", "5"}, "failed to fetch proposal with id 5: unknown proposal 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    app_->ClearRecords();
    auto r = Run(c.args);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.Text(), c.want);
    // The node's refusal stays recognisable under the wording.
    EXPECT_TRUE(::zyx::sdk::client::context::IsNodeAnswerError(r.err));
    EXPECT_EQ(r.out, "");
    // One recorded query means the command's own query was not sent once the proposal fetch had
    // failed.
    ASSERT_EQ(app_->Queries().size(), 1u);
    EXPECT_EQ(app_->Queries()[0].path, "custom/gov/proposal");
  }
}

// The proposal is fetched before the address argument is read.
TEST_F(GovQueryTest, AddressArgumentReadAfterTheProposal) {
  // An open proposal that fetches well leaves the bad address as the sole cause of failure. The
  // single recorded query then shows that the address is checked before the vote or deposit itself
  // is requested.
  AnswerProposal(1, gtypes::StatusVotingPeriod);
  for (const std::string cmd : {"vote", "deposit"}) {
    SCOPED_TRACE(cmd);
    app_->ClearRecords();
    auto r = Run({cmd, "1", "zyx1bad"});
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.Text(), sdk::types::AccAddressFromBech32("zyx1bad").err.Text());
    ASSERT_EQ(app_->Queries().size(), 1u);
    EXPECT_EQ(app_->Queries()[0].path, "custom/gov/proposal");
  }
}

// -------------------------------------------------------------- history

TEST_F(GovQueryTest, ZeroVoteFallsBackToTheHistory) {
  AnswerProposal(1, gtypes::StatusPassed);
  // A missing vote arrives as a successful answer holding an empty record, not as a refusal, so
  // the command must recognise emptiness to know that it should search.
  Answer("custom/gov/vote", JSONOf(gtypes::Vote{}));  // the state's zero vote, its option ""
  auto msg = std::make_shared<gtypes::MsgVote>();
  msg->ProposalID = 1;
  msg->Voter = kVoter;
  msg->Option = gtypes::OptionAbstain;
  AnswerSearch({{msg}});

  auto r = Run({"vote", "1", kVoter.String()});
  ASSERT_FALSE(r.err) << r.err.Text();
  // The printed vote is rebuilt from the message's proposal id, voter and option, and has the same
  // form as a vote read from state.
  EXPECT_EQ(r.out, JSONOf(MakeVote(1, kVoter, gtypes::OptionAbstain)) + "\n");
  ASSERT_EQ(Searches(), 1u);
  EXPECT_NE(SearchQuery().find("message.action='vote'"), std::string::npos) << SearchQuery();
  EXPECT_NE(SearchQuery().find(kVoter.String()), std::string::npos) << SearchQuery();

  // The history's failure decides the output.
  AnswerSearch({});
  r = Run({"vote", "1", kVoter.String()});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), format::Sprintf("address '%s' did not vote on proposalID 1", kVoter.String()));
  EXPECT_EQ(r.out, "");

  // An answer that does not decode at all counts as no vote too.
  Answer("custom/gov/vote", "not json");
  // The two runs above each left a search on record; clearing makes the count below refer to this
  // run alone.
  app_->Node().ClearRequests();
  r = Run({"vote", "1", kVoter.String()});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(Searches(), 1u);
}

TEST_F(GovQueryTest, StateVoteIsPrintedWithoutSearching) {
  AnswerProposal(1, gtypes::StatusVotingPeriod);
  const auto vote = MakeVote(1, kVoter, gtypes::OptionYes);
  Answer("custom/gov/vote", JSONOf(vote));
  auto r = Run({"vote", "1", kVoter.String()});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, JSONOf(vote) + "\n");
  EXPECT_EQ(Searches(), 0u);

  // The members read before a bad option stay: not empty, so printed as is.
  Answer("custom/gov/vote", R"({"proposal_id":"1","voter":")" + kVoter.String() + R"(","option":"Maybe"})");
  r = Run({"vote", "1", kVoter.String()});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, JSONOf(MakeVote(1, kVoter, gtypes::OptionEmpty)) + "\n");
  EXPECT_EQ(Searches(), 0u);
}

TEST_F(GovQueryTest, ZeroDepositFallsBackToTheHistory) {
  AnswerProposal(2, gtypes::StatusPassed);
  // As with votes, a deposit gone from state comes back as an empty record and starts the search.
  // Unlike votes, a deposit answer that does not decode is an error, which the bad-answer cases
  // further down cover.
  Answer("custom/gov/deposit", JSONOf(gtypes::Deposit{}));
  auto msg = std::make_shared<gtypes::MsgDeposit>();
  msg->ProposalID = 2;
  msg->Depositor = kVoter;
  msg->Amount = sdk::types::NewCoins({sdk::types::NewInt64Coin("zyx", 9)});
  AnswerSearch({{msg}});

  auto r = Run({"deposit", "2", kVoter.String()});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, JSONOf(MakeDeposit(2, kVoter, 9)) + "\n");
  ASSERT_EQ(Searches(), 1u);
  EXPECT_NE(SearchQuery().find("message.action='deposit'"), std::string::npos) << SearchQuery();

  AnswerSearch({});
  r = Run({"deposit", "2", kVoter.String()});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), format::Sprintf("address '%s' did not deposit to proposalID 2", kVoter.String()));

  // A state deposit is printed without a search.
  app_->Node().ClearRequests();
  // The search still answers with no transactions, so a needless fallback would fail here as well
  // as show up in the count.
  Answer("custom/gov/deposit", JSONOf(MakeDeposit(2, kOther, 3)));
  r = Run({"deposit", "2", kOther.String()});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, JSONOf(MakeDeposit(2, kOther, 3)) + "\n");
  EXPECT_EQ(Searches(), 0u);
}

// Open proposals are asked of the node; finished ones of the history, with
// the same page and limit.
TEST_F(GovQueryTest, ListsOfFinishedProposalsComeFromTheHistory) {
  std::vector<std::vector<authtypes::MsgPtr>> txs;
  for (int i = 0; i < 3; ++i) {
    auto msg = std::make_shared<gtypes::MsgVote>();
    msg->ProposalID = 4;
    // Voters get the bytes 0x30, 0x31 and 0x32 repeated, so the paged result shows which
    // transaction it came from.
    msg->Voter = AccAddress(Bytes(20, static_cast<uint8_t>(0x30 + i)));
    msg->Option = gtypes::OptionYes;
    txs.push_back({msg});
  }
  // Besides the three finished statuses, the nil status also takes the history path.
  for (auto status : {gtypes::StatusPassed, gtypes::StatusRejected, gtypes::StatusFailed, gtypes::StatusNil}) {
    SCOPED_TRACE(status.String());
    zcli::Config().Reset();
    app_->ClearRecords();
    // The application query records and the node's raw requests are cleared separately: the first
    // feeds the query check below, the second the search count.
    app_->Node().ClearRequests();
    AnswerProposal(4, status);
    AnswerSearch(txs);
    auto r = Run({"votes", "4", "--page=2", "--limit=2"});
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_TRUE(app_->Queries("custom/gov/votes").empty());
    EXPECT_EQ(Searches(), 1u);
    // The window of page 2, limit 2: the third vote.
    EXPECT_EQ(r.out, JSONOf(gtypes::Votes{MakeVote(4, AccAddress(Bytes(20, 0x32)), gtypes::OptionYes)}) + "\n");
  }

  std::vector<std::vector<authtypes::MsgPtr>> deposits;
  auto dep = std::make_shared<gtypes::MsgDeposit>();
  dep->ProposalID = 4;
  dep->Depositor = kVoter;
  dep->Amount = sdk::types::NewCoins({sdk::types::NewInt64Coin("zyx", 1)});
  deposits.push_back({dep});
  AnswerProposal(4, gtypes::StatusRejected);
  AnswerSearch(deposits);
  // Removes the search recorded by the last votes round; the answers installed just above stay in
  // place.
  app_->Node().ClearRequests();
  auto r = Run({"deposits", "4"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_TRUE(app_->Queries("custom/gov/deposits").empty());
  EXPECT_EQ(Searches(), 1u);
  EXPECT_EQ(r.out, JSONOf(gtypes::Deposits{MakeDeposit(4, kVoter, 1)}) + "\n");

  // The history's failure is the command's.
  app_->Node().AnswerError("tx_search", -32603, "Internal error", "index is off");
  r = Run({"deposits", "4"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.out, "");
  r = Run({"votes", "4"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.out, "");
}

TEST_F(GovQueryTest, ProposerComesFromTheHistoryOnly) {
  auto msg = std::make_shared<gtypes::MsgSubmitProposal>(gtypes::NewMsgSubmitProposal(
      gtypes::NewTextProposal("t", "d"), sdk::types::NewCoins({sdk::types::NewInt64Coin("zyx", 1)}), kVoter));
  AnswerSearch({{msg}});
  auto r = Run({"proposer", "3"});
  ASSERT_FALSE(r.err) << r.err.Text();
  // The submit message carries no proposal id, so the 3 in the output comes from the argument and
  // the proposer from the message. The search text must therefore tie the transaction to the id.
  EXPECT_EQ(r.out, R"({"proposal_id":"3","proposer":")" + kVoter.String() + "\"}\n");
  // No proposal fetch takes place, so an unknown id shows up as a proposer that was not found, not
  // as a failed fetch.
  EXPECT_TRUE(app_->Queries().empty());
  ASSERT_EQ(Searches(), 1u);
  EXPECT_NE(SearchQuery().find("submit_proposal.proposal_id='3'"), std::string::npos) << SearchQuery();

  AnswerSearch({});
  r = Run({"proposer", "3"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "failed to find the proposer for proposalID 3");
}

// -------------------------------------------------------------- bad answers

// A node answer that does not decode ends the command with an error and
// prints nothing.
TEST_F(GovQueryTest, UndecodableAnswersEndWithAnError) {
  const std::string voter = kVoter.String();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;  // answered with garbage; the other queries answer well
  };
  // The vote query has no entry because an undecodable vote counts as no vote and leads to the
  // history search instead of a decoding error.
  const std::vector<Case> cases = {
      {"proposal", {"proposal", "1"}, "custom/gov/proposal"},
      {"votes: the proposal", {"votes", "1"}, "custom/gov/proposal"},
      {"deposits: the proposal", {"deposits", "1"}, "custom/gov/proposal"},
      {"proposals", {"proposals"}, "custom/gov/proposals"},
      {"votes", {"votes", "1"}, "custom/gov/votes"},
      {"deposit", {"deposit", "1", voter}, "custom/gov/deposit"},
      {"deposits", {"deposits", "1"}, "custom/gov/deposits"},
      {"tally", {"tally", "1"}, "custom/gov/tally"},
      {"param voting", {"param", "voting"}, "custom/gov/params/voting"},
      {"param tallying", {"param", "tallying"}, "custom/gov/params/tallying"},
      {"param deposit", {"param", "deposit"}, "custom/gov/params/deposit"},
      {"params: tallying", {"params"}, "custom/gov/params/tallying"},
      {"params: voting", {"params"}, "custom/gov/params/voting"},
  };
  // Covers an empty answer, truncated and non-JSON text, and unclosed nesting up to 5000 levels,
  // which must end in an ordinary error rather than exhaust the stack.
  const std::vector<std::string> garbage = {
      "", "{", "not json", R"({"id":{"nested":[)", "[[[[[[[[[[[[[[[[", std::string(5000, '[')};
  for (const auto& c : cases) {
    auto answers = garbage;
    // A proposal whose status is no status text.
    if (c.path == "custom/gov/proposal") answers.push_back(R"({"proposal_status":"Sleeping"})");
    for (const auto& bad : answers) {
      SCOPED_TRACE(c.name + " <- " + bad.substr(0, 40));
      // Good answers are put back in each round and the bad one is installed last, so it replaces
      // the good answer on its own path. In the reverse order it would be overwritten.
      AnswerProposal(1, gtypes::StatusVotingPeriod);
      for (const char* kind : {"tallying", "deposit", "voting"}) {
        Answer(std::string("custom/gov/params/") + kind, "{}");
      }
      Answer(c.path, bad);
      RunResult r;
      // Decoding failures must come back as an error value; an exception escaping from the command
      // fails the test.
      ASSERT_NO_THROW(r = Run(c.args));
      EXPECT_TRUE(r.err);
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
}  // namespace zyx::sdk::gov::client::cli
