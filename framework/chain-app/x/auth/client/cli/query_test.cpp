/*
 * Runs the account, txs and tx commands against a test node with prepared answers, and checks both
 * what is printed and what the node was asked. The event parser is tested alone from a table, with
 * no node. For the commands, the fixture starts a fresh node and encodes one transaction; each run
 * then builds a new command tree, points the shared registry at that node and returns the error
 * with the captured standard output. A test therefore sets its answers before it runs a command,
 * and clears the recorded queries when it wants to count from zero.
 */
#include "framework/chain-app/x/auth/client/cli/query.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/cli/registry.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/testsupport/json/json.h"

namespace zyx::sdk::auth::client::cli {
namespace {

namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace authtypes = ::zyx::sdk::auth::types;
using ::zyx::sdk::types::AccAddress;

// An event needs exactly one "=", so a trailing "&" or an empty text fails through the empty event
// it leaves, while "a.b=" passes with an empty quoted value. The value of tx.height stays
// unquoted.
TEST(ParseEventsTest, Table) {
  struct Case {
    std::string events;
    std::vector<std::string> want;  // empty: the format error
  } cases[] = {
      {"message.action=send", {"message.action='send'"}},
      {"'message.action=send'", {"message.action='send'"}},
      {"tx.height=5&message.sender=abc", {"tx.height=5", "message.sender='abc'"}},
      {"a.b=", {"a.b=''"}},
      {"a.b=c=d", {}},
      {"message.action=send&", {}},
      {"", {}},
      {"nokey", {}},
  };
  for (const auto& c : cases) {
    auto got = ParseEvents(c.events);
    // An empty want can stand for failure because a text that parses gives at least one condition.
    if (c.want.empty()) {
      ASSERT_TRUE(got.err) << c.events;
      EXPECT_NE(got.err.Text().find("invalid event; event "), std::string::npos);
      EXPECT_NE(
          got.err.Text().find(" should be of the format: {eventType}.{eventAttribute}={value}"), std::string::npos);
    } else {
      ASSERT_FALSE(got.err) << c.events << ": " << got.err.Text();
      EXPECT_EQ(got.value, c.want) << c.events;
    }
  }
  // The table checks the two fixed parts of the message; this checks the whole text, with the
  // offending event in the middle.
  EXPECT_EQ(ParseEvents("a.b=c=d").err.Text(),
            "invalid event; event a.b=c=d should be of the format: {eventType}.{eventAttribute}={value}");
}

// The error is what the command returned and out is what it wrote to the process's standard
// output. A refused command is expected to leave out empty.
struct RunResult {
  errors::Error err;
  std::string out;
};

// The registry is shared by the whole process, so it is reset before and after each test;
// otherwise settings of one test would show up in the next.
class AuthQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zcli::Config().Reset();
    appnode::RegisterForTests();
    app_ = appnode::AppNode::Start();
    // The tests need only a transaction that the codec can decode again, so it has no messages and
    // no signatures; the memo is the field they recognise it by.
    auto tx = authtypes::NewStdTx({}, authtypes::NewStdFee(200000, {}), std::nullopt, "memo");
    auto bz = authtypes::DefaultTxEncoder(*appnode::TestCodec())(tx);
    ASSERT_FALSE(bz.err) << bz.err.Text();
    tx_bytes_ = bz.value;
    // A null block leaves the transactions without a block time, so the JSON form omits timestamp
    // and the text form shows an empty string.
    app_->Node().Answer("block", R"({"block_hash":"","block":null})");
  }
  void TearDown() override { zcli::Config().Reset(); }

  // Builds a new command tree for each run, so flag values parsed in one run do not stay on the
  // commands of the next. The registry is not reset between runs of one test; the three settings
  // below are written again each time. Only standard output is returned: text that the tree writes
  // to its own out and err streams ends in a local stream and is dropped.
  RunResult Run(std::vector<std::string> args, const std::string& output = "json") {
    // As the client's root does: every flag of the running command bound.
    auto root = zcli::NewCommand({.use = "query", .persistent_pre_run = [](zcli::Command& cmd, const zcli::Args&) {
                                    return zcli::Config().BindFlags(cmd.AllFlags());
                                  }});
    root->AddCommand(GetAccountCmd(appnode::TestCodec()));
    root->AddCommand(QueryTxsByEventsCmd(appnode::TestCodec()));
    root->AddCommand(QueryTxCmd(appnode::TestCodec()));
    root->AddCommand(GetQueryCmd(appnode::TestCodec()));
    // These settings must be in place before Execute, because the commands build their client
    // context from the registry.
    zcli::Config().Set("node", app_->Remote());
    zcli::Config().Set("trust-node", true);
    zcli::Config().Set("output", output);
    root->SetArgs(args);
    std::ostringstream sink;
    root->SetOut(&sink);
    root->SetErr(&sink);
    ::testing::internal::CaptureStdout();
    auto err = root->Execute();
    return {err, ::testing::internal::GetCapturedStdout()};
  }

  // One transaction record as the node sends it: the height is a string and tx is the base64 of
  // the encoded transaction. Result(5) gives "height":"5".
  std::string Result(int64_t height) const {
    return format::Sprintf(
        R"({"hash":"0A0B","height":"%d","index":0,"tx_result":{"code":0,"log":"[]","events":[]},"tx":"%s"})", height,
        encoding::Base64::Std().Encode(tx_bytes_));
  }

  std::unique_ptr<appnode::AppNode> app_;
  std::vector<uint8_t> tx_bytes_;
};

// Account 7 with sequence 3 is stored under twenty bytes of 0x11, so the hexadecimal form has 40
// digits and is accepted with or without the 0x prefix.
TEST_F(AuthQueryTest, AccountByHexOrBech32) {
  AccAddress addr(std::vector<uint8_t>(20, 0x11));
  app_->SetAccount(addr, 7, 3);
  const std::string hex = encoding::HexEncode(addr.Bytes());
  for (const std::string& arg : {hex, "0x" + hex}) {
    auto r = Run({"account", arg});
    ASSERT_FALSE(r.err) << r.err.Text();
    auto json = ::zyx::testsupport::Json::parse(r.out);
    EXPECT_EQ(json["type"], "halden-sdk/Account");
    EXPECT_EQ(json["value"]["account_number"].dump(), "7");
  }
  // The group's copy of the command asks the same.
  auto g = Run({"auth", "account", hex});
  ASSERT_FALSE(g.err) << g.err.Text();
  // Two queries come from the loop and one from the group's command.
  EXPECT_EQ(app_->Queries("custom/acc/account").size(), 3u);

  // A bech32 address names the same account.
  app_->ClearRecords();
  auto b = Run({"account", addr.String()});
  ASSERT_FALSE(b.err) << b.err.Text();
  EXPECT_EQ(::zyx::testsupport::Json::parse(b.out)["value"]["account_number"].dump(), "7");
  auto qs = app_->Queries("custom/acc/account");
  // The records were cleared above, so this counts the bech32 run alone.
  ASSERT_EQ(qs.size(), 1u);
  auto data = ::zyx::testsupport::Json::parse(std::string(qs[0].data.begin(), qs[0].data.end()));
  EXPECT_EQ(data["Address"], addr.String());

  // Anything else is refused before the node is asked.
  app_->ClearRecords();
  // The cases are text that is not hexadecimal, an odd number of digits, 21 bytes instead of 20,
  // and no text at all.
  for (const std::string& arg : {std::string("garbage"), std::string("abc"), hex + "ff", std::string("")}) {
    auto r = Run({"account", arg});
    ASSERT_TRUE(r.err) << arg;
    // A find that may only match at position 0 is a prefix test; the reason that follows the
    // quoted argument is left open.
    EXPECT_EQ(r.err.Text().rfind("invalid address \"" + arg + "\": ", 0), 0u) << r.err.Text();
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_TRUE(app_->Queries("custom/acc/account").empty());
}

// The node reports 31 matches. With no --limit a page holds 30, so there are two pages, 31 / 30
// rounded up, and page 2 holds the one remaining transaction.
TEST_F(AuthQueryTest, TxsSearchesAndPrintsJSON) {
  app_->Node().Answer("tx_search", format::Sprintf(R"({"txs":[%s],"total_count":"31"})", Result(5)));
  // Output format text still prints JSON.
  auto r = Run({"txs", "--events", "'tx.height=5&message.action=send'", "--page", "2"}, "text");
  ASSERT_FALSE(r.err) << r.err.Text();
  auto reqs = app_->Node().Requests("tx_search");
  ASSERT_EQ(reqs.size(), 1u);
  auto params = ::zyx::testsupport::Json::parse(reqs[0].params);
  // The quotes around the whole argument are gone, and the two conditions are joined with AND.
  EXPECT_EQ(params["query"], "tx.height=5 AND message.action='send'");
  EXPECT_EQ(params["page"], "2");
  EXPECT_EQ(params["per_page"], "30");
  auto out = ::zyx::testsupport::Json::parse(r.out);
  EXPECT_EQ(out["total_count"], "31");
  EXPECT_EQ(out["page_total"], "2");
  EXPECT_EQ(out["count"], "1");
  EXPECT_EQ(out["txs"][0]["height"], "5");
  EXPECT_FALSE(out["txs"][0].contains("timestamp"));
}

// A malformed event, page 0 and a run without --events must each be refused before the search, so
// the node ends with no tx_search request.
TEST_F(AuthQueryTest, TxsErrors) {
  auto bad = Run({"txs", "--events", "a.b=c=d"});
  EXPECT_EQ(
      bad.err.Text(), "invalid event; event a.b=c=d should be of the format: {eventType}.{eventAttribute}={value}");
  auto page0 = Run({"txs", "--events", "a.b=c", "--page", "0"});
  EXPECT_EQ(page0.err.Text(), "page must greater than 0");
  auto missing = Run({"txs"});
  EXPECT_TRUE(missing.err);
  EXPECT_TRUE(app_->Node().Requests("tx_search").empty());
  EXPECT_TRUE(bad.out.empty() && page0.out.empty() && missing.out.empty());
}

TEST_F(AuthQueryTest, TxByHash) {
  app_->Node().Answer("tx", Result(9));
  auto r = Run({"tx", "0a0b"});
  ASSERT_FALSE(r.err) << r.err.Text();
  auto out = ::zyx::testsupport::Json::parse(r.out);
  EXPECT_EQ(out["txhash"], "0A0B");
  EXPECT_EQ(out["height"], "9");

  // An empty record from the node means nothing was found.
  app_->Node().Answer("tx", format::Sprintf(R"({"hash":"","height":"0","index":0,"tx_result":{"log":""},"tx":"%s"})",
                                            encoding::Base64::Std().Encode(tx_bytes_)));
  auto none = Run({"tx", "0a0b"});
  // The error repeats the hash as the user typed it, in lower case.
  EXPECT_EQ(none.err.Text(), "no transaction found with hash 0a0b");
  EXPECT_TRUE(none.out.empty());

  // Here the node itself answers with an error, and its "not found" text must still reach the
  // user.
  app_->Node().AnswerError("tx", -32603, "Internal error", "tx (0A0B) not found");
  auto missing = Run({"tx", "0A0B"});
  ASSERT_TRUE(missing.err);
  EXPECT_NE(missing.err.Text().find("not found"), std::string::npos);
  EXPECT_TRUE(missing.out.empty());
}

// The text form shows the transaction the JSON form holds: the application's
// codec writes it in both, and both carry the same (empty) block time.
TEST_F(AuthQueryTest, TxByHashTextShowsWhatJSONHolds) {
  app_->Node().Answer("tx", Result(9));
  auto json = Run({"tx", "0a0b"}, "json");
  ASSERT_FALSE(json.err) << json.err.Text();
  auto doc = ::zyx::testsupport::Json::parse(json.out);
  ASSERT_TRUE(doc.contains("tx")) << json.out;
  ASSERT_EQ(doc["tx"]["value"]["memo"], "memo");
  EXPECT_FALSE(doc.contains("timestamp"));

  auto text = Run({"tx", "0a0b"}, "text");
  ASSERT_FALSE(text.err) << text.err.Text();
  // The top-level "key: value" lines of the document.
  std::map<std::string, std::string> lines;
  std::istringstream in(text.out);
  // Keeps only unindented lines that are not list items and contain ": ", split at the first one.
  // The line "height: 9" becomes lines["height"] = "9", and later colons in the tx line stay in
  // its value.
  for (std::string l; std::getline(in, l);) {
    size_t colon = l.find(": ");
    if (!l.empty() && l[0] != ' ' && l[0] != '-' && colon != std::string::npos) {
      lines[l.substr(0, colon)] = l.substr(colon + 2);
    }
  }
  struct Case {
    std::string key;
    std::string want;  // the YAML value as written; empty: the JSON form's value
  } cases[] = {
      {"height", "9"},
      {"txhash", "0A0B"},
      {"tx", ""},
      {"timestamp", "\"\""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(lines.count(c.key)) << c.key << " in\n" << text.out;
    const std::string& got = lines[c.key];
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want) << c.key << " in\n" << text.out;
      continue;
    }
    // A plain null would also parse as JSON, so it is ruled out first with a clearer failure.
    ASSERT_NE(got, "null") << text.out;
    // The tx value in the text form is itself JSON; comparing parsed values keeps spacing out of
    // the test.
    EXPECT_EQ(::zyx::testsupport::Json::parse(got), doc[c.key]) << c.key;
  }
}

}  // namespace
}  // namespace zyx::sdk::auth::client::cli
