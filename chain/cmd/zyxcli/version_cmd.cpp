/*
 * Copies the build's version constants into owned strings and builds a command that prints them as
 * labelled, tab-separated lines to the command's output stream.
 */
#include <ostream>
#include <string>

#include "chain/cmd/zyxcli/root.h"
#include "chain/version/version.h"

namespace zyx::zyxcli {

VersionValues BuildVersionValues() {
  namespace v = chain::version;
  // The values are matched by position, so this order has to follow the one VersionValues expects.
  return {std::string(v::VERSION), std::string(v::BUILD_TIME), std::string(v::GIT_BRANCH), std::string(v::COMMIT_SHA1),
          std::string(v::TOOLCHAIN_VERSION)};
}

cli::CommandPtr VersionCmd(const VersionValues& values) {
  // The run callback captures values by copy, because it may run after the caller's reference has
  // ended.
  return cli::NewCommand({
      .use = "version",
      .short_help = "Print the version number of zyxcli",
      .long_help = "This is zyxcli's version",
      .run = [values](cli::Command& cmd, const cli::Args&) -> errors::Error {
        cmd.OutOrStdout() << "version:\t" << values.version << " \n"
                          << "build time:\t" << values.build_time << "\n"
                          << "git branch:\t" << values.git_branch << "\n"
                          << "git commit:\t" << values.commit_sha1 << "\n"
                          << "toolchain version:\t" << values.toolchain << "\n";
        return {};
      },
  });
}

}  // namespace zyx::zyxcli
