// Bash and zsh completion scripts for a command tree: sub-command names
// (and aliases) and the flags in effect at each level; zsh also shows each
// command's and flag's short help.
#include <functional>
#include <sstream>

#include "libs/cli/command.h"

namespace zyx::cli {
namespace {

// A shell word in single quotes.
std::string SingleQuote(const std::string& s) {
  // The shell has no escape inside single quotes, so a quote in the text closes the string, adds
  // an escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A name usable inside a shell function name.
std::string Ident(const std::string& s) {
  // Maps every character but letters and digits to an underscore: my-tool gives my_tool. The cast
  // is needed because isalnum is undefined for a negative char.
  std::string out;
  for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

std::string FirstLine(const std::string& s) {
  std::string line = s.substr(0, s.find('\n'));
  return line;
}

// The path joins primary names, not aliases, and is the key the generated case statements match;
// cmd is borrowed, so the tree must outlive the list.
struct Node {
  std::string path;  // "zyxcli keys add"
  Command* cmd;
};

// Lists a command before its sub-commands, depth first. A child that is skipped takes its whole
// subtree with it, while the root goes in untested.
void Walk(Command& c, const std::string& path, std::vector<Node>& out) {
  out.push_back({path, &c});
  for (const auto& child : c.Commands()) {
    if (child->hidden || !child->deprecated.empty() || child->Name().empty()) continue;
    Walk(*child, path + " " + child->Name(), out);
  }
}

// Applies the same tests as Walk; if the two differ, a script could reach a path that has no
// branch.
std::vector<Command*> VisibleChildren(Command& c) {
  std::vector<Command*> out;
  for (const auto& child : c.Commands()) {
    if (child->hidden || !child->deprecated.empty() || child->Name().empty()) continue;
    out.push_back(child.get());
  }
  return out;
}

std::vector<FlagPtr> VisibleFlags(Command& c) {
  std::vector<FlagPtr> out;
  for (const auto& f : c.AllFlags().All())
    if (!f->hidden && f->deprecated.empty()) out.push_back(f);
  return out;
}

}  // namespace

std::string Command::GenBashCompletion() {
  std::vector<Node> nodes;
  Walk(*this, Name(), nodes);
  std::string fn = "__" + Ident(Name());
  std::ostringstream o;
  o << "# bash completion for " << Name() << "\n\n";
  // Maps "<path> <word>" to the path of the sub-command the word names.
  o << fn << "_next()\n{\n    case \"$1\" in\n";
  // Each sub-command gets one branch that turns any of its names into the primary path. With keys
  // under app and the alias k, both 'app keys' and 'app k' echo 'app keys', so deeper levels need
  // no patterns for aliases above them.
  for (const auto& n : nodes) {
    for (Command* child : VisibleChildren(*n.cmd)) {
      std::string target = n.path + " " + child->Name();
      o << "        " << SingleQuote(n.path + " " + child->Name());
      for (const auto& a : child->aliases) o << "|" << SingleQuote(n.path + " " + a);
      o << ") echo " << SingleQuote(target) << " ;;\n";
    }
  }
  // The fallback strips the last word and so stays at the current path: 'app foo' yields 'app'
  // when foo names no sub-command.
  o << "        *) echo \"${1% *}\" ;;\n    esac\n}\n\n";
  // Words offered at each path, and the flags that take a value.
  o << fn << "_words()\n{\n    case \"$1\" in\n";
  for (const auto& n : nodes) {
    std::string words;
    for (Command* child : VisibleChildren(*n.cmd)) {
      words += (words.empty() ? "" : " ") + child->Name();
      for (const auto& a : child->aliases) words += " " + a;
    }
    for (const auto& f : VisibleFlags(*n.cmd)) {
      words += (words.empty() ? "" : " ") + std::string("--") + f->name;
      if (!f->shorthand.empty()) words += " -" + f->shorthand;
    }
    o << "        " << SingleQuote(n.path) << ") echo " << SingleQuote(words) << " ;;\n";
  }
  o << "    esac\n}\n\n";
  o << fn << "_takes_value()\n{\n    case \"$1\" in\n";
  // Gathered over the whole tree, because the generated test sees only the flag word and not the
  // path. A flag with a no_opt_default is left out, as it does not consume the next word.
  std::vector<std::string> valued;
  for (const auto& n : nodes)
    for (const auto& f : VisibleFlags(*n.cmd))
      if (f->no_opt_default.empty()) {
        valued.push_back("--" + f->name);
        if (!f->shorthand.empty()) valued.push_back("-" + f->shorthand);
      }
  // unique drops only adjacent duplicates, so the sort has to come first.
  std::sort(valued.begin(), valued.end());
  valued.erase(std::unique(valued.begin(), valued.end()), valued.end());
  // With no flags to list, a lone ) would be a shell syntax error.
  if (!valued.empty()) {
    o << "        ";
    for (size_t i = 0; i < valued.size(); ++i) o << (i ? "|" : "") << SingleQuote(valued[i]);
    o << ") return 0 ;;\n";
  }
  o << "    esac\n    return 1\n}\n\n";
  // Replays the words before the cursor to find the command path. If --home takes a value, app
  // --home x keys skips x and ends at 'app keys'. When skip is still set after the loop, the
  // cursor is on a flag's value; the empty reply then lets -o default fall back to file names.
  o << fn << "_complete()\n{\n"
    << "    local cur cmdpath i w skip=0\n"
    << "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
    << "    cmdpath=" << SingleQuote(Name()) << "\n"
    << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
    << "        w=\"${COMP_WORDS[i]}\"\n"
    << "        if [[ $skip -eq 1 ]]; then skip=0; continue; fi\n"
    << "        if [[ $w == -* ]]; then\n"
    << "            if [[ $w != *=* ]] && " << fn << "_takes_value \"$w\"; then skip=1; fi\n"
    << "            continue\n"
    << "        fi\n"
    << "        cmdpath=\"$(" << fn << "_next \"$cmdpath $w\")\"\n"
    << "    done\n"
    << "    if [[ $skip -eq 1 ]]; then\n"
    << "        COMPREPLY=()\n"
    << "        return 0\n"
    << "    fi\n"
    << "    COMPREPLY=( $(compgen -W \"$(" << fn << "_words \"$cmdpath\")\" -- \"$cur\") )\n"
    << "}\n\n"
    << "complete -o default -F " << fn << "_complete " << Name() << "\n";
  return o.str();
}

std::string Command::GenZshCompletion() {
  std::vector<Node> nodes;
  Walk(*this, Name(), nodes);
  std::string fn = "_" + Ident(Name());
  // "name:description" entries for _describe, with ":" in names escaped.
  auto entry = [](const std::string& name, const std::string& desc) {
    // _describe splits at the first unescaped colon, so only the name is escaped: a:b with the
    // text Adds becomes 'a\:b:Adds'.
    std::string n;
    for (char c : name) n += c == ':' ? std::string("\\:") : std::string(1, c);
    return SingleQuote(n + ":" + FirstLine(desc));
  };
  std::ostringstream o;
  // compinit reads the first line of an autoloaded file, so #compdef must come first; the compdef
  // call at the end serves a script that is sourced.
  o << "#compdef " << Name() << "\n\n";
  o << fn << "()\n{\n"
    << "    local cmdpath w i skip=0\n"
    << "    local -a subcmds flagopts\n"
    << "    cmdpath=" << SingleQuote(Name()) << "\n"
    << "    for ((i = 2; i < CURRENT; i++)); do\n"
    << "        w=\"${words[i]}\"\n"
    << "        if (( skip )); then skip=0; continue; fi\n"
    << "        if [[ $w == -* ]]; then\n"
    << "            case \"$w\" in\n";
  std::vector<std::string> valued;
  for (const auto& n : nodes)
    for (const auto& f : VisibleFlags(*n.cmd))
      if (f->no_opt_default.empty()) {
        valued.push_back("--" + f->name);
        if (!f->shorthand.empty()) valued.push_back("-" + f->shorthand);
      }
  std::sort(valued.begin(), valued.end());
  valued.erase(std::unique(valued.begin(), valued.end()), valued.end());
  if (!valued.empty()) {
    o << "                ";
    for (size_t i = 0; i < valued.size(); ++i) o << (i ? "|" : "") << SingleQuote(valued[i]);
    o << ") skip=1 ;;\n";
  }
  o << "            esac\n"
    << "            continue\n"
    << "        fi\n"
    << "        case \"$cmdpath $w\" in\n";
  // Unlike the bash script there is no fallback branch: a word that matches nothing leaves cmdpath
  // as it was.
  for (const auto& n : nodes) {
    for (Command* child : VisibleChildren(*n.cmd)) {
      o << "            " << SingleQuote(n.path + " " + child->Name());
      for (const auto& a : child->aliases) o << "|" << SingleQuote(n.path + " " + a);
      o << ") cmdpath=" << SingleQuote(n.path + " " + child->Name()) << " ;;\n";
    }
  }
  o << "        esac\n"
    << "    done\n"
    << "    (( skip )) && return 0\n"
    << "    case \"$cmdpath\" in\n";
  for (const auto& n : nodes) {
    o << "        " << SingleQuote(n.path) << ")\n";
    o << "            subcmds=(";
    for (Command* child : VisibleChildren(*n.cmd)) o << " " << entry(child->Name(), child->short_help);
    o << " )\n";
    o << "            flagopts=(";
    for (const auto& f : VisibleFlags(*n.cmd)) {
      o << " " << entry("--" + f->name, f->usage);
      if (!f->shorthand.empty()) o << " " << entry("-" + f->shorthand, f->usage);
    }
    o << " )\n            ;;\n";
  }
  o << "    esac\n"
    << "    if [[ ${words[CURRENT]} == -* ]]; then\n"
    << "        _describe -t flags 'flag' flagopts\n"
    << "    else\n"
    << "        _describe -t commands 'command' subcmds\n"
    << "    fi\n"
    << "}\n\n"
    << "compdef " << fn << " " << Name() << "\n";
  return o.str();
}

}  // namespace zyx::cli
