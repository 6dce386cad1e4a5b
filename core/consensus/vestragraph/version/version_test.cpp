/*
 * Checks the registered release, the version text for several mixes of build information, the
 * refusals of DeclareHistory, the printed lines and the command. Build values are mostly passed in
 * by hand, and the command test compares with FullVersion(), so the expected version text does not
 * depend on the build's own definitions.
 */
#include "core/consensus/vestragraph/version/version.h"

#include <gtest/gtest.h>

#include <sstream>

#include "libs/cli/command.h"

namespace zyx::vestragraph::version {
namespace {

TEST(VersionTest, ReleaseStringFromHistory) {
  RegisterVersion();
  RegisterVersion();  // idempotent
  EXPECT_EQ(Version(), "0.0.3");
  EXPECT_EQ(CVCoreSemVer(), "0.0.3");
  const History& h = EngineHistory();
  ASSERT_EQ(h.releases.size(), 3u);
  EXPECT_EQ(h.Current()->date, "2020-11-25");
  EXPECT_EQ(h.releases[0].notes, "### Added\n- [CONSENSUS] add node restart function \n");
  EXPECT_EQ(BlockProtocol.Uint64(), 0u);
  EXPECT_EQ(P2PProtocol.Uint64(), 0u);
}

TEST(VersionTest, FullVersionVariants) {
  const History& h = EngineHistory();
  EXPECT_EQ(FullVersionOf(h, {}), "0.0.3");
  EXPECT_EQ(FullVersionOf(h, {"abc123", "", ""}), "0.0.3+commit.abc123");
  EXPECT_EQ(FullVersionOf(h, {"", "2021-01-01", ""}), "0.0.3+date.2021-01-01");
  EXPECT_EQ(FullVersionOf(h, {"C", "D", "gcc"}), "0.0.3+commit.C+date.D");
  // Two ways to have no current release: Current skips 0.0.0, and an empty history has nothing to
  // return.
  auto unreleased = DeclareHistory("p", "a", {{"0.0.0 - 2020-01-01", ""}});
  ASSERT_FALSE(unreleased.err);
  EXPECT_EQ(FullVersionOf(unreleased.value, {}), "Unreleased");
  EXPECT_EQ(FullVersionOf(History{}, {}), "Unreleased");
}

TEST(VersionTest, HistoryRefusesBadDeclarations) {
  // One broken rule per list: no separator, a non-numeric patch, an impossible day, a rising
  // version, a repeated version, a later date. The two version cases use falling dates, so only
  // the version check can refuse them.
  const std::vector<std::vector<Declaration>> bad = {
      {{"0.0.3", ""}},
      {{"0.0.x - 2020-01-01", ""}},
      {{"0.0.3 - 2020-02-30", ""}},
      {{"0.0.2 - 2020-01-01", ""}, {"0.0.3 - 2019-01-01", ""}},
      {{"0.0.2 - 2020-01-01", ""}, {"0.0.2 - 2019-01-01", ""}},
      {{"0.0.3 - 2020-01-01", ""}, {"0.0.2 - 2021-01-01", ""}},
  };
  for (const auto& decls : bad) EXPECT_TRUE(DeclareHistory("p", "a", decls).err) << decls.back().head;
  // Accepted: 10 is above 9 as a number though not as text, and 2024 is a leap year.
  EXPECT_FALSE(DeclareHistory("p", "a", {{"1.2.10 - 2024-02-29", ""}, {"1.2.9 - 2024-02-28", ""}}).err);
}

TEST(VersionTest, PrinterLines) {
  std::ostringstream plain;
  PrintVersion(plain, EngineHistory(), {});
  EXPECT_EQ(plain.str(), "Version: 0.0.3\nArchitecture: amd64\nOperating System: linux\n");
  std::ostringstream dated;
  PrintVersion(dated, EngineHistory(), {"", "D", ""});
  EXPECT_EQ(dated.str().find("Git Commit:"), std::string::npos);
  // 23 characters reach the first letter of the next line, which shows that nothing follows the
  // date.
  EXPECT_EQ(dated.str().substr(0, 23), "Version: 0.0.3+date.D\nA");
  std::ostringstream full;
  PrintVersion(full, EngineHistory(), {"C", "", "12.2"});
  EXPECT_EQ(full.str(),
            "Git Commit: C\nVersion: 0.0.3+commit.C\nArchitecture: amd64\nC++ Compiler: 12.2\n"
            "Operating System: linux\n");
}

TEST(VersionTest, Command) {
  auto cmd = VersionCmd();
  EXPECT_EQ(cmd->use, "version");
  EXPECT_EQ(cmd->short_help, "Show current version");
  EXPECT_EQ(cmd->long_help, "Show current version");
  std::ostringstream out;
  cmd->SetOut(&out);
  cmd->SetArgs({"ignored"});
  ASSERT_FALSE(cmd->Execute());
  EXPECT_NE(out.str().find("Version: " + FullVersion() + "\n"), std::string::npos);
}

}  // namespace
}  // namespace zyx::vestragraph::version
