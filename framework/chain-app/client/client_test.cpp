/*
 * Runs ValidateCmd, LineBreak and NewCompletionCmd inside a small command tree and checks the
 * errors returned and the text printed. Tree sends both output streams into strings and empties
 * them at the start of each Run, so a test can run several commands and look at the last one's
 * output. The configuration registry is shared by the whole process, so Tree resets it when built
 * and again when destroyed.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "framework/chain-app/client/completion.h"
#include "framework/chain-app/client/line_break.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "libs/cli/registry.h"
#include "libs/cli/setup.h"

namespace zyx::sdk::client {
namespace {

// Gives the leaf commands an action, so that they are runnable without doing any work.
errors::Error Nothing(cli::Command&, const cli::Args&) { return {}; }

// A small client tree: zyxcli { status, <break>, query|q { account, validators }, completion }; the
// group takes its arguments unparsed, as the module groups do.
struct Tree {
  cli::CommandPtr root = cli::NewCommand({.use = "zyxcli", .short_help = "Command line interface"});
  cli::CommandPtr query = cli::NewCommand(
      {.use = "query",
       .aliases = {"q"},
       .short_help = "Querying subcommands",
       .disable_flag_parsing = true,
       .run = ValidateCmd});
  // The root is handed the addresses of these two streams, so they must stay in place for as long
  // as commands run on it.
  std::ostringstream out, err;

  Tree() {
    // Drops what an earlier test may have left in the shared registry before this root is
    // prepared.
    cli::Config().Reset();
    cli::PrepareMainCmd(root, "VL", "/nonexistent-home");
    // The tests look at the returned error, so the root is told not to print errors or usage into
    // the streams being checked.
    root->silence_errors = true;
    root->silence_usage = true;
    query->AddCommands(cli::NewCommand({.use = "account", .short_help = "Query account", .run = Nothing}),
                       cli::NewCommand({.use = "validators", .short_help = "Query validators", .run = Nothing}));
    // The order matters to the line break test, which measures the gap between status and query.
    // Passing true hides the completion command, and the same test checks that it is not listed.
    root->AddCommands(cli::NewCommand({.use = "status", .short_help = "Query remote node for status", .run = Nothing}),
                      LineBreak(), query, NewCompletionCmd(root, true));
    root->SetOut(&out);
    root->SetErr(&err);
  }
  ~Tree() { cli::Config().Reset(); }

  errors::Error Run(cli::Args args) {
    // Without this the second run in the completion test would append to the first, and the zsh
    // script would no longer start at position 0.
    out.str("");
    err.str("");
    root->SetArgs(std::move(args));
    return root->Execute();
  }
};

TEST(ValidateCmdTest, HelpOrUnknownCommand) {
  struct Case {
    cli::Args args;
    std::string err;  // empty: the group's help is shown
  } cases[] = {
      {{"query"}, ""},
      {{"query", "-h"}, ""},
      {{"query", "--help"}, ""},
      {{"query", "--trace"}, ""},
      {{"query", "nosuch"}, "unknown command \"nosuch\" for \"query\""},
      {{"q", "acount"}, "unknown command \"acount\" for \"q\"\n\nDid you mean this?\n\taccount\n"},
      {{"query", "-o", "json", "valid"},
       "unknown command \"valid\" for \"query\"\n\nDid you mean this?\n\tvalidators\n"},
      // A flag of the group's commands, with its value, is no command.
      {{"query", "--node", "tcp://127.0.0.1:1"}, ""},
      {{"query", "--node", "tcp://127.0.0.1:1", "acount"},
       "unknown command \"acount\" for \"query\"\n\nDid you mean this?\n\taccount\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // A new tree for each case keeps flags parsed in one case from reaching the next.
    Tree t;
    errors::Error err = t.Run(c.args);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err;
      EXPECT_NE(t.out.str().find("Querying subcommands"), std::string::npos);
      EXPECT_NE(t.out.str().find("Available Commands:"), std::string::npos);
    } else {
      ASSERT_TRUE(err);
      // The text names the group as it was typed: the case run through the alias expects "q", the
      // others "query".
      EXPECT_EQ(err.Text(), c.err);
      EXPECT_TRUE(err.HasStack());
    }
  }
}

TEST(ValidateCmdTest, SeparatorsAreNeverSuggested) {
  Tree t;
  // The separator has an empty name, so a loose match could offer it as a suggestion. Comparing
  // the whole text leaves room for status alone.
  errors::Error err = t.Run({"st"});
  EXPECT_EQ(err.Text(), "unknown command \"st\" for \"zyxcli\"\n\nDid you mean this?\n\tstatus\n");
}

TEST(ValidateCmdTest, DirectCallScansArguments) {
  Tree t;
  // "-h" anywhere wins over a word; an empty argument is no word.
  EXPECT_FALSE(ValidateCmd(*t.query, {"nosuch", "-h"}));
  EXPECT_FALSE(ValidateCmd(*t.query, {""}));
  // Neither argument is left over as a word, so there is no unknown command to report.
  EXPECT_FALSE(ValidateCmd(*t.query, {"--node", "-x"}));
  // The empty argument is skipped and the first real word is reported; "second" does not appear in
  // the error.
  errors::Error err = ValidateCmd(*t.query, {"", "first", "second"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "unknown command \"first\" for \"query\"");
}

TEST(LineBreakTest, BlankLineInListingAndDoesNothing) {
  Tree t;
  std::string usage = t.root->UsageString();
  // The newline and the indent tie the search to the start of a listed line, so the word status
  // inside a description cannot match.
  size_t status = usage.find("\n  status");
  size_t query = usage.find("\n  query");
  ASSERT_NE(status, std::string::npos);
  ASSERT_NE(query, std::string::npos);
  // Here line_start is the newline that ends the status line, and query is the newline just before
  // the query line. The text strictly between them is the separator's own line.
  size_t line_start = usage.find('\n', status + 1);
  // If the two positions were equal there would be no line between them, and the unsigned length
  // computed next would wrap around to a huge value.
  ASSERT_LT(line_start, query);
  std::string between = usage.substr(line_start + 1, query - line_start - 1);
  EXPECT_EQ(between.find_first_not_of(' '), std::string::npos) << "[" << between << "]";
  // Together with the check above, this means the separator's line holds one or more spaces and
  // nothing else.
  EXPECT_FALSE(between.empty());
  // The hidden completion command is not listed.
  EXPECT_EQ(usage.find("completion"), std::string::npos);

  auto lb = LineBreak();
  EXPECT_EQ(lb->Name(), "");
  EXPECT_EQ(lb->short_help, "");
  EXPECT_TRUE(lb->Runnable());
  // Two calls give two distinct commands, so a separator can be added in several places without
  // sharing one object.
  EXPECT_NE(LineBreak(), lb);
}

TEST(CompletionCmdTest, BashByDefaultZshOnRequest) {
  Tree t;
  ASSERT_FALSE(t.Run({"completion"}));
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(t.out.str().rfind("# bash completion for zyxcli\n", 0), 0u) << t.out.str().substr(0, 80);
  // The account command sits under query, so finding it shows that the script goes below the top
  // level.
  EXPECT_NE(t.out.str().find("account"), std::string::npos);

  ASSERT_FALSE(t.Run({"completion", "--zsh"}));
  EXPECT_EQ(t.out.str().rfind("#compdef zyxcli\n", 0), 0u) << t.out.str().substr(0, 80);
  // With descriptions.
  EXPECT_NE(t.out.str().find("Query validators"), std::string::npos);

  errors::Error err = t.Run({"completion", "extra"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "unknown command \"extra\" for \"zyxcli completion\"");
}

TEST(CompletionCmdTest, Description) {
  auto root = cli::NewCommand({.use = "zyxcli"});
  auto c = NewCompletionCmd(root, false);
  EXPECT_EQ(c->Name(), "completion");
  EXPECT_EQ(c->short_help, "Generate Bash/Zsh completion script to STDOUT");
  EXPECT_EQ(c->long_help,
            "To load completion script run\n\n. <(completion_script)\n\nTo configure your bash shell to load "
            "completions for each session add to your bashrc\n\n# ~/.bashrc or ~/.profile\n. <(completion_script)\n");
  EXPECT_FALSE(c->hidden);
  EXPECT_TRUE(NewCompletionCmd(root, true)->hidden);
  auto zsh = c->Flags().Lookup("zsh");
  ASSERT_TRUE(zsh);
  EXPECT_EQ(zsh->value->Type(), "bool");
  EXPECT_EQ(zsh->default_value, "false");
  EXPECT_EQ(zsh->usage, "Generate Zsh completion script");
}

}  // namespace
}  // namespace zyx::sdk::client
