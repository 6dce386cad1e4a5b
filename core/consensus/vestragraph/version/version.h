// The engine's version information: the release history and the release
// string taken from it, the build information, the block and p2p protocol
// numbers, a header's protocol pair (`Consensus`) and the "version" command.
//
//   version::RegisterVersion();          // start-up: declares the history
//   version::Version();                  // "0.0.3"
//   version::FullVersion();              // "0.0.3" or "0.0.3+commit.C+date.D"
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::cli {
class Command;
}  // namespace zyx::cli

namespace zyx::vestragraph::version {

// A protocol number.
struct Protocol {
  uint64_t value = 0;
  constexpr uint64_t Uint64() const { return value; }
  friend constexpr bool operator==(const Protocol&, const Protocol&) = default;
  ZYX_NEWTYPE(Protocol, "version.Protocol", &Protocol::value)
};

// The block and application protocol versions of a header and of the chain
// state.
struct Consensus {
  Protocol Block{};
  Protocol App{};
  friend constexpr bool operator==(const Consensus&, const Consensus&) = default;
  ZYX_RECORD(Consensus, "version.Consensus", ZYX_F(Block, "block"), ZYX_F(App, "app"))
};

// Nothing assigns them: both read 0 everywhere.
inline constexpr Protocol BlockProtocol{0};
inline constexpr Protocol P2PProtocol{0};

// One dated release.
struct Release {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string date;  // "2006-01-02"
  std::string notes;

  bool IsZero() const { return major == 0 && minor == 0 && patch == 0; }
};

// A project's release history, newest first.
struct History {
  std::string project;
  std::string address;
  std::vector<Release> releases;

  // The newest release whose version is not 0.0.0, or nullptr.
  const Release* Current() const;
};

// A release declaration: "major.minor.patch - YYYY-MM-DD" and its notes.
struct Declaration {
  std::string_view head;
  std::string_view notes;
};

// Builds a history from declarations, newest first. Refused: a head that is
// not "X.Y.Z - YYYY-MM-DD" (with a real calendar date), a version that is not
// below the one declared before it, or a date after the one before it.
errors::Result<History> DeclareHistory(std::string project, std::string address, const std::vector<Declaration>& decls);

// The engine's own release history, declared and checked at start-up.
const History& EngineHistory();

// Declares and checks the engine history and sets the release string; a
// refused declaration is the Panic "could not register releases: %v".
// Idempotent; a start-up step before anything reads the release string.
void RegisterVersion();

// The current release string, "0.0.3" (start-up must have run
// RegisterVersion; it is run here when it has not).
const std::string& Version();
const std::string& CVCoreSemVer();

// Build information, empty unless the build supplies it (compile definitions
// ZYX_BUILD_COMMIT, ZYX_BUILD_DATE, ZYX_BUILD_TOOLCHAIN).
struct BuildInfo {
  std::string commit;
  std::string date;
  std::string toolchain_version;
};
const BuildInfo& Build();

// "%v.%v.%v" of the history's current release ("Unreleased" without one),
// then "+commit." and the commit, then "+date." and the date, each only when
// set.
std::string FullVersionOf(const History& history, const BuildInfo& build);
// FullVersionOf(EngineHistory(), Build()).
std::string FullVersion();

// The version printer: "Git Commit:", "Version:", "Architecture:",
// "C++ Compiler:", "Operating System:" lines, each label, a blank and the
// value; the commit and compiler lines only when their values are set.
void PrintVersion(std::ostream& out, const History& history, const BuildInfo& build);

// The "version" command: prints the engine's version information to the
// command's output.
std::shared_ptr<cli::Command> VersionCmd();

}  // namespace zyx::vestragraph::version
