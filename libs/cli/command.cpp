/*
 * Runs a tree of commands from a list of arguments. ExecuteC starts at the root, lets Find walk
 * down by command words, and hands the command it reaches to ExecuteFound, which parses flags and
 * runs the hooks around run until one fails. Children are reached through Children(), which runs a
 * lazy filler on first use, and flags through AllFlags, which merges a command's own with those of
 * its ancestors. Streams, help functions and persistent hooks are looked up from the command
 * towards the root. CheckOutput flushes the streams and reports a failed write.
 */
#include "libs/cli/command.h"
#include "libs/strings/ascii.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace zyx::cli {
namespace {

// Quotes a word for a message, escaping quotes and backslashes: a"b becomes "a\"b". Other bytes,
// control characters included, pass through as they are.
std::string Q(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string TrimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// The process arguments after the program name.
Args ProcessArgs() {
  Args out;
  // The kernel ends each argument with a NUL byte, so an empty argument survives as an empty
  // string. If the file cannot be read, the list is simply empty.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t start = 0;
  bool first = true;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    // The first piece is the program name: "app\0tx\0-y\0" gives {"tx", "-y"}.
    if (!first) out.push_back(all.substr(start, i - start));
    first = false;
    start = i + 1;
  }
  return out;
}

// True for a flag that may stand without a value, so the word after it is not its value. An
// unknown flag gives false and is first treated as one that takes a value.
bool HasNoOptDefault(const std::string& name, FlagSet& fs) {
  FlagPtr f = fs.Lookup(name);
  return f && !f->no_opt_default.empty();
}
bool ShortHasNoOptDefault(const std::string& s, FlagSet& fs) {
  FlagPtr f = fs.ShorthandLookup(s.substr(0, 1));
  return f && !f->no_opt_default.empty();
}

// What a command without its own validator accepts: at the root of a tree
// and in a group that does nothing itself, no word that is not a
// sub-command.
errors::Error LegacyArgs(Command& cmd, const Args& args) {
  if (!cmd.HasSubCommands() || args.empty()) return {};
  // A runnable command below the root gets past this test, so a word that names none of its
  // sub-commands becomes an ordinary argument.
  if (!cmd.HasParent() || !cmd.Runnable()) {
    return errors::Error::New(
        "unknown command " + Q(args[0]) + " for " + Q(cmd.CommandPath()) + cmd.FindSuggestions(args[0]));
  }
  return {};
}

std::string Rpad(const std::string& s, size_t n) { return s.size() >= n ? s : s + std::string(n - s.size(), ' '); }

}  // namespace

// "--flag value" and "-f value" skip the value when the flag takes one; a
// flag this command does not know may take one too, unless what follows is
// itself a flag ("--version --home x" holds no word).
std::vector<size_t> CommandWordPositions(const Args& args, Command& c) {
  // Example: with a --home that takes a value, {"--home", "x", "tx", "send"} gives positions {2,
  // 3}.
  std::vector<size_t> positions;
  FlagSet& flags = c.AllFlags();
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    // Whatever follows "--" is an argument and never names a command.
    if (s == "--") break;
    bool long_with_value =
        s.rfind("--", 0) == 0 && s.find('=') == std::string::npos && !HasNoOptDefault(s.substr(2), flags);
    // Just the two-character form can have its value in the next word; a longer one such as
    // "-fvalue" is a single argument and is skipped as a whole.
    bool short_with_value = s.size() == 2 && s[0] == '-' && s[1] != '-' && !ShortHasNoOptDefault(s.substr(1), flags);
    if (long_with_value || short_with_value) {
      bool known = long_with_value ? flags.Has(s.substr(2)) : flags.ShorthandLookup(s.substr(1)) != nullptr;
      if (i >= args.size()) break;
      // The next argument is not consumed here, so the loop looks at it again as a flag of its
      // own.
      if (!known && !args[i].empty() && args[i][0] == '-') continue;
      ++i;
      continue;
    }
    // The index has already moved past this word, hence i - 1. Empty arguments are not command
    // words.
    if (!s.empty() && s[0] != '-') positions.push_back(i - 1);
  }
  return positions;
}

Args CommandWords(const Args& args, Command& c) {
  Args words;
  for (size_t p : CommandWordPositions(args, c)) words.push_back(args[p]);
  return words;
}

Command::Command(CommandSpec spec) : CommandSpec(std::move(spec)) {}

CommandPtr NewCommand(CommandSpec spec) { return std::make_shared<Command>(std::move(spec)); }

// The parent shares ownership of the child, while the child points back with a plain pointer, so a
// parent must stay at its address as long as the child uses it.
void Command::AddCommand(const CommandPtr& child) {
  if (!child || child.get() == this) throw errors::Panic("command can't be a child of itself");
  Children();  // lazy sub-commands come first, as in an eager build
  child->parent_ = this;
  children_.push_back(child);
}

// Stores the filler without running it; the first call of Children() does that. Setting another
// one before then replaces it.
void Command::SetLazyCommands(std::function<void(Command&)> fill) { fill_children_ = std::move(fill); }

const std::vector<CommandPtr>& Command::Children() const {
  if (fill_children_) {
    // Taken first: the filler's own AddCommand calls must not run it again.
    auto fill = std::move(fill_children_);
    // A moved-from std::function is left in an unspecified state, so it is cleared explicitly;
    // otherwise the test above could succeed again and call it.
    fill_children_ = nullptr;
    fill(const_cast<Command&>(*this));
  }
  return children_;
}

void Command::RemoveCommand(const Command* child) {
  // Runs a pending filler first, so that a lazily added child can be found too. A child that is
  // not in the list is ignored.
  Children();
  auto it = std::find_if(children_.begin(), children_.end(), [&](const CommandPtr& c) { return c.get() == child; });
  if (it == children_.end()) return;
  (*it)->parent_ = nullptr;
  children_.erase(it);
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

bool Command::HasAvailableSubCommands() const {
  const auto& children = Children();
  return std::any_of(children.begin(), children.end(), [](const CommandPtr& c) { return c->IsAvailableCommand(); });
}

std::string Command::Name() const {
  // Without a space find gives npos, and substr then returns the whole text: both "help" and "help
  // [command]" are named "help".
  size_t sp = use.find(' ');
  return use.substr(0, sp);
}

std::string Command::CommandPath() const {
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

std::string Command::UseLine() const {
  std::string cmd_part = parent_ ? parent_->CommandPath() + " " + use : use;
  if (AllFlagsConst().HasAvailable() && cmd_part.find("[flags]") == std::string::npos) cmd_part += " [flags]";
  return cmd_part;
}

bool Command::HasAlias(const std::string& word) const {
  return std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

// Calls HasAvailableSubCommands, which calls back here for the children, so a group that does
// nothing itself is available when some command below it is.
bool Command::IsAvailableCommand() const {
  if (!deprecated.empty() || hidden) return false;
  // Compared by pointer, so the built-in help command stays out of the list while a command of the
  // application's own named "help" is treated like the others.
  if (parent_ && Name() == "help" && parent_->help_command_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

// The merged set holds the same flag objects as the sets it is built from, so a value parsed
// through it is seen by them and survives the next rebuild. Every call rebuilds it: don't call
// this again for the same command while looping over the result.
FlagSet& Command::AllFlags() {
  EnsureHelpFlag();
  // Rebuilt in place, so a reference taken earlier stays valid.
  if (!all_flags_) all_flags_ = std::make_unique<FlagSet>();
  *all_flags_ = FlagSet();
  for (const auto& f : local_flags_.All()) all_flags_->AddFlag(f);
  for (const auto& f : persistent_flags_.All()) all_flags_->AddFlag(f);
  for (Command* p = parent_; p; p = p->parent_)
    for (const auto& f : p->persistent_flags_.All()) all_flags_->AddFlag(f);
  return *all_flags_;
}

const FlagSet& Command::AllFlagsConst() const { return const_cast<Command*>(this)->AllFlags(); }

FlagSet Command::InheritedFlags() {
  FlagSet out;
  FlagSet& all = AllFlags();
  for (const auto& f : all.All()) {
    // Compares flag objects and not just names, since the merged set shares its objects with the
    // command's own sets.
    if (local_flags_.Lookup(f->name) == f || persistent_flags_.Lookup(f->name) == f) continue;
    out.AddFlag(f);
  }
  return out;
}

errors::Error Command::MarkFlagRequired(std::string_view name) {
  if (local_flags_.Has(name)) return local_flags_.MarkRequired(name);
  return persistent_flags_.MarkRequired(name);
}

// Does nothing once a "help" flag exists, so repeated calls from AllFlags are harmless. The short
// form "h" is given up when one of the command's own flags uses it.
void Command::EnsureHelpFlag() {
  if (local_flags_.Has("help") || persistent_flags_.Has("help")) return;
  std::string name = Name().empty() ? "this command" : Name();
  bool short_free = !local_flags_.ShorthandLookup("h") && !persistent_flags_.ShorthandLookup("h");
  local_flags_.BoolP("help", short_free ? "h" : "", false, "help for " + name);
}

// ExecuteFound runs the list of the root, in the order of registration, so a function has to be
// registered there to be called.
void Command::OnInitialize(std::function<void()> fn) { initializers_.push_back(std::move(fn)); }

std::ostream& Command::OutOrStdout() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->out_) return *c->out_;
  return std::cout;
}
std::ostream& Command::ErrOrStderr() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->err_) return *c->err_;
  return std::cerr;
}
std::istream& Command::InOrStdin() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->in_) return *c->in_;
  return std::cin;
}

Command* Command::FindNext(const std::string& word) {
  for (const auto& c : Children()) {
    if (c->Name() == word || c->HasAlias(word)) {
      // Keeps the word as typed, which may be an alias rather than the name.
      c->called_as_ = word;
      return c.get();
    }
  }
  return nullptr;
}

errors::Result<std::pair<Command*, Args>> Command::Find(const Args& args) {
  Command* c = this;
  Args rest = args;
  while (true) {
    // Computed afresh at every level, because the flags of the command reached decide which words
    // are flag values. With a --home that takes a value, {"--home", "tx", "tx", "send"} first
    // loses the second "tx", then "send", and leaves {"--home", "tx"}.
    std::vector<size_t> words = CommandWordPositions(rest, *c);
    if (words.empty()) break;
    Command* next = c->FindNext(rest[words[0]]);
    if (!next) break;
    // Drop the sub-command's name where it stands, not an equal flag value
    // before it.
    rest.erase(rest.begin() + static_cast<long>(words[0]));
    c = next;
  }
  std::pair<Command*, Args> found{c, rest};
  // A command with its own validator is checked later, in ExecuteFound, after its flags are
  // parsed. The error here comes with the command found, so ExecuteC can still print the usage of
  // that command.
  if (!c->args) {
    if (errors::Error err = LegacyArgs(*c, CommandWords(rest, *c)))
      return errors::Result<std::pair<Command*, Args>>(found, err);
  }
  return found;
}

// Counts the single-byte insertions, deletions and replacements between two texts, keeping two
// rows of the table. prev[j] is the distance from the part of a handled so far to the first j
// bytes of b. Swapping two letters costs 2, as from "sned" to "send".
int LevenshteinDistance(const std::string& a_in, const std::string& b_in, bool ignore_case) {
  std::string a = ignore_case ? strings::ToLowerAscii(a_in) : a_in;
  std::string b = ignore_case ? strings::ToLowerAscii(b_in) : b_in;
  std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The swap at the end of each round leaves the finished row in prev. With an empty a no round
  // runs, and the result is the length of b.
  return prev[b.size()];
}

std::vector<std::string> Command::SuggestionsFor(const std::string& typed) const {
  std::vector<std::string> out;
  // Zero or a negative setting means the default distance of 2.
  int dist = suggestions_minimum_distance <= 0 ? 2 : suggestions_minimum_distance;
  for (const auto& c : Children()) {
    // Separators have no name: nothing to suggest.
    if (!c->IsAvailableCommand() || c->Name().empty()) continue;
    std::string name = c->Name();
    bool close = LevenshteinDistance(typed, name, true) <= dist;
    // rfind with position 0 tests just the start, so "st" suggests "status" although the distance
    // is 4.
    bool prefix = strings::ToLowerAscii(name).rfind(strings::ToLowerAscii(typed), 0) == 0;
    if (close || prefix) out.push_back(name);
    for (const auto& s : c->suggest_for) {
      if (strings::ToLowerAscii(s) == strings::ToLowerAscii(typed)) out.push_back(name);
    }
  }
  return out;
}

std::string Command::FindSuggestions(const std::string& typed) const {
  if (disable_suggestions) return "";
  std::vector<std::string> s = SuggestionsFor(typed);
  if (s.empty()) return "";
  // Begins with a blank line because LegacyArgs appends the text directly to its error message;
  // without suggestions the message stays a single line.
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& name : s) out += "\t" + name + "\n";
  return out;
}

errors::Result<Command*> Command::ExecuteC() {
  // Only the root runs a tree; a sub-command's Execute runs from its root.
  if (parent_) return Root().ExecuteC();
  // Must come before Find, or the word "help" would not be recognised as a command.
  EnsureDefaultHelpCommand();
  // The mark tells an empty list that was set on purpose from no list at all, which falls back to
  // the process arguments.
  Args args = args_set_ ? args_ : ProcessArgs();
  auto found = Find(args);
  Command* cmd = found.value.first;
  errors::Error err = found.err;
  if (!err) {
    err = cmd->ExecuteFound(found.value.second);
    // A request for help travels as an error to skip the remaining steps, but ends here as
    // success.
    if (err.Is(ErrHelpRequested())) {
      // A help text that cannot be written is caught by the output check.
      static_cast<void>(cmd->Help());
      return cmd;
    }
  }
  if (err) {
    // Either the command reached or the root can silence the message, and likewise the usage text
    // below.
    if (!cmd->silence_errors && !silence_errors) ErrOrStderr() << "Error: " << err.Text() << "\n";
    if (!cmd->silence_usage && !silence_usage) ErrOrStderr() << cmd->UsageString() << "\n";
    return errors::Result<Command*>(cmd, err);
  }
  return cmd;
}

// The first error ends the sequence, so the post-run hooks do not run after a failing run.
errors::Error Command::ExecuteFound(const Args& given) {
  if (!deprecated.empty()) ErrOrStderr() << "Command " << Q(Name()) << " is deprecated, " << deprecated << "\n";
  FlagSet& flags = AllFlags();
  Args positional = given;
  // With parsing disabled the flags stay among the arguments, and neither --help nor required
  // flags are handled here.
  if (!disable_flag_parsing) {
    auto parsed = flags.Parse(given);
    if (parsed.err) return parsed.err;
    positional = std::move(parsed.value);
    // Tested before the initializers, the validator and the required flags, so --help works on an
    // otherwise incomplete command line.
    if (flags.GetBool("help").value) return ErrHelpRequested();
  }
  for (const auto& init : Root().initializers_) init();
  // A command without a run function shows its help instead, but the initializers have run by
  // then.
  if (!Runnable()) return ErrHelpRequested();
  ArgsValidator validate = args ? args : ArbitraryArgs();
  if (errors::Error err = validate(*this, positional)) return err;

  // Just the nearest hook runs, starting with the command itself: one set on a sub-command
  // replaces that of its ancestors. It still receives the command being run, not the one that owns
  // it.
  for (Command* p = this; p; p = p->parent_) {
    if (p->persistent_pre_run) {
      if (errors::Error err = p->persistent_pre_run(*this, positional)) return err;
      break;
    }
  }
  if (pre_run) {
    if (errors::Error err = pre_run(*this, positional)) return err;
  }
  // Checked after the pre-run hooks, which may make more flags required.
  if (!disable_flag_parsing) {
    std::vector<std::string> missing;
    for (const auto& f : AllFlags().All())
      if (f->required && !f->changed) missing.push_back(f->name);
    // Sorted so that the message does not depend on the order in which flags were added.
    std::sort(missing.begin(), missing.end());
    if (!missing.empty()) {
      std::string names;
      // The separator closes one quote and opens the next: a and b give required flag(s) "a", "b"
      // not set.
      for (size_t i = 0; i < missing.size(); ++i) names += (i ? "\", \"" : "") + missing[i];
      return errors::Error::New("required flag(s) \"" + names + "\" not set");
    }
  }
  if (errors::Error err = run(*this, positional)) return err;
  if (post_run) {
    if (errors::Error err = post_run(*this, positional)) return err;
  }
  for (Command* p = this; p; p = p->parent_) {
    if (p->persistent_post_run) {
      if (errors::Error err = p->persistent_post_run(*this, positional)) return err;
      break;
    }
  }
  return {};
}

void Command::EnsureDefaultHelpCommand() {
  // Adds nothing to a command without children or when the help command is already there.
  if (help_command_ || Children().empty()) return;
  auto help = NewCommand({
      .use = "help [command]",
      .short_help = "Help about any command",
      .long_help = "Help provides help for any command in the application.\nSimply type " + Name() +
                   " help [path to command] for full details.",
      .run = [this](Command& c, const Args& args) -> errors::Error {
        // Resolves the topic like a command line, so "help tx send" reaches send. An unknown word
        // at the root gives the error that leads to the message below.
        auto found = Find(args);
        Command* target = found.value.first;
        if (!target || found.err) {
          c.OutOrStdout() << "Unknown help topic " << (args.empty() ? "" : "[" + args[0] + "]") << "\n";
          return c.Root().Help();
        }
        return target->Help();
      },
  });
  // A plain pointer is enough, since the list of children keeps the command alive.
  help_command_ = help.get();
  AddCommand(help);
}

std::string Command::UsageString() {
  std::ostringstream o;
  o << "Usage:";
  if (Runnable()) o << "\n  " << UseLine();
  if (HasAvailableSubCommands()) o << "\n  " << CommandPath() << " [command]";
  if (!aliases.empty()) {
    o << "\n\nAliases:\n  " << Name();
    for (const auto& a : aliases) o << ", " << a;
  }
  if (!example.empty()) o << "\n\nExamples:\n" << example;
  if (HasAvailableSubCommands()) {
    // Names are padded to at least 11 columns; a longer one widens the column for all. The
    // built-in help command is tested separately because IsAvailableCommand leaves it out.
    size_t pad = 11;
    for (const auto& c : Children())
      if (c->IsAvailableCommand() || c->Name() == "help") pad = std::max(pad, c->Name().size());
    o << "\n\nAvailable Commands:";
    for (const auto& c : Children()) {
      if (c->IsAvailableCommand() || c.get() == help_command_)
        o << "\n  " << Rpad(c->Name(), pad) << " " << c->short_help;
    }
  }
  FlagSet& all = AllFlags();
  FlagSet local;
  for (const auto& f : all.All())
    if (local_flags_.Lookup(f->name) == f || persistent_flags_.Lookup(f->name) == f) local.AddFlag(f);
  // This rebuilds the set that all refers to, so it has to follow the loop above.
  FlagSet inherited = InheritedFlags();
  if (local.HasAvailable()) o << "\n\nFlags:\n" << TrimRight(local.Usages());
  if (inherited.HasAvailable()) o << "\n\nGlobal Flags:\n" << TrimRight(inherited.Usages());
  if (HasAvailableSubCommands())
    o << "\n\nUse \"" << CommandPath() << " [command] --help\" for more information about a command.";
  o << "\n";
  return o.str();
}

std::string Command::HelpString() {
  std::string out;
  std::string text = !long_help.empty() ? long_help : short_help;
  if (!text.empty()) out += TrimRight(text) + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageString();
  return out;
}

// The command's own help function wins, then that of the nearest ancestor, which is still called
// with this command. Without one the text goes to the output stream.
errors::Error Command::Help() {
  if (help_func_) {
    help_func_(*this);
  } else {
    for (Command* p = parent_; p; p = p->parent_) {
      if (p->help_func_) {
        p->help_func_(*this);
        return {};
      }
    }
    OutOrStdout() << HelpString();
  }
  return {};
}

namespace {

std::string StreamName(const std::ostream& s) {
  if (&s == &std::cout) return "/dev/stdout";
  if (&s == &std::cerr || &s == &std::clog) return "/dev/stderr";
  return "output";
}

std::string WriteErrorText(int err) {
  // An error number of 0 means the stream failed without a known cause, so a general text is used.
  // The first letter is lowered because the text follows "write <name>: ".
  std::string s = err != 0 ? std::strerror(err) : "the output was not written completely";
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

errors::Error CheckOutput(Command& cmd) {
  std::vector<std::ostream*> streams = {&cmd.OutOrStdout(), &cmd.ErrOrStderr(), &std::cout, &std::cerr};
  errors::Error first;
  for (size_t i = 0; i < streams.size(); ++i) {
    std::ostream* s = streams[i];
    // Skips a stream that already came earlier in the list, as when the command's output is
    // std::cout itself.
    if (std::find(streams.begin(), streams.begin() + static_cast<long>(i), s) !=
        streams.begin() + static_cast<long>(i)) {
      continue;
    }
    // Cleared so that an old error number is not reported as the cause of this flush.
    errno = 0;
    s->flush();
    // The standard streams write through stdio: its buffer and its error
    // mark hold what the stream may not have seen yet.
    int err = errno;
    bool failed = !s->good();
    if (s == &std::cout || s == &std::cerr) {
      FILE* f = s == &std::cout ? stdout : stderr;
      errno = 0;
      if (std::fflush(f) != 0) err = errno;
      failed = failed || std::ferror(f) != 0;
    }
    // The loop goes on after a failure so the remaining streams are flushed too; the first error
    // is the one returned.
    if (failed && !first) first = errors::Error::New("write " + StreamName(*s) + ": " + WriteErrorText(err));
  }
  return first;
}

ArgsValidator NoArgs() {
  return [](const Command& cmd, const Args& args) -> errors::Error {
    if (!args.empty()) return errors::Error::New("unknown command " + Q(args[0]) + " for " + Q(cmd.CommandPath()));
    return {};
  };
}
ArgsValidator ArbitraryArgs() {
  return [](const Command&, const Args&) -> errors::Error { return {}; };
}
// The limit is captured by value, so the returned function does not depend on the caller's
// variable.
ArgsValidator ExactArgs(int n) {
  return [n](const Command&, const Args& args) -> errors::Error {
    if (static_cast<int>(args.size()) != n) {
      return errors::Error::New("accepts " + std::to_string(n) + " arg(s), received " + std::to_string(args.size()));
    }
    return {};
  };
}
// Both ends are allowed: RangeArgs(1, 2) accepts one or two arguments and rejects none or three.
ArgsValidator RangeArgs(int min, int max) {
  return [min, max](const Command&, const Args& args) -> errors::Error {
    int got = static_cast<int>(args.size());
    if (got < min || got > max) {
      return errors::Error::New("accepts between " + std::to_string(min) + " and " + std::to_string(max) +
                                " arg(s), received " + std::to_string(got));
    }
    return {};
  };
}
ArgsValidator MinimumNArgs(int n) {
  return [n](const Command&, const Args& args) -> errors::Error {
    if (static_cast<int>(args.size()) < n) {
      return errors::Error::New(
          "requires at least " + std::to_string(n) + " arg(s), only received " + std::to_string(args.size()));
    }
    return {};
  };
}
ArgsValidator MaximumNArgs(int n) {
  return [n](const Command&, const Args& args) -> errors::Error {
    if (static_cast<int>(args.size()) > n) {
      return errors::Error::New(
          "accepts at most " + std::to_string(n) + " arg(s), received " + std::to_string(args.size()));
    }
    return {};
  };
}

}  // namespace zyx::cli
