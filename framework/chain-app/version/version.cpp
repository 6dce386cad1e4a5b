/*
 * Fixes the version, commit, compiler and platform as constants at compile time and hands them out
 * as one Info value. NewInfo gathers them, with ToolchainVersion joining compiler, system and
 * architecture into one line. The command builds a fresh Info on each run and, guided by the
 * settings registry, prints the version alone or the whole record as JSON or YAML.
 */
#include "framework/chain-app/version/version.h"

#include <ostream>
#include <string_view>

#include "framework/chain-app/types/yaml_record.h"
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

// Two steps are needed because # does not expand its argument: with gcc 12, ZYX_STR(__GNUC__)
// becomes ZYX_STR2(12) and then "12", while one step would give "__GNUC__".
#define ZYX_STR2(x) #x
#define ZYX_STR(x) ZYX_STR2(x)

#if defined(__clang__)
// Clang is tested first because it also defines __GNUC__ and would otherwise be reported as gcc.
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

}  // namespace

std::string Info::String() const {
  return format::Sprintf("%s: %s\ngit commit: %s\n%s", name, version, git_commit, toolchain_version);
}

// The keys are spelled out here, while MarshalYAML takes them from the record in the header, so a
// new or renamed field must be changed in both places.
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

std::string Info::MarshalYAML() const { return errors::Must(sdk::types::RecordYAML(*this)); }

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
        // The YAML text already ends in a line feed and the JSON does not, so the one added below
        // leaves an empty line after YAML only.
        std::string text = cli::Config().GetString("output") == "json" ? info.MarshalJSON() : info.MarshalYAML();
        out << text << "\n";
        return {};
      },
  });
  cmd->Flags().Bool(kFlagLong, false, "Print long version information");
  return cmd;
}

}  // namespace zyx::sdk::version
