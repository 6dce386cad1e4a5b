#include "chain/cmd/zyxcli/root.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "chain/app/app.h"
#include "chain/cmd/zyxcli/startup.h"

namespace zyx::zyxcli {
namespace {

std::vector<std::string> Names(const cli::CommandPtr& cmd) {
  std::vector<std::string> out;
  for (const auto& c : cmd->Commands()) out.push_back(c->Name());
  return out;
}

bool Has(const std::vector<std::string>& names, const std::string& n) {
  for (const auto& x : names) {
    if (x == n) return true;
  }
  return false;
}

class RootTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Startup(); }
  CodecPtr cdc_ = chain::app::MakeCodec();
};

TEST_F(RootTest, QueryGroupHoldsTheAuthQueriesThenTheModuleGroups) {
  auto names = Names(QueryCmd(cdc_));
  ASSERT_GE(names.size(), 5u);
  // account, separator, txs, tx, separator, then the module groups.
  EXPECT_EQ(names[0], "account");
  EXPECT_EQ(names[1], "");
  EXPECT_EQ(names[2], "txs");
  EXPECT_EQ(names[3], "tx");
  EXPECT_EQ(names[4], "");
  std::vector<std::string> groups(names.begin() + 5, names.end());
  for (const char* g : {"auth", "staking", "gov", "mint", "iam", "punishment"}) EXPECT_TRUE(Has(groups, g)) << g;
  EXPECT_FALSE(Has(groups, "genutil"));
  EXPECT_FALSE(Has(groups, "params"));
  EXPECT_TRUE(Has(groups, "supply"));
  EXPECT_TRUE(Has(groups, "slashing"));
  EXPECT_FALSE(Has(groups, "bank"));    // no query commands
  EXPECT_FALSE(Has(groups, "crisis"));
}

TEST_F(RootTest, TxGroupDropsTheAuthGroupButKeepsItsCommands) {
  auto names = Names(TxCmd(cdc_));
  for (const char* c : {"sign", "multisign", "broadcast", "encode", "decode", "staking", "gov"}) {
    EXPECT_TRUE(Has(names, c)) << c;
  }
  EXPECT_FALSE(Has(names, "auth"));
  EXPECT_TRUE(Has(names, "iam"));
  EXPECT_FALSE(Has(names, "mint"));        // no transactions
  EXPECT_FALSE(Has(names, "punishment"));
  // send sits directly under tx, first; the bank group is dropped.
  EXPECT_EQ(names[0], "send");
  EXPECT_FALSE(Has(names, "bank"));
  EXPECT_TRUE(Has(names, "crisis"));
  EXPECT_TRUE(Has(names, "slashing"));
  EXPECT_FALSE(Has(names, "supply"));
}

TEST_F(RootTest, HelpListsSendAndTheModuleGroups) {
  auto help = [this](const std::string& group) {
    auto root = RootCmd(cdc_);
    std::ostringstream out;
    root->SetOut(&out);
    root->SetErr(&out);
    root->SetArgs({group, "--help"});
    EXPECT_FALSE(root->Execute());
    return out.str();
  };
  const std::string tx = help("tx");
  EXPECT_NE(tx.find("\n  send "), std::string::npos) << tx;
  EXPECT_EQ(tx.find("\n  bank "), std::string::npos) << tx;
  const std::string query = help("query");
  EXPECT_NE(query.find("\n  supply "), std::string::npos) << query;
  EXPECT_NE(query.find("\n  slashing "), std::string::npos) << query;
  EXPECT_NE(query.find("\n  distribution "), std::string::npos) << query;
  EXPECT_NE(tx.find("\n  distribution "), std::string::npos) << tx;
}

TEST_F(RootTest, SubmitProposalCarriesBothProposalKinds) {
  auto root = RootCmd(cdc_);
  std::ostringstream out;
  root->SetOut(&out);
  root->SetErr(&out);
  root->SetArgs({"tx", "gov", "submit-proposal", "--help"});
  EXPECT_FALSE(root->Execute());
  EXPECT_NE(out.str().find("\n  param-change "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\n  community-pool-spend "), std::string::npos) << out.str();
}

TEST_F(RootTest, RootChildrenInOrder) {
  auto root = RootCmd(cdc_);
  auto names = Names(root);
  std::vector<std::string> want = {"status", "config", "query", "tx", "rest-server", "keys", "", "version", "completion"};
  EXPECT_EQ(names, want);
  // "q" names the same group as "query".
  auto found = root->Find({"q", "account"});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->first->Name(), "account");
}

}  // namespace
}  // namespace zyx::zyxcli
