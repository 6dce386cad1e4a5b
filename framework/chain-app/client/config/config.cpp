/*
 * Reads, prints and changes the client's TOML configuration file. RunConfigCmd makes the
 * directory, loads the document and then prints it whole, prints one key, or stores one key and
 * rewrites the file. The key decides the type: IsBoolKey picks the booleans, ConfigDefaults lists
 * the texts, and other names are refused. Refusals return before SaveConfigFile, so a refused
 * change leaves the file as it was.
 */
#include "framework/chain-app/client/config/config.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "libs/cli/parse.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"
#include "libs/os/os.h"

namespace zyx::sdk::client::config {

namespace {

constexpr char kFlagHome[] = "home";
constexpr char kConfigDir[] = "config";
constexpr char kConfigFile[] = "config.toml";

// These keys are stored as TOML booleans and read as false when absent, so they have no entry in
// ConfigDefaults. RunConfigCmd asks this first, so a name listed in both places would be treated
// as a boolean.
bool IsBoolKey(const std::string& key) { return key == "trace" || key == "indent" || key == "trust-node"; }

errors::Error WrongArgs() { return errors::Error::New("wrong number of arguments"); }
errors::Error UnknownKey(const std::string& key) { return format::Errorf("unknown configuration key: %q", key); }

// The document, or an empty one (after the notice) when there is no file.
errors::Result<toml::table> LoadConfigFile(const std::string& path, std::ostream& err) {
  struct stat st{};
  // Just a missing file counts as empty. When stat fails for another reason, such as a denied
  // directory, the code goes on to ReadFile and returns its error.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    err << format::Sprintf("%s does not exist\n", path);
    return toml::table();
  }
  auto text = os::ReadFile(path);
  if (text.err) return text.err;
  // The parser reports bad syntax by throwing, while callers here expect errors as values, so the
  // exception is turned into one of the form path:line:column: reason.
  try {
    return toml::parse(text.value, path);
  } catch (const toml::parse_error& e) {
    return format::Errorf("%s:%d:%d: %s", path, static_cast<int64_t>(e.source().begin.line),
                          static_cast<int64_t>(e.source().begin.column), std::string(e.description()));
  }
}

// One "key = value" line per key in key order (the table is ordered);
// sub-tables a user added follow in TOML's own form.
std::string ToToml(const toml::table& doc) {
  // An empty document becomes no text at all, without even a newline.
  if (doc.empty()) return "";
  std::ostringstream o;
  // With no flags set, strings are written in the basic double-quoted form and not as literal or
  // multi-line strings.
  o << toml::toml_formatter(doc, toml::format_flags::none);
  std::string text = o.str();
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

// Replaces the whole file. The parsed table holds no comments, so those a user wrote do not
// survive a save, while unknown keys do.
errors::Error SaveConfigFile(const std::string& path, const toml::table& doc) {
  return os::WriteFile(path, ToToml(doc), 0644);
}

// `--get` of a boolean key: false when absent.
errors::Result<bool> GetBool(const toml::table& doc, const std::string& key) {
  const toml::node* n = doc.get(key);
  if (!n) return false;
  // A value of another type is an error and is not converted: trace = "yes" does not read as true.
  if (auto b = n->as_boolean()) return b->get();
  return format::Errorf("configuration key %q does not hold a boolean", key);
}

// `--get` of a text key: the default when absent.
errors::Result<std::string> GetText(const toml::table& doc, const std::string& key, const std::string& def) {
  const toml::node* n = doc.get(key);
  if (!n) return def;
  if (auto s = n->as_string()) return s->get();
  return format::Errorf("configuration key %q does not hold a text", key);
}

// Keys whose value every later command checks: a stored value that the
// check refuses would stop them all.
errors::Error CheckValue(const std::string& key, const std::string& value) {
  static const std::map<std::string, std::vector<std::string>> allowed = {
      {"output", {"text", "json"}},
  };
  if (key == "node-connect-timeout" || key == "node-timeout") {
    // Both steps are needed: "soon" fails to parse, while "0s" parses well and is refused by the
    // check for a positive length.
    auto d = cli::ParseDuration(value);
    if (d.err) return format::Errorf("invalid value %q for the setting %q: %v", value, key, d.err);
    if (d.value.count() <= 0)
      return format::Errorf("invalid value %q for the setting %q: not a positive duration", value, key);
    return {};
  }
  auto it = allowed.find(key);
  // A key without a list, such as node or chain-id, takes any text.
  if (it == allowed.end()) return {};
  // Collects the choices while looking for a match. The list is complete by the time it is used,
  // because a match returns early: "yaml" for output gives "text, json".
  std::string list;
  for (const auto& v : it->second) {
    if (v == value) return {};
    list += (list.empty() ? "" : ", ") + v;
  }
  return format::Errorf("invalid value %q for the setting %q: allowed are %s", value, key, list);
}

}  // namespace

// The keys also serve as the list of accepted text settings: RunConfigCmd refuses a text key that
// is not in this map, for reading and for storing.
const std::map<std::string, std::string>& ConfigDefaults() {
  static const std::map<std::string, std::string> defaults = {
      {"chain-id", ""},           {"keyring-backend", "os"},
      {"output", "text"},         {"node", "tcp://localhost:26657"},
      {"broadcast-mode", "sync"}, {"node-connect-timeout", "10s"},
      {"node-timeout", "60s"},
  };
  return defaults;
}

// Creates the directory but not the file, so the path returned may name a file that does not exist
// yet.
errors::Result<std::string> EnsureConfFile(const std::string& home) {
  std::string dir = home + "/" + kConfigDir;
  if (errors::Error err = os::EnsureDir(dir, 0777)) return err;
  return dir + "/" + kConfigFile;
}

errors::Error RunConfigCmd(cli::Command& cmd, const cli::Args& args) {
  auto path = EnsureConfFile(cli::Config().GetString(kFlagHome));
  if (path.err) return path.err;

  bool get = cli::Config().GetBool(kFlagGet);
  // Counted before the file is loaded, so a wrong --get prints no notice about a missing file. A
  // key without a value and without --get is refused further down, after the load and its notice.
  if (get && args.size() != 1) return WrongArgs();

  // The notice goes to the error stream, which keeps standard output to configuration text that a
  // script can read.
  auto doc = LoadConfigFile(path.value, cmd.ErrOrStderr());
  if (doc.err) return doc.err;

  std::ostream& out = cmd.OutOrStdout();
  if (args.empty()) {
    out << ToToml(doc.value);
    return {};
  }

  const std::string& key = args[0];
  if (get) {
    if (IsBoolKey(key)) {
      auto v = GetBool(doc.value, key);
      if (v.err) return v.err;
      out << (v.value ? "true" : "false") << "\n";
      return {};
    }
    auto def = ConfigDefaults().find(key);
    if (def == ConfigDefaults().end()) return UnknownKey(key);
    auto v = GetText(doc.value, key, def->second);
    if (v.err) return v.err;
    out << v.value << "\n";
    return {};
  }

  if (args.size() != 2) return WrongArgs();
  const std::string& value = args[1];
  if (IsBoolKey(key)) {
    // Parsing first means the file gets a real TOML boolean: "T" for trust-node is stored as
    // trust-node = true, without quotes.
    auto b = cli::ParseBool(value);
    if (b.err) return b.err;
    doc.value.insert_or_assign(key, b.value);
  } else if (ConfigDefaults().count(key)) {
    // Values are checked when stored and not when printed, so --get can still show a bad value
    // that was written by hand.
    if (errors::Error err = CheckValue(key, value)) return err;
    doc.value.insert_or_assign(key, value);
  } else {
    return UnknownKey(key);
  }
  if (errors::Error err = SaveConfigFile(path.value, doc.value)) return err;
  cmd.ErrOrStderr() << format::Sprintf("configuration saved to %s\n", path.value);
  return {};
}

cli::CommandPtr ConfigCmd(const std::string& default_home) {
  // The range has to let a single argument through for "config node --get". RunConfigCmd then
  // refuses a single argument that comes without --get.
  auto cmd = cli::NewCommand({
      .use = "config <key> [value]",
      .short_help = "Create or query an application CLI configuration file",
      // The command that mends a bad setting must run with it.
      .skip_setting_checks = true,
      .args = cli::RangeArgs(0, 2),
      .run = RunConfigCmd,
  });
  // RunConfigCmd reads this flag and the next through the registry and not from the command, so
  // they must be bound there before it runs.
  cmd->Flags().String(kFlagHome, default_home, "set client's home directory for configuration");
  cmd->Flags().Bool(kFlagGet, false, "print configuration value or its default if unset");
  return cmd;
}

}  // namespace zyx::sdk::client::config
