// The command layer: a tree of commands with persistent flags (inherited by
// every sub-command) and local flags, aliases, hidden and deprecated
// commands, argument validators, suggestions for mistyped sub-commands,
// help and usage text, and bash and zsh completion scripts.
//
//   auto send = cli::NewCommand({
//       .use = "send [from] [to] [amount]",
//       .short_help = "Create and sign a send tx",
//       .args = cli::ExactArgs(3),
//       .run = [](cli::Command& cmd, const cli::Args& args) -> errors::Error { ... },
//   });
//   send->Flags().String("memo", "", "Memo to send along with transaction");
//   tx->AddCommand(send);
//
// Running a command: parse the flags of the command found (its own, its
// persistent ones and those its ancestors made persistent); "-h"/"--help"
// shows help; then the root's initializers; the argument validator; the
// persistent pre-run hook of the nearest command that has one; pre-run;
// the required-flags check; run; post-run; the nearest persistent post-run hook. The first error
// stops the chain.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "libs/cli/flagset.h"
#include "libs/errors/errors.h"

namespace zyx::cli {

class Command;
using CommandPtr = std::shared_ptr<Command>;
using Args = std::vector<std::string>;
// Returned by a run when the command's help should be shown instead: the
// executor shows it and reports success.
ZYX_SENTINEL(ErrHelpRequested, "help requested")

// A command hook: the command running and its positional arguments.
using CmdFunc = std::function<errors::Error(Command& cmd, const Args& args)>;
using ArgsValidator = std::function<errors::Error(const Command& cmd, const Args& args)>;

// The description of a command, given at construction.
struct CommandSpec {
  // "name [args...]": the first word is the command's name.
  std::string use{};
  std::vector<std::string> aliases{};
  std::string short_help{};
  std::string long_help{};
  std::string example{};
  // Words for which this command is suggested besides near spellings.
  std::vector<std::string> suggest_for{};
  bool hidden = false;
  // Non-empty: the command still runs after printing
  // "Command \"<name>\" is deprecated, <deprecated>\n".
  std::string deprecated{};
  // Hand every argument, flags included, to the hooks unparsed.
  bool disable_flag_parsing = false;
  bool disable_suggestions = false;
  // Suggest sub-commands within this edit distance (default 2).
  int suggestions_minimum_distance = 2;
  // Runs even when a setting fails the root's checks (an unsupported
  // output format), so that the user can mend the setting with it.
  bool skip_setting_checks = false;
  // Print neither the error nor the usage when the command fails.
  bool silence_errors = false;
  bool silence_usage = false;
  // Without a validator, a command with sub-commands accepts no unknown
  // word at the root and any arguments otherwise.
  ArgsValidator args{};
  CmdFunc persistent_pre_run{};
  CmdFunc pre_run{};
  CmdFunc run{};
  CmdFunc post_run{};
  CmdFunc persistent_post_run{};
};

class Command : public CommandSpec, public std::enable_shared_from_this<Command> {
 public:
  explicit Command(CommandSpec spec);

  // The tree.
  void AddCommand(const CommandPtr& child);
  template <class... C>
  void AddCommands(const C&... children) {
    (AddCommand(children), ...);
  }
  void RemoveCommand(const Command* child);
  // Sub-commands made on first need rather than with the command: `fill`
  // adds them (AddCommand) the first time anything asks for this command's
  // sub-commands (a look-up by name, a listing, help, completion), and
  // before any sub-command added later, so the tree is the one an eager
  // build makes. For a group that costs much to build and that most runs
  // never enter.
  void SetLazyCommands(std::function<void(Command&)> fill);
  const std::vector<CommandPtr>& Commands() const { return Children(); }
  Command* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  Command& Root();
  bool HasSubCommands() const { return !Children().empty(); }
  bool HasAvailableSubCommands() const;

  // The first word of `use`.
  std::string Name() const;
  // The name or alias the command was called by in the last run.
  std::string CalledAs() const { return called_as_.empty() ? Name() : called_as_; }
  // "zyxcli keys add".
  std::string CommandPath() const;
  std::string UseLine() const;
  bool HasAlias(const std::string& word) const;
  bool Runnable() const { return static_cast<bool>(run); }
  // Not hidden, not deprecated, and runnable or a holder of such commands.
  bool IsAvailableCommand() const;

  // Flags: the local ones (this command only) and the persistent ones
  // (this command and every command below it).
  FlagSet& Flags() { return local_flags_; }
  FlagSet& PersistentFlags() { return persistent_flags_; }
  // Every flag in effect for this command: local, own persistent, and the
  // ancestors' persistent flags (the nearest definition of a name wins).
  FlagSet& AllFlags();
  // The flags of AllFlags that come from ancestors.
  FlagSet InheritedFlags();
  // Marks a local or persistent flag required: the command fails with
  // "required flag(s) \"a\", \"b\" not set" (names in order) before its run.
  errors::Error MarkFlagRequired(std::string_view name);

  // Runs before every command of the tree, after flag parsing (the root's
  // list is used).
  void OnInitialize(std::function<void()> fn);

  // Streams; unset ones fall back to the parent's, then to the process's.
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  void SetIn(std::istream* in) { in_ = in; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;
  std::istream& InOrStdin() const;

  // The arguments Execute parses (the process arguments when never set).
  void SetArgs(Args args) {
    args_ = std::move(args);
    args_set_ = true;
  }

  // Finds the command named by `args` and runs it. Returns the command
  // that ran (or failed) and the error.
  errors::Result<Command*> ExecuteC();
  errors::Error Execute() { return ExecuteC().err; }

  // Finds the command that `args` names from this one, and the arguments
  // left for it.
  errors::Result<std::pair<Command*, Args>> Find(const Args& args);
  // Names of sub-commands close to `typed` (by edit distance or prefix).
  std::vector<std::string> SuggestionsFor(const std::string& typed) const;
  // "\n\nDid you mean this?\n\t<name>\n..." or "".
  std::string FindSuggestions(const std::string& typed) const;

  std::string UsageString();
  std::string HelpString();
  // Writes the help text to OutOrStdout.
  errors::Error Help();
  // Replaces what Help writes (for tests and special roots).
  void SetHelpFunc(std::function<void(Command&)> fn) { help_func_ = std::move(fn); }

  // Completion scripts for the tree under this command.
  std::string GenBashCompletion();
  std::string GenZshCompletion();

 private:
  errors::Error ExecuteFound(const Args& args);
  void EnsureDefaultHelpCommand();
  const FlagSet& AllFlagsConst() const;
  Command* FindNext(const std::string& word);
  void EnsureHelpFlag();
  // The sub-commands, made first when they are lazy.
  const std::vector<CommandPtr>& Children() const;

  std::vector<CommandPtr> children_;
  // Set until the lazy sub-commands are made.
  mutable std::function<void(Command&)> fill_children_;
  Command* parent_ = nullptr;
  Command* help_command_ = nullptr;
  FlagSet local_flags_;
  FlagSet persistent_flags_;
  std::unique_ptr<FlagSet> all_flags_;
  std::vector<std::function<void()>> initializers_;
  std::function<void(Command&)> help_func_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::istream* in_ = nullptr;
  Args args_;
  bool args_set_ = false;
  std::string called_as_;
};

CommandPtr NewCommand(CommandSpec spec);

// Argument validators. Texts: "unknown command %q for %q" (NoArgs),
// "accepts %d arg(s), received %d", "accepts between %d and %d arg(s),
// received %d", "requires at least %d arg(s), only received %d", "accepts at
// most %d arg(s), received %d".
ArgsValidator NoArgs();
ArgsValidator ArbitraryArgs();
ArgsValidator ExactArgs(int n);
ArgsValidator RangeArgs(int min, int max);
ArgsValidator MinimumNArgs(int n);
ArgsValidator MaximumNArgs(int n);

// The positions in `args` of the words that are neither flags nor flag
// values, for the flags `c` knows; and those words.
std::vector<size_t> CommandWordPositions(const Args& args, Command& c);
Args CommandWords(const Args& args, Command& c);

// Flushes the command's output and error streams and the process's
// standard output and error, and reports a write that failed on any of them
// ("write /dev/stdout: no space left on device"): a result or a secret that
// never reached its reader is a failure.
errors::Error CheckOutput(Command& cmd);

// Edit distance between two words (case-insensitive when asked).
int LevenshteinDistance(const std::string& a, const std::string& b, bool ignore_case);

}  // namespace zyx::cli
