/*
 * Checks the three flag sets against tables of expected rows, then how flags, registry, error
 * streams and the shared gas setting work together. The tables hold the flags in the order they
 * are added, and ExpectFlags compares them one by one with a command's own flags. The registry and
 * the gas setting are global to the process, so the fixture resets both around each test. Later
 * tests parse command lines and look at what reaches the registry, and the last one runs a whole
 * command tree.
 */
#include "framework/chain-app/client/flags/flags.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/chain-app/client/flags/gas.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::client::flags {
namespace {

// One expected flag. The default is kept as text, in the form the flag value prints, so that flags
// of different types fit in one table.
struct FlagRow {
  std::string name;
  std::string shorthand;
  std::string type;
  std::string def;
  std::string help;
  bool bound;  // bound in the registry when the set is added
};

// Shared by the query and transaction tables, whose trust-node rows differ only in the default.
const char kTrustHelp[] = "Trust connected full node (don't verify proofs for responses)";

// A flag added to GetCommands needs a row here at the same position, with bound set if its name is
// in the binding loop.
const std::vector<FlagRow>& QueryRows() {
  static const std::vector<FlagRow> rows = {
      {"indent", "", "bool", "false", "Add indent to JSON response", false},
      {"trust-node", "", "bool", "false", kTrustHelp, true},
      {"ledger", "", "bool", "false", "Use a connected Ledger device", true},
      {"node", "", "string", "tcp://localhost:26657", "<host>:<port> to Corvane RPC interface for this chain", true},
      {"backup-rpc-server", "", "string", "", "http://<host>:<port> ", false},
      {"extern-logs-server", "", "string", "", "http://<host>:<port> ", false},
      {"guard-node", "", "string", "tcp://localhost:26657", "guard node addr", true},
      {"grpc-node", "", "string", "tcp://localhost:26680", "grpc addr", true},
      {"height", "", "int64", "0",
       "Use a specific height to query state at (this can error if the node is pruning state)", false},
  };
  return rows;
}

// Two defaults are worth noting: gas-adjustment is 1.0 in the code but prints as 1, and gas has
// the type string because it also takes "auto", so its default is the text 200000.
const std::vector<FlagRow>& TxRows() {
  static const std::vector<FlagRow> rows = {
      {"indent", "", "bool", "false", "Add indent to JSON response", false},
      {"from", "", "string", "", "Name or address of private key with which to sign", false},
      {"account-number", "a", "uint64", "0", "The account number of the signing account (offline mode only)", false},
      {"sequence", "s", "uint64", "0", "The sequence number of the signing account (offline mode only)", false},
      {"memo", "", "string", "", "Memo to send along with transaction", false},
      {"fees", "", "string", "", "Fees to pay along with transaction; eg: 10uzent", false},
      {"gas-prices", "", "string", "", "Gas prices to determine the transaction fee (e.g. 10uzent)", false},
      {"node", "", "string", "tcp://localhost:26657", "<host>:<port> to corvane rpc interface for this chain", true},
      {"guard-node", "", "string", "tcp://localhost:26657", "guard node addr", true},
      {"grpc-node", "", "string", "tcp://localhost:26680", "grpc addr", true},
      {"ledger", "", "bool", "false", "Use a connected Ledger device", true},
      {"gas-adjustment", "", "float64", "1",
       "adjustment factor to be multiplied against the estimate returned by the tx simulation; if the gas limit is "
       "set manually this flag is ignored ",
       false},
      {"broadcast-mode", "b", "string", "sync", "Transaction broadcasting mode (sync|async|block)", false},
      {"trust-node", "", "bool", "true", kTrustHelp, true},
      {"dry-run", "", "bool", "false",
       "ignore the --gas flag and perform a simulation of a transaction, but don't broadcast it", false},
      {"generate-only", "", "bool", "false",
       "Build an unsigned transaction and write it to STDOUT (when enabled, the local Keybase is not accessible and "
       "the node operates offline)",
       false},
      {"yes", "y", "bool", "false", "Skip tx broadcasting prompt confirmation", false},
      {"keyring-backend", "", "string", "os", "Select keyring's backend (os|file|test)", true},
      {"gas", "", "string", "200000",
       "gas limit to set per-transaction; set to \"auto\" to calculate required gas automatically (default 200000)",
       false},
  };
  return rows;
}

// Only the flags that the REST server adds itself; its test puts them behind the query rows. None
// is bound.
const std::vector<FlagRow>& RestRows() {
  static const std::vector<FlagRow> rows = {
      {"laddr", "", "string", "tcp://localhost:1317", "The address for the server to listen on", false},
      {"max-open", "", "uint", "1000", "The number of maximum open connections", false},
      {"read-timeout", "", "uint", "10", "The RPC read timeout (in seconds)", false},
      {"write-timeout", "", "uint", "10", "The RPC write timeout (in seconds)", false},
      {"unsafe-cors", "", "bool", "false",
       "Allows CORS requests from all domains. For development purposes only, use it at your own risk.", false},
  };
  return rows;
}

class FlagSetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cli::Config().Reset();
    // Puts back the defaults, no simulation and 200000 gas, since a --gas parsed in one test would
    // otherwise show up as the default of the next.
    GasFlagVar() = GasSetting();
  }
  void TearDown() override {
    cli::Config().Reset();
    GasFlagVar() = GasSetting();
  }

  // Checks the command's own flags, in order, against the rows, each set
  // being added to a fresh registry.
  static void ExpectFlags(cli::Command& cmd, const std::vector<FlagRow>& rows) {
    const auto& all = cmd.Flags().All();
    // A wrong count ends the check here, so the loop below cannot index past the shorter list.
    ASSERT_EQ(all.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const FlagRow& want = rows[i];
      const cli::Flag& got = *all[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.shorthand, want.shorthand);
      EXPECT_EQ(got.value->Type(), want.type);
      EXPECT_EQ(got.default_value, want.def);
      // The current value must equal the default too. For gas this reads the shared setting, which
      // is why SetUp has to reset it first.
      EXPECT_EQ(got.value->String(), want.def);
      EXPECT_EQ(got.usage, want.help);
      EXPECT_FALSE(got.changed);
      // A bound flag's default is visible in the registry before any
      // command runs; an unbound one is unknown there.
      EXPECT_EQ(cli::Config().Get(want.name).has_value(), want.bound);
    }
  }
};

TEST_F(FlagSetsTest, QuerySetMatchesTable) {
  auto cmd = cli::NewCommand({.use = "account"});
  auto out = GetCommands({cmd});
  ASSERT_EQ(out.size(), 1u);
  // Compares pointers: the command returned is the one passed in, not a copy.
  EXPECT_EQ(out[0], cmd);
  ExpectFlags(*cmd, QueryRows());
}

TEST_F(FlagSetsTest, TransactionSetMatchesTable) {
  auto a = cli::NewCommand({.use = "send"});
  auto b = cli::NewCommand({.use = "delegate"});
  auto out = PostCommands({a, b});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], a);
  EXPECT_EQ(out[1], b);
  // The second command gets the full check, to show that the loop handles more than the first; for
  // the first, the count is enough.
  ExpectFlags(*b, TxRows());
  EXPECT_EQ(a->Flags().All().size(), TxRows().size());
}

TEST_F(FlagSetsTest, RestSetFollowsQuerySet) {
  auto cmd = cli::NewCommand({.use = "rest-server"});
  EXPECT_EQ(RegisterRestServerFlags(cmd), cmd);
  std::vector<FlagRow> rows = QueryRows();
  // Nine query rows followed by five server rows, fourteen in all, in the order in which
  // RegisterRestServerFlags adds them.
  rows.insert(rows.end(), RestRows().begin(), RestRows().end());
  ExpectFlags(*cmd, rows);
}

TEST_F(FlagSetsTest, QueryAndTransactionTrustDefaultsDiffer) {
  auto q = GetCommands({cli::NewCommand({.use = "q"})})[0];
  auto t = PostCommands({cli::NewCommand({.use = "t"})})[0];
  EXPECT_FALSE(q->Flags().GetBool("trust-node").value);
  EXPECT_TRUE(t->Flags().GetBool("trust-node").value);
  // Neither makes the chain id required, and neither carries it.
  EXPECT_FALSE(q->Flags().Has("chain-id"));
  EXPECT_FALSE(t->Flags().Has("chain-id"));
  // No transaction flag may be marked as required, so a command line can leave out every one of
  // them.
  for (const auto& f : t->Flags().All()) EXPECT_FALSE(f->required) << f->name;
}

// Registry notions: a bound flag's value is read once given on the command
// line; a default alone is what the registry returns otherwise; `Changed`
// tells whether it was given.
TEST_F(FlagSetsTest, BoundFlagsReachTheRegistry) {
  auto cmd = PostCommands(
      {cli::NewCommand({.use = "send", .run = [](cli::Command&, const cli::Args&) { return errors::Error(); }})})[0];
  EXPECT_EQ(cli::Config().GetString("node"), "tcp://localhost:26657");
  EXPECT_EQ(cli::Config().GetString("keyring-backend"), "os");
  // Covers three ways to write a flag: value as the next argument, value after an equals sign, and
  // the one-letter form of a boolean.
  ASSERT_FALSE(cmd->Flags().Parse({"--node", "tcp://10.0.0.1:26657", "--keyring-backend=test", "-y"}).err);
  EXPECT_TRUE(cmd->Flags().Changed("node"));
  // Still unchanged, since it was not given, even though it has the same default as node.
  EXPECT_FALSE(cmd->Flags().Changed("guard-node"));
  EXPECT_EQ(cli::Config().GetString("node"), "tcp://10.0.0.1:26657");
  EXPECT_EQ(cli::Config().GetString("keyring-backend"), "test");
  // "yes" is not bound at construction: the registry learns it only when
  // the root binds the running command's flags.
  EXPECT_FALSE(cli::Config().Get("yes").has_value());
  // The error is empty on success, hence the check for false.
  ASSERT_FALSE(cli::Config().BindFlags(cmd->Flags()));
  EXPECT_TRUE(cli::Config().GetBool("yes"));
}

TEST_F(FlagSetsTest, ErrorOutputIsPinned) {
  std::ostringstream err;
  auto parent = cli::NewCommand({.use = "tx"});
  auto before = cli::NewCommand({.use = "send"});
  // Set before PostCommands runs, so this stream is the one that gets pinned.
  before->SetErr(&err);
  auto pinned = PostCommands({before})[0];
  EXPECT_EQ(&pinned->ErrOrStderr(), &err);
  // A command without one keeps standard error even under a parent that
  // sets its own later.
  auto plain = GetCommands({cli::NewCommand({.use = "account"})})[0];
  parent->AddCommand(plain);
  parent->SetErr(&err);
  EXPECT_NE(&plain->ErrOrStderr(), &err);
}

TEST_F(FlagSetsTest, GasFlagWritesTheSharedSetting) {
  auto cmd = PostCommands({cli::NewCommand({.use = "send"})})[0];
  // Adding the flag leaves the setting at its default; only parsing writes to it. The steps below
  // go from (false, 200000) to (true, 0) with "auto" and then to (false, 123456), so a number also
  // turns the simulation off again.
  EXPECT_EQ(GasFlagVar(), GasSetting(false, 200000));
  ASSERT_FALSE(cmd->Flags().Parse({"--gas", "auto"}).err);
  EXPECT_EQ(GasFlagVar(), GasSetting(true, 0));
  EXPECT_EQ(cmd->Flags().Lookup("gas")->value->String(), "auto");
  ASSERT_FALSE(cmd->Flags().Parse({"--gas=123456"}).err);
  EXPECT_EQ(GasFlagVar(), GasSetting(false, 123456));
  // The registry reads the flag's text under its name.
  ASSERT_FALSE(cli::Config().BindFlags(cmd->Flags()));
  EXPECT_EQ(cli::Config().GetUint64("gas"), 123456u);

  // The flag parser puts the value and the flag name in front of the message that ParseGas gives.
  auto bad = cmd->Flags().Parse({"--gas", "lots"});
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.Text(), "invalid argument \"lots\" for \"--gas\" flag: gas must be either integer or \"auto\"");
}

TEST_F(FlagSetsTest, BadGasStopsTheCommand) {
  bool ran = false;
  // Both silence options keep the expected error from being printed in the test output.
  auto root = cli::NewCommand({.use = "zyxcli", .silence_errors = true, .silence_usage = true});
  auto send = PostCommands({cli::NewCommand({.use = "send", .run = [&](cli::Command&, const cli::Args&) {
                                               ran = true;
                                               return errors::Error();
                                             }})})[0];
  root->AddCommand(send);
  // The parser takes "-1" as the value of --gas and not as another flag, so it reaches ParseGas,
  // which refuses the sign.
  root->SetArgs({"send", "--gas", "-1"});
  errors::Error err = root->Execute();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("gas must be either integer or \"auto\""), std::string::npos);
  // The parse error is returned from Execute before the command body is called.
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zyx::sdk::client::flags
