// The application's build-time names and version, the Info record that
// gathers them with the toolchain line, and a ready-made `version` command.
//
// kName is also the keyring service name every keyring opens with;
// kClientName the program name shown in command examples.
//
// The version and the commit are set when the program is built:
// -DZYX_VERSION="..." and -DZYX_GIT_COMMIT="abc1234" on this package's own
// compile line (empty and "0000000" otherwise); NewInfo() carries them.
// They stay out of this header so that a new commit recompiles one file,
// not every package that links this one.
#pragma once

#include <string>

#include "libs/cli/command.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::version {

inline constexpr char kName[] = "zyx";
inline constexpr char kServerName[] = "zyxd";
inline constexpr char kClientName[] = "zyxcli";

inline constexpr char kFlagLong[] = "long";

struct Info {
  std::string name;               // "name"
  std::string server_name;        // "server_name"
  std::string client_name;        // "client_name"
  std::string version;            // "version"
  std::string git_commit;         // "commit"
  std::string toolchain_version;  // "toolchain"

  // "<name>: <version>\ngit commit: <commit>\n<toolchain>" (no final line feed).
  std::string String() const;
  // Plain JSON, compact, keys in field order.
  std::string MarshalJSON() const;
  // One "key: value" line per field in field order (ends in a line feed);
  // texts that would read back as something else (numbers, booleans, null,
  // "") are double-quoted.
  std::string MarshalYAML() const;

  ZYX_RECORD(Info, "version.Info", F(&Info::name, "Name", "name"), F(&Info::server_name, "ServerName", "server_name"),
             F(&Info::client_name, "ClientName", "client_name"), F(&Info::version, "Version", "version"),
             F(&Info::git_commit, "GitCommit", "commit"), F(&Info::toolchain_version, "BuildDeps", "toolchain"))
};

// The compiler's name and version, a blank, and os/arch ("gcc 12.2.0 linux/amd64").
std::string ToolchainVersion();

// The build-time values and the toolchain line.
Info NewInfo();

// A new `version` command ("Print the app version") with the flag --long.
// Without --long it prints the version and a line feed; with it, the Info
// as JSON when the registry's "output" is "json", else as YAML, followed by
// a line feed.
cli::CommandPtr Cmd();

}  // namespace zyx::sdk::version
