/*
 * Builds a throwaway command tree for one call, root over group over the command under test, runs
 * it, and returns its error beside the text written to std::cout.
 */
#include "framework/chain-app/testutil/appnode/run_command.h"

#include <iostream>
#include <sstream>

#include "libs/cli/registry.h"

namespace zyx::sdk::testutil::appnode {

CommandRun RunCommand(const std::string& parent, ::zyx::cli::CommandPtr cmd, std::vector<std::string> args,
                      const std::string& input) {
  namespace zcli = ::zyx::cli;
  auto root = zcli::NewCommand({
      .use = "zyxcli",
      .persistent_pre_run = [](zcli::Command& c, const zcli::Args&) -> errors::Error {
        return zcli::Config().BindFlags(c.AllFlags());
      },
  });
  auto group = zcli::NewCommand({.use = parent});
  group->AddCommand(std::move(cmd));
  root->AddCommand(group);
  std::istringstream in(input);
  root->SetIn(&in);
  std::ostringstream help;
  // Text sent to the root's own output and error streams lands in a buffer that is dropped, so it
  // does not appear in run.out.
  root->SetOut(&help);
  root->SetErr(&help);
  // With parent "tx", {"crisis", "x"} becomes {"tx", "crisis", "x"}.
  args.insert(args.begin(), parent);
  root->SetArgs(args);
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  CommandRun run;
  run.err = root->Execute();
  std::cout.flush();
  // The old buffer must be back before `out` is destroyed, or std::cout would point at freed
  // memory.
  std::cout.rdbuf(old);
  run.out = out.str();
  return run;
}

}  // namespace zyx::sdk::testutil::appnode
