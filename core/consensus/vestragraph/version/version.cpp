/*
 * Turns release declarations into a checked history and derives the version text and the printed
 * report from it. DeclareHistory parses each declaration and compares it with the one stored
 * before it, so a bad one refuses the whole history. RegisterVersion does this once per process
 * for the engine's own releases and fills the shared State; EngineHistory and Version call it
 * first, so their callers never see that state unfilled. FullVersionOf and PrintVersion work from
 * the history and build information they are given and leave the shared state alone.
 */
#include "core/consensus/vestragraph/version/version.h"

#include <charconv>
#include <mutex>
#include <ostream>
#include <tuple>

#include "libs/cli/command.h"
#include "libs/format/format.h"

#ifndef ZYX_BUILD_COMMIT
#define ZYX_BUILD_COMMIT ""
#endif
#ifndef ZYX_BUILD_DATE
#define ZYX_BUILD_DATE ""
#endif
#ifndef ZYX_BUILD_TOOLCHAIN
#define ZYX_BUILD_TOOLCHAIN ""
#endif

namespace zyx::vestragraph::version {

namespace {

// Takes plain decimal without a leading zero: "0" and "10" pass, "01" and "" fail. The end-pointer
// test refuses trailing text such as "3x", and ec refuses a number beyond 64 bits.
bool ParseNumber(std::string_view s, uint64_t* out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool ParseDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  auto digits = [&](size_t at, size_t n, int* v) {
    *v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      *v = *v * 10 + (s[i] - '0');
    }
    return true;
  };
  int y = 0, m = 0, d = 0;
  if (!digits(0, 4, &y) || !digits(5, 2, &m) || !digits(8, 2, &d)) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays. With 2024-02-29 leap is true and max is 29;
  // 2023-02-29 gets 28 and is refused.
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int max = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  return d <= max;
}

errors::Result<Release> ParseDeclaration(const Declaration& decl) {
  const std::string_view head = decl.head;
  const size_t sep = head.find(" - ");
  if (sep == std::string_view::npos) {
    return format::Errorf("release %q: expected \"X.Y.Z - YYYY-MM-DD\"", head);
  }
  const std::string_view ver = head.substr(0, sep);
  const std::string_view date = head.substr(sep + 3);
  Release r;
  // For "1.2.10" d1 is 1 and d2 is 3, giving "1", "2" and "10". A fourth part would stay in the
  // patch text, where its dot makes ParseNumber fail.
  const size_t d1 = ver.find('.');
  const size_t d2 = d1 == std::string_view::npos ? d1 : ver.find('.', d1 + 1);
  if (d2 == std::string_view::npos || !ParseNumber(ver.substr(0, d1), &r.major) ||
      !ParseNumber(ver.substr(d1 + 1, d2 - d1 - 1), &r.minor) || !ParseNumber(ver.substr(d2 + 1), &r.patch)) {
    return format::Errorf("release %q: malformed version %q", head, ver);
  }
  if (!ParseDate(date)) return format::Errorf("release %q: malformed date %q", head, date);
  // Copied, because the declaration only views its text.
  r.date = std::string(date);
  r.notes = std::string(decl.notes);
  return r;
}

constexpr std::string_view kNotes003 = "### Added\n- [CONSENSUS] add node restart function \n";
constexpr std::string_view kNotes002 =
    "### Added\n- [STATE] add update validator from application\n- [TYPES] add block and event timestamp\n";
constexpr std::string_view kNotes001 = "### Added\n- [README] Initialize the project\n";

struct State {
  History history;
  std::string version;
};

// Allocated once and never freed, so references handed out by EngineHistory and Version stay valid
// while other static objects are destroyed at exit.
State& TheState() {
  static State* s = new State();
  return *s;
}

std::once_flag& Once() {
  static std::once_flag once;
  return once;
}

// Fixed by the compiler's target macros: it names what the binary was built for, not the machine
// found at run time.
constexpr std::string_view Architecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

constexpr std::string_view OperatingSystem() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "unknown";
#endif
}

}  // namespace

const Release* History::Current() const {
  for (const auto& r : releases) {
    if (!r.IsZero()) return &r;
  }
  return nullptr;
}

errors::Result<History> DeclareHistory(std::string project, std::string address,
                                       const std::vector<Declaration>& decls) {
  History h{std::move(project), std::move(address), {}};
  for (const auto& d : decls) {
    auto r = ParseDeclaration(d);
    if (r.err) return r.err;
    if (!h.releases.empty()) {
      const Release& newer = h.releases.back();
      // Tuples compare as numbers, left to right, so 1.2.10 is above 1.2.9; >= also refuses a
      // repeated version.
      if (std::tie(r.value.major, r.value.minor, r.value.patch) >= std::tie(newer.major, newer.minor, newer.patch)) {
        return format::Errorf("release %q is not older than the release declared before it", d.head);
      }
      // Text order equals date order here because ParseDate admits just the fixed-width form;
      // equal dates are allowed.
      if (r.value.date > newer.date) {
        return format::Errorf("release %q is dated after the release declared before it", d.head);
      }
    }
    h.releases.push_back(std::move(r.value));
  }
  return h;
}

void RegisterVersion() {
  // Concurrent callers wait until the first has finished. A panic leaves the flag unset, so the
  // next call tries again.
  std::call_once(Once(), [] {
    auto h = DeclareHistory(
        "vestragraph", "https://github.com/zyx/vestragraph",
        {{"0.0.3 - 2020-11-25", kNotes003}, {"0.0.2 - 2020-09-25", kNotes002}, {"0.0.1 - 2020-03-30", kNotes001}});
    if (h.err) throw errors::Panic(format::Sprintf("could not register releases: %v", h.err));
    State& s = TheState();
    s.history = std::move(h.value);
    const Release* cur = s.history.Current();
    s.version = cur == nullptr ? "Unreleased" : format::Sprintf("%v.%v.%v", cur->major, cur->minor, cur->patch);
  });
}

const History& EngineHistory() {
  RegisterVersion();
  return TheState().history;
}

const std::string& Version() {
  RegisterVersion();
  return TheState().version;
}

const std::string& CVCoreSemVer() { return Version(); }

const BuildInfo& Build() {
  static const BuildInfo* b = new BuildInfo{ZYX_BUILD_COMMIT, ZYX_BUILD_DATE, ZYX_BUILD_TOOLCHAIN};
  return *b;
}

std::string FullVersionOf(const History& history, const BuildInfo& build) {
  const Release* cur = history.Current();
  std::string v = cur == nullptr ? "Unreleased" : format::Sprintf("%v.%v.%v", cur->major, cur->minor, cur->patch);
  if (!build.commit.empty()) v += "+commit." + build.commit;
  if (!build.date.empty()) v += "+date." + build.date;
  return v;
}

std::string FullVersion() { return FullVersionOf(EngineHistory(), Build()); }

void PrintVersion(std::ostream& out, const History& history, const BuildInfo& build) {
  if (!build.commit.empty()) out << "Git Commit: " << build.commit << "\n";
  out << "Version: " << FullVersionOf(history, build) << "\n";
  out << "Architecture: " << Architecture() << "\n";
  if (!build.toolchain_version.empty()) out << "C++ Compiler: " << build.toolchain_version << "\n";
  out << "Operating System: " << OperatingSystem() << "\n";
}

cli::CommandPtr VersionCmd() {
  return cli::NewCommand({
      .use = "version",
      .short_help = "Show current version",
      .long_help = "Show current version",
      .run = [](cli::Command& cmd, const cli::Args&) -> errors::Error {
        // Arguments are ignored, and the empty error returned below reports success.
        PrintVersion(cmd.OutOrStdout(), EngineHistory(), Build());
        return {};
      },
  });
}

}  // namespace zyx::vestragraph::version
