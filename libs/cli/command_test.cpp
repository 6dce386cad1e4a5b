#include "libs/cli/command.h"

#include <filesystem>
#include <string>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zyx::cli {
namespace {

// A small tree: app { keys (alias k) { add, delete (deprecated) }, query (alias q) { params }, secret (hidden) }.
struct Tree {
  CommandPtr root, keys, add, del, secret, query, params;
  std::ostringstream out, err;
  std::vector<std::string> trail;  // hooks in the order they ran
  Args got_args;
  int keys_filled = 0;  // times the lazy keys group was filled

  // lazy_keys: keys gets add and delete on first need (SetLazyCommands).
  explicit Tree(bool lazy_keys = false) {
    root = NewCommand({.use = "app", .short_help = "The app"});
    root->PersistentFlags().StringP("home", "", "/tmp/app", "directory for config and data");
    root->PersistentFlags().Bool("trace", false, "print out full stack trace on errors");
    root->persistent_pre_run = [this](Command& c, const Args&) -> errors::Error {
      trail.push_back("root-ppre:" + c.Name());
      return {};
    };
    keys = NewCommand({.use = "keys", .aliases = {"k"}, .short_help = "Manage your keys"});
    add = NewCommand(
        {.use = "add <name>",
         .short_help = "Add a key",
         .args = ExactArgs(1),
         .pre_run = [this](Command&, const Args&) -> errors::Error {
           trail.push_back("pre");
           return {};
         },
         .run = [this](Command& c, const Args& a) -> errors::Error {
           trail.push_back("run");
           got_args = a;
           return {};
         },
         .post_run = [this](Command&, const Args&) -> errors::Error {
           trail.push_back("post");
           return {};
         }});
    add->Flags().Uint("account", 0, "Account number");
    del =
        NewCommand({.use = "delete", .deprecated = "use remove", .run = [this](Command&, const Args&) -> errors::Error {
                      trail.push_back("delete");
                      return {};
                    }});
    secret =
        NewCommand({.use = "secret", .hidden = true, .run = [](Command&, const Args&) -> errors::Error { return {}; }});
    query = NewCommand({.use = "query", .aliases = {"q"}, .short_help = "Querying subcommands"});
    query->persistent_pre_run = [this](Command& c, const Args&) -> errors::Error {
      trail.push_back("query-ppre:" + c.Name());
      return {};
    };
    params = NewCommand({.use = "params",
                         .short_help = "Query the parameters",
                         .args = RangeArgs(0, 1),
                         .run = [this](Command& c, const Args& a) -> errors::Error {
                           trail.push_back("params");
                           got_args = a;
                           return {};
                         }});
    root->AddCommands(keys, query, secret);
    if (lazy_keys) {
      keys->SetLazyCommands([this](Command& k) {
        ++keys_filled;
        k.AddCommands(add, del);
      });
    } else {
      keys->AddCommands(add, del);
    }
    query->AddCommand(params);
    root->SetOut(&out);
    root->SetErr(&err);
  }

  errors::Error Run(Args args) {
    root->SetArgs(std::move(args));
    return root->Execute();
  }
};

TEST(Command, PersistentFlagInheritedAndAlias) {
  Tree t;
  ASSERT_FALSE(t.Run({"--home", "/h", "k", "add", "bob", "--account", "3"})) << t.err.str();
  EXPECT_EQ(t.add->AllFlags().GetString("home").value, "/h");
  ASSERT_FALSE(t.Run({"k", "add", "bob", "--home", "/h2", "--account", "3"})) << t.err.str();
  EXPECT_EQ(t.add->AllFlags().GetString("home").value, "/h2");
  EXPECT_EQ(t.add->AllFlags().GetUint64("account").value, 3u);
  EXPECT_EQ(t.got_args, (Args{"bob"}));
  EXPECT_EQ(t.keys->CalledAs(), "k");
  EXPECT_EQ(t.add->CommandPath(), "app keys add");
  // A flag value equal to a command name is not taken for the command.
  ASSERT_FALSE(t.Run({"--home", "keys", "keys", "add", "bob"})) << t.err.str();
  EXPECT_EQ(t.add->AllFlags().GetString("home").value, "keys");
  EXPECT_EQ(t.got_args, (Args{"bob"}));
  // The local flag of add is not a flag of its parent.
  EXPECT_EQ(t.Run({"keys", "--account", "3"}).Text(), "unknown flag: --account");
}

TEST(Command, HookOrderAndNearestPersistentPreRun) {
  Tree t;
  ASSERT_FALSE(t.Run({"keys", "add", "bob"}));
  EXPECT_EQ(t.trail, (std::vector<std::string>{"root-ppre:add", "pre", "run", "post"}));
  t.trail.clear();
  ASSERT_FALSE(t.Run({"q", "params"}));
  // query's own hook shadows the root's.
  EXPECT_EQ(t.trail, (std::vector<std::string>{"query-ppre:params", "params"}));

  // The first error stops the chain.
  t.trail.clear();
  t.add->pre_run = [](Command&, const Args&) -> errors::Error { return errors::Error::New("no"); };
  EXPECT_EQ(t.Run({"keys", "add", "bob"}).Text(), "no");
  EXPECT_EQ(t.trail, (std::vector<std::string>{"root-ppre:add"}));
}

TEST(Command, ErrorTexts) {
  struct Case {
    Args args;
    std::string err;
  };
  // "secre" is one edit from the hidden command "secret", which is never
  // suggested.
  std::vector<Case> cases = {
      {{"kyes"}, "unknown command \"kyes\" for \"app\"\n\nDid you mean this?\n\tkeys\n"},
      {{"qu"}, "unknown command \"qu\" for \"app\"\n\nDid you mean this?\n\tquery\n"},
      {{"zzzzzz"}, "unknown command \"zzzzzz\" for \"app\""},
      // Hidden commands are not suggested.
      {{"secre"}, "unknown command \"secre\" for \"app\""},
      {{"keys", "add"}, "accepts 1 arg(s), received 0"},
      {{"keys", "add", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"query", "params", "a", "b"}, "accepts between 0 and 1 arg(s), received 2"},
      {{"keys", "add", "--bogus", "a"}, "unknown flag: --bogus"},
  };
  for (const auto& c : cases) {
    Tree t;
    t.root->silence_usage = true;
    errors::Error err = t.Run(c.args);
    ASSERT_TRUE(err) << c.args[0];
    EXPECT_EQ(err.Text(), c.err) << c.args[0];
    EXPECT_EQ(t.err.str(), "Error: " + c.err + "\n");
  }
}

TEST(Command, GroupsRefuseUnknownWordsAndFlagsAreNoWords) {
  struct Case {
    Args args;
    std::string err;  // "" for success
  };
  std::vector<Case> cases = {
      // A group that does nothing itself refuses a word that names none of
      // its commands, like the root; the separator is never suggested.
      {{"query", "parms"}, "unknown command \"parms\" for \"app query\"\n\nDid you mean this?\n\tparams\n"},
      {{"q", "zzzz", "a", "b"}, "unknown command \"zzzz\" for \"app query\""},
      {{"query", "p"}, "unknown command \"p\" for \"app query\"\n\nDid you mean this?\n\tparams\n"},
      // A flag the command does not know is not followed by its value when
      // a flag comes next.
      {{"--version", "--home", "x"}, "unknown flag: --version"},
      {{"query", "--bogus", "x"}, "unknown flag: --bogus"},
      // A known flag's value is no command word.
      {{"--home", "keys"}, ""},
      {{"query", "--home", "/h", "params", "a"}, ""},
  };
  for (const auto& c : cases) {
    Tree t;
    t.query->AddCommand(NewCommand({.run = [](Command&, const Args&) { return errors::Error(); }}));
    t.root->silence_usage = true;
    errors::Error err = t.Run(c.args);
    EXPECT_EQ(err.Text(), c.err) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
  }
  Tree t;
  EXPECT_FALSE(t.Run({"query", "--home", "/h", "params", "a"}));
  EXPECT_EQ(t.got_args, (Args{"a"}));
}

TEST(Command, RequiredFlags) {
  Tree t;
  t.add->Flags().String("pubkey", "", "key");
  ASSERT_FALSE(t.add->MarkFlagRequired("pubkey"));
  ASSERT_FALSE(t.add->MarkFlagRequired("account"));
  EXPECT_EQ(t.add->MarkFlagRequired("nope").Text(), "no such flag -nope");
  EXPECT_EQ(t.Run({"keys", "add", "bob"}).Text(), "required flag(s) \"account\", \"pubkey\" not set");
  // The check follows the pre-run hooks (which may require more) and
  // precedes the run.
  EXPECT_EQ(t.trail, (std::vector<std::string>{"root-ppre:add", "pre"}));
  EXPECT_EQ(t.Run({"keys", "add", "bob", "--account", "1"}).Text(), "required flag(s) \"pubkey\" not set");
  EXPECT_FALSE(t.Run({"keys", "add", "bob", "--account", "1", "--pubkey", "k"}));
}

TEST(Command, Validators) {
  Command c(CommandSpec{.use = "x"});
  EXPECT_EQ(NoArgs()(c, {"a"}).Text(), "unknown command \"a\" for \"x\"");
  EXPECT_FALSE(NoArgs()(c, {}));
  EXPECT_EQ(MinimumNArgs(2)(c, {"a"}).Text(), "requires at least 2 arg(s), only received 1");
  EXPECT_EQ(MaximumNArgs(1)(c, {"a", "b"}).Text(), "accepts at most 1 arg(s), received 2");
  EXPECT_FALSE(RangeArgs(1, 2)(c, {"a", "b"}));
  EXPECT_EQ(LevenshteinDistance("Deposit", "depsit", true), 1);
  EXPECT_EQ(LevenshteinDistance("Deposit", "depsit", false), 2);
}

TEST(Command, HelpDeprecatedAndGroups) {
  Tree t;
  ASSERT_FALSE(t.Run({"keys", "add", "--help"}));
  std::string help = t.out.str();
  EXPECT_NE(help.find("Add a key\n\nUsage:\n  app keys add <name> [flags]\n"), std::string::npos) << help;
  EXPECT_NE(help.find("Flags:\n      --account uint   Account number\n  -h, --help           help for add\n"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("Global Flags:\n      --home string   directory for config and data (default \"/tmp/app\")\n"),
            std::string::npos)
      << help;
  EXPECT_TRUE(t.trail.empty());  // help runs no hook

  // A group without a run shows its help; hidden and deprecated children
  // are not listed.
  t.out.str("");
  ASSERT_FALSE(t.Run({"keys"}));
  std::string group = t.out.str();
  EXPECT_NE(group.find("Available Commands:\n  add         Add a key\n\n"), std::string::npos) << group;
  EXPECT_EQ(group.find("secret"), std::string::npos);
  EXPECT_EQ(group.find("delete"), std::string::npos);
  EXPECT_NE(group.find("Aliases:\n  keys, k"), std::string::npos);

  // The help command.
  t.out.str("");
  ASSERT_FALSE(t.Run({"help", "query", "params"}));
  EXPECT_NE(t.out.str().find("Query the parameters"), std::string::npos);

  // A deprecated command still runs, after its notice.
  ASSERT_FALSE(t.Run({"keys", "delete"}));
  EXPECT_EQ(t.err.str(), "Command \"delete\" is deprecated, use remove\n");
  EXPECT_EQ(t.trail.back(), "delete");
}

// A group whose sub-commands are made on first need behaves as the same
// group built at once: runs, help, suggestions and completion alike; a run
// that never enters it never makes them.
TEST(Command, LazySubCommandsAreMadeOnFirstNeedAsAnEagerBuildMakesThem) {
  struct Case {
    const char* what;
    Args args;
    bool fills;  // whether the run needs the keys group's sub-commands
  };
  const Case cases[] = {
      {"a sibling group's command", {"query", "params", "x"}, false},
      {"a flag of the root and a sibling", {"--home", "/h", "q", "params"}, false},
      {"a command of the group, by alias", {"k", "add", "bob", "--account", "3"}, true},
      {"the group's help", {"keys"}, true},
      {"the root's help", {"--help"}, true},
      {"help for a command of the group", {"help", "keys", "add"}, true},
      {"a mistyped command of the group", {"keys", "ad"}, true},
      {"a mistyped command of the root", {"kyes"}, true},
  };
  for (const auto& c : cases) {
    Tree eager, lazy(true);
    const errors::Error want = eager.Run(c.args);
    const errors::Error got = lazy.Run(c.args);
    EXPECT_EQ(got.Text(), want.Text()) << c.what;
    EXPECT_EQ(lazy.out.str(), eager.out.str()) << c.what;
    EXPECT_EQ(lazy.err.str(), eager.err.str()) << c.what;
    EXPECT_EQ(lazy.trail, eager.trail) << c.what;
    EXPECT_EQ(lazy.got_args, eager.got_args) << c.what;
    EXPECT_EQ(lazy.keys_filled, c.fills ? 1 : 0) << c.what;
    // Made once, whatever asks again.
    EXPECT_EQ(lazy.keys->Commands().size(), 2u) << c.what;
    EXPECT_EQ(lazy.keys_filled, 1) << c.what;
  }

  // Completion walks the whole tree.
  Tree eager, lazy(true);
  EXPECT_EQ(lazy.root->GenBashCompletion(), eager.root->GenBashCompletion());
  EXPECT_EQ(lazy.keys_filled, 1);

  // A sub-command added later comes after the lazy ones, as in an eager
  // build; removing one makes them first too.
  Tree later(true), removed(true);
  later.keys->AddCommand(
      NewCommand({.use = "rename", .run = [](Command&, const Args&) -> errors::Error { return {}; }}));
  ASSERT_EQ(later.keys->Commands().size(), 3u);
  EXPECT_EQ(later.keys->Commands()[0], later.add);
  EXPECT_EQ(later.keys->Commands()[2]->Name(), "rename");
  removed.keys->RemoveCommand(removed.add.get());
  ASSERT_EQ(removed.keys->Commands().size(), 1u);
  EXPECT_EQ(removed.keys->Commands()[0], removed.del);
  EXPECT_EQ(removed.add->Parent(), nullptr);
}

TEST(Command, DisabledFlagParsingPassesEverything) {
  Tree t;
  Args seen;
  auto group =
      NewCommand({.use = "gov", .disable_flag_parsing = true, .run = [&](Command&, const Args& a) -> errors::Error {
                    seen = a;
                    return {};
                  }});
  t.query->AddCommand(group);
  ASSERT_FALSE(t.Run({"query", "gov", "depsit", "--x", "-h"}));
  EXPECT_EQ(seen, (Args{"depsit", "--x", "-h"}));
  EXPECT_EQ(group->FindSuggestions("x"), "");
}

bool ShellAccepts(const std::string& shell, const std::string& script) {
  std::string path = (std::filesystem::temp_directory_path() / "zyx_completion_XXXXXX").string();
  int fd = mkstemp(path.data());
  if (fd < 0) return false;
  ::close(fd);
  {
    std::ofstream f(path);
    f << script;
  }
  std::string cmd = shell + " -n " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  int rc = p ? pclose(p) : -1;
  std::remove(path.c_str());
  if (rc != 0) ADD_FAILURE() << shell << " rejected the script: " << out;
  return rc == 0;
}

TEST(Command, CompletionScripts) {
  Tree t;
  // A help text with quotes and colons must not break either script.
  t.params->short_help = "Query the 'params': all of them";
  std::string bash = t.root->GenBashCompletion();
  EXPECT_NE(bash.find("complete -o default -F __app_complete app"), std::string::npos);
  EXPECT_NE(bash.find("'app keys add') echo '--account"), std::string::npos) << bash;
  EXPECT_NE(bash.find("'app q') echo 'app query'"), std::string::npos) << bash;
  EXPECT_EQ(bash.find("secret"), std::string::npos);
  EXPECT_TRUE(ShellAccepts("bash", bash));

  std::string zsh = t.root->GenZshCompletion();
  EXPECT_EQ(zsh.rfind("#compdef app\n", 0), 0u);
  EXPECT_NE(zsh.find("'params:Query the '\\''params'\\'': all of them'"), std::string::npos) << zsh;
  if (::access("/usr/bin/zsh", X_OK) == 0 || ::access("/bin/zsh", X_OK) == 0) {
    EXPECT_TRUE(ShellAccepts("zsh", zsh));
  }
}

TEST(Command, BashCompletionCompletes) {
  Tree t;
  std::string bash = t.root->GenBashCompletion();
  std::string path = (std::filesystem::temp_directory_path() / "zyx_completion_XXXXXX").string();
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    std::ofstream f(path);
    f << bash;
    // Drive the function as bash would for "app --home /x k a<TAB>".
    f << "COMP_WORDS=(app --home /x k a); COMP_CWORD=4; __app_complete; echo \"${COMPREPLY[*]}\"\n";
    f << "COMP_WORDS=(app q ''); COMP_CWORD=2; __app_complete; echo \"${COMPREPLY[*]}\"\n";
  }
  std::string cmd = std::string("bash ") + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  std::remove(path.c_str());
  EXPECT_EQ(out, "add\nparams --help -h --home --trace\n");
}

}  // namespace
}  // namespace zyx::cli
