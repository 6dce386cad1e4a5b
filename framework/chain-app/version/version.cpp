#include "framework/chain-app/version/version.h"

#include <ostream>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "libs/cli/registry.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::sdk::version {

namespace {

#ifndef ZYX_VERSION
#define ZYX_VERSION ""
#endif
#ifndef ZYX_GIT_COMMIT
#define ZYX_GIT_COMMIT "0000000"
#endif
constexpr char kVersion[] = ZYX_VERSION;
constexpr char kCommit[] = ZYX_GIT_COMMIT;

#define ZYX_STR2(x) #x
#define ZYX_STR(x) ZYX_STR2(x)

#if defined(__clang__)
constexpr char kCompiler[] =
    "clang " ZYX_STR(__clang_major__) "." ZYX_STR(__clang_minor__) "." ZYX_STR(__clang_patchlevel__);
#elif defined(__GNUC__)
constexpr char kCompiler[] = "gcc " ZYX_STR(__GNUC__) "." ZYX_STR(__GNUC_MINOR__) "." ZYX_STR(__GNUC_PATCHLEVEL__);
#else
constexpr char kCompiler[] = "c++ unknown";
#endif

#if defined(__linux__)
constexpr char kOS[] = "linux";
#elif defined(__APPLE__)
constexpr char kOS[] = "darwin";
#elif defined(__FreeBSD__)
constexpr char kOS[] = "freebsd";
#else
constexpr char kOS[] = "unknown";
#endif

#if defined(__x86_64__)
constexpr char kArch[] = "amd64";
#elif defined(__aarch64__)
constexpr char kArch[] = "arm64";
#elif defined(__i386__)
constexpr char kArch[] = "386";
#elif defined(__arm__)
constexpr char kArch[] = "arm";
#else
constexpr char kArch[] = "unknown";
#endif

bool AllOf(std::string_view s, std::string_view chars) {
  return !s.empty() && s.find_first_not_of(chars) == std::string_view::npos;
}

// Decimal integers and floats ("12", "1_000", "1.5", ".5", "1e5", "1.5E-3")
// and base-60 integers ("1:30").
bool IsDecimal(std::string_view s) {
  size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  if (e != std::string_view::npos) {
    std::string_view exp = s.substr(e + 1);
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.remove_prefix(1);
    if (!AllOf(exp, "0123456789")) return false;
  }
  size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  if (!whole.empty() && !AllOf(whole, "0123456789_:")) return false;
  if (!frac.empty() && !AllOf(frac, "0123456789_")) return false;
  return mantissa.find_first_of("0123456789") != std::string_view::npos;
}

// A plain YAML scalar that a reader would take for something other than
// this text: empty, null, a truth value, or a number.
bool ReadsAsNonText(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "~",    "null", "Null",  "NULL",  "y",     "Y",  "yes", "Yes", "YES", "n",   "N",   "no",   "No",   "NO",  "true",
      "True", "TRUE", "false", "False", "FALSE", "on", "On",  "ON",  "off", "Off", "OFF", ".nan", ".NaN", ".NAN"};
  if (s.empty()) return true;
  for (auto w : kWords)
    if (s == w) return true;
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'b') return AllOf(s.substr(2), "01_");
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x') return AllOf(s.substr(2), "0123456789abcdefABCDEF_");
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o') return AllOf(s.substr(2), "01234567_");
  return IsDecimal(s);
}

}  // namespace

std::string Info::String() const {
  return format::Sprintf("%s: %s\ngit commit: %s\n%s", name, version, git_commit, toolchain_version);
}

std::string Info::MarshalJSON() const {
  json::Writer w;
  w.BeginObject();
  w.Key("name");
  w.String(name);
  w.Key("server_name");
  w.String(server_name);
  w.Key("client_name");
  w.String(client_name);
  w.Key("version");
  w.String(version);
  w.Key("commit");
  w.String(git_commit);
  w.Key("toolchain");
  w.String(toolchain_version);
  w.EndObject();
  return w.Take();
}

std::string Info::MarshalYAML() const {
  YAML::Emitter e;
  e << YAML::BeginMap;
  const std::pair<const char*, const std::string*> fields[] = {
      {"name", &name},       {"server_name", &server_name}, {"client_name", &client_name},
      {"version", &version}, {"commit", &git_commit},       {"toolchain", &toolchain_version},
  };
  for (const auto& [key, value] : fields) {
    e << YAML::Key << key << YAML::Value;
    if (ReadsAsNonText(*value)) e << YAML::DoubleQuoted;
    e << *value;
  }
  e << YAML::EndMap;
  std::string text = e.c_str();
  text += '\n';
  return text;
}

std::string ToolchainVersion() { return format::Sprintf("%s %s/%s", kCompiler, kOS, kArch); }

Info NewInfo() {
  return Info{
      .name = kName,
      .server_name = kServerName,
      .client_name = kClientName,
      .version = kVersion,
      .git_commit = kCommit,
      .toolchain_version = ToolchainVersion(),
  };
}

cli::CommandPtr Cmd() {
  auto cmd = cli::NewCommand({
      .use = "version",
      .short_help = "Print the app version",
      .run = [](cli::Command& c, const cli::Args&) -> errors::Error {
        Info info = NewInfo();
        std::ostream& out = c.OutOrStdout();
        if (!cli::Config().GetBool(kFlagLong)) {
          out << info.version << "\n";
          return {};
        }
        std::string text = cli::Config().GetString("output") == "json" ? info.MarshalJSON() : info.MarshalYAML();
        out << text << "\n";
        return {};
      },
  });
  cmd->Flags().Bool(kFlagLong, false, "Print long version information");
  return cmd;
}

}  // namespace zyx::sdk::version
